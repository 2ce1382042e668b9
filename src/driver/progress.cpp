/*
 * Tracks how far a phase has got and redraws one status line on stderr. progress_begin starts the
 * clock and must come first, progress_pass names the pass before its blocks run, the per-block
 * countdown leads into progress_check, and progress_end wipes the line. They share one
 * PhaseProgress, in which a drawn_ns of 0 means that nothing is on screen.
 */
#include "driver/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "driver/run_frame.h"

namespace {

constexpr uint64_t kShowAfterNs = 1000000000;  // a phase shorter than this shows nothing
constexpr uint64_t kRedrawNs = 250000000;
constexpr uint64_t kCheckNs = 20000000;
constexpr uint32_t kMaxStride = 1u << 20;

// "m:ss", or "h:mm:ss" from an hour on.
void clock_text(char* out, uint32_t size, double seconds)
{
    // Rounds to the nearest second, so 59.6 gives 1:00. A negative time counts as 0, which covers
    // a pass that has restored more bytes than pass_bytes.
    const uint64_t s = seconds < 0 ? 0 : static_cast<uint64_t>(seconds + 0.5);
    if (s >= 3600)
        std::snprintf(out, size, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    else
        std::snprintf(out, size, "%u:%02u", static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60));
}

uint32_t terminal_columns()
{
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

}  // namespace

bool progress_wanted()
{
    return isatty(STDERR_FILENO) == 1;
}

void progress_begin(PhaseProgress* p, const char* phase, uint64_t pass_bytes, uint32_t attempts)
{
    p->phase = phase;
    p->pass_bytes = pass_bytes;
    p->attempts = attempts;
    p->attempt = 1;
    p->start_ns = monotonic_ns();
    p->check_ns = p->start_ns;
    p->drawn_ns = 0;
    p->stride = 1;
    // A countdown of 1 makes the very first block read the clock.
    p->countdown = 1;
}

void progress_pass(PhaseProgress* p, uint32_t attempt)
{
    p->attempt = attempt;
}

void progress_text(char* out, uint32_t size, const PhaseProgress& p, uint64_t done, uint64_t elapsed_ns)
{
    const double all = static_cast<double>(p.pass_bytes) * p.attempts;
    // Finished passes count in full: on attempt 2 of 3 with 45 of 100 bytes done the fraction is
    // 145/300, and 12 s elapsed then leave about 12 * 155/145 s, shown as 0:13.
    const double fraction = all > 0 ? ((p.attempt - 1.0) * static_cast<double>(p.pass_bytes) +
                                       static_cast<double>(done)) / all
                                    : 0.0;
    const double elapsed = static_cast<double>(elapsed_ns) * 1e-9;
    char spent[32], left[48] = "";
    clock_text(spent, sizeof spent, elapsed);
    if (fraction > 0) {
        char t[32];
        clock_text(t, sizeof t, elapsed * (1 - fraction) / fraction);
        std::snprintf(left, sizeof left, ", about %s left", t);
    }
    const unsigned percent = p.pass_bytes ? static_cast<unsigned>(done * 100 / p.pass_bytes) : 0;
    std::snprintf(out, size, "%s: attempt %u of %u, %u%% of the input, %s elapsed%s", p.phase, p.attempt,
                  p.attempts, percent, spent, left);
}

void progress_check(PhaseProgress* p, uint64_t done)
{
    const uint64_t now = monotonic_ns();
    const uint64_t since = now - p->check_ns;
    p->check_ns = now;
    // Settles at 10 to 40 ms between reads: with blocks of 1 ms the stride doubles from 1 to 16
    // and stays there. The cap keeps the doubling from overflowing to 0.
    if (since < kCheckNs / 2 && p->stride < kMaxStride)
        p->stride *= 2;
    else if (since > 2 * kCheckNs && p->stride > 1)
        p->stride /= 2;
    p->countdown = p->stride;
    if (now - p->start_ns < kShowAfterNs || (p->drawn_ns != 0 && now - p->drawn_ns < kRedrawNs))
        return;
    char text[256];
    progress_text(text, sizeof text, *p, done, now - p->start_ns);
    // A line that wraps could not be rewritten in place.
    const uint32_t width = terminal_columns() - 1;
    if (width < sizeof text)
        text[width] = '\0';
    std::fprintf(stderr, "\r\033[K%s", text);
    std::fflush(stderr);
    p->drawn_ns = now;
}

void progress_end(PhaseProgress* p)
{
    if (p->drawn_ns == 0)
        return;
    std::fputs("\r\033[K", stderr);
    p->drawn_ns = 0;
}
