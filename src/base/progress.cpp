/*
 * Draws two kinds of in-place status line on stderr. For a phase, progress_begin sets the
 * counters, progress_check runs when the block countdown reaches zero, retunes the stride and
 * redraws when due, and progress_end erases. For a slow step, slow_step_begin arms a one-second
 * timer whose SIGALRM handler draws the line, and slow_step_end puts the previous timer and action
 * back. Each kind has its own on-screen flag, which progress_erase_from_signal reads to decide
 * whether to erase.
 */
#include "base/progress.h"

#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/clock.h"

uint64_t (*progress_clock)() = monotonic_ns;
uint64_t progress_show_after_ns = 1000000000;  // a phase shorter than this shows nothing

namespace {

constexpr char kErase[] = "\r\033[K";
constexpr uint64_t kRedrawNs = 250000000;
constexpr uint64_t kCheckNs = 20000000;
constexpr uint32_t kMaxStride = 1u << 20;

// "m:ss", or "h:mm:ss" from an hour on.
void clock_text(char* out, uint32_t size, double seconds)
{
    // Rounding comes before the choice of format, so 3599.6 seconds prints as 1:00:00 and not as
    // 60:00. Negative times count as 0.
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

// Set before a line is drawn in place and cleared once it is erased, so that
// a signal handler erases whatever may be on the screen.
volatile sig_atomic_t g_line_on_screen = 0;

// The whole of `text` on stderr in as few writes as it takes, bypassing
// stdio so that a signal handler's erase cannot land inside a stdio buffer.
void put_stderr(const char* text, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(STDERR_FILENO, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        // Any other failure drops the rest of the text; the status line is not worth stopping the
        // run for.
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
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
    p->start_ns = progress_clock();
    p->check_ns = p->start_ns;
    p->drawn_ns = 0;
    p->stride = 1;
    // The first block already reads the clock, which gives the stride its first measurement.
    p->countdown = 1;
}

void progress_pass(PhaseProgress* p, uint32_t attempt)
{
    // start_ns stays as it is, so the elapsed time and the estimate cover all passes so far.
    p->attempt = attempt;
}

void progress_text(char* out, uint32_t size, const PhaseProgress& p, uint64_t done, uint64_t elapsed_ns)
{
    const double all = static_cast<double>(p.pass_bytes) * p.attempts;
    // Finished passes count whole: attempt 2 of 4, half done, is (1 + 0.5) / 4 = 0.375. After 12 s
    // that leaves 12 * 0.625 / 0.375 = 20 s.
    const double fraction = all > 0 ? ((p.attempt - 1.0) * static_cast<double>(p.pass_bytes) +
                                       static_cast<double>(done)) / all
                                    : 0.0;
    const double elapsed = static_cast<double>(elapsed_ns) * 1e-9;
    char spent[32], left[48] = "";
    clock_text(spent, sizeof spent, elapsed);
    // At fraction 0 the division below has no meaning, so the estimate is left out.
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
    const uint64_t now = progress_clock();
    const uint64_t since = now - p->check_ns;
    p->check_ns = now;
    // Reads under 10 ms apart double the stride, reads over 40 ms apart halve it, and the gap
    // between keeps it from swinging. With 1 ms blocks it goes 1, 2, 4, 8, 16 and stays there.
    // This runs before the early return, so the pacing adapts even while nothing is drawn.
    if (since < kCheckNs / 2 && p->stride < kMaxStride)
        p->stride *= 2;
    else if (since > 2 * kCheckNs && p->stride > 1)
        p->stride /= 2;
    p->countdown = p->stride;
    if (now - p->start_ns < progress_show_after_ns || (p->drawn_ns != 0 && now - p->drawn_ns < kRedrawNs))
        return;
    char line[300] = "\r\033[K";
    // The text starts on the terminating zero of the erase sequence, so erasing and redrawing go
    // out as one string.
    char* const text = line + sizeof kErase - 1;
    const uint32_t room = sizeof line - (sizeof kErase - 1);
    progress_text(text, room, *p, done, now - p->start_ns);
    // A line that wraps could not be rewritten in place.
    const uint32_t width = terminal_columns() - 1;
    if (width < room)
        text[width] = '\0';
    // Text still held by stdio must go out first, since put_stderr bypasses that buffer and would
    // overtake it.
    std::fflush(stderr);
    g_line_on_screen = 1;
    put_stderr(line, std::strlen(line));
    // 0 means "not shown", so a clock that reads 0 is recorded as 1; otherwise progress_end would
    // leave the line standing.
    p->drawn_ns = now == 0 ? 1 : now;
}

void progress_end(PhaseProgress* p)
{
    if (p->drawn_ns == 0)
        return;
    put_stderr(kErase, sizeof kErase - 1);
    // Cleared only after the erase: a signal in between erases a second time, which does no harm,
    // while the other order could leave the line behind.
    g_line_on_screen = 0;
    p->drawn_ns = 0;
}

int (*slow_step_timer)(int which, const itimerval* value, itimerval* old) = setitimer;

namespace {

// The slow step's line: "\r\033[K<what>, " made before the timer is armed;
// the handler adds "m:ss elapsed" and writes it with write(2), which a
// signal handler may call.
char g_slow_prefix[256];
size_t g_slow_prefix_length = 0;
volatile sig_atomic_t g_slow_seconds = 0;
volatile sig_atomic_t g_slow_drawn = 0;
bool g_slow_armed = false;
struct sigaction g_slow_old_action;
itimerval g_slow_old_timer;

void slow_tick(int)
{
    // The tick can interrupt code that is about to look at errno, which write may change.
    const int saved_errno = errno;
    const unsigned s = static_cast<unsigned>(++g_slow_seconds);
    char line[sizeof g_slow_prefix + 32];
    std::memcpy(line, g_slow_prefix, g_slow_prefix_length);
    size_t n = g_slow_prefix_length;
    char digits[12];
    size_t d = 0;
    // Digits come out lowest first and are copied back reversed. The d == 0 test yields one digit
    // even for minute 0, so 5 s gives 0:05 and 125 s gives 2:05.
    for (unsigned m = s / 60; d == 0 || m != 0; m /= 10)
        digits[d++] = static_cast<char>('0' + m % 10);
    while (d != 0)
        line[n++] = digits[--d];
    line[n++] = ':';
    line[n++] = static_cast<char>('0' + s % 60 / 10);
    line[n++] = static_cast<char>('0' + s % 10);
    std::memcpy(line + n, " elapsed", 8);
    n += 8;
    g_slow_drawn = 1;
    put_stderr(line, n);
    errno = saved_errno;
}

}  // namespace

void slow_step_begin(const char* what)
{
    // Steps do not nest: a begin while one is armed is ignored, and the first end disarms it.
    if (g_slow_armed || !progress_wanted())
        return;
    // Room for ", 0:00 elapsed" within the line, which must not wrap.
    const uint32_t width = terminal_columns() - 1;
    // 80 columns give a width of 79 and 63 bytes of `what`; with the 14 of ", 0:00 elapsed" that
    // is 77, which leaves two spare for longer minutes.
    const uint32_t room = width > 20 ? width - 16 : 4;
    std::snprintf(g_slow_prefix, sizeof g_slow_prefix, "\r\033[K%.*s, ", static_cast<int>(room), what);
    g_slow_prefix_length = std::strlen(g_slow_prefix);
    g_slow_seconds = 0;
    g_slow_drawn = 0;
    struct sigaction action {};
    action.sa_handler = slow_tick;
    // System calls that the tick interrupts inside the step are restarted where the system allows
    // it, instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, &g_slow_old_action) != 0)
        return;
    // The handler is in place before the timer starts, because an unhandled SIGALRM ends the
    // process.
    const itimerval every_second{{1, 0}, {1, 0}};
    if (slow_step_timer(ITIMER_REAL, &every_second, &g_slow_old_timer) != 0) {
        sigaction(SIGALRM, &g_slow_old_action, nullptr);
        return;
    }
    g_slow_armed = true;
}

void slow_step_end()
{
    if (!g_slow_armed)
        return;
    // The step's timer goes before its handler does; in the other order a late tick would reach
    // the previous action, by default the end of the process.
    slow_step_timer(ITIMER_REAL, &g_slow_old_timer, nullptr);
    sigaction(SIGALRM, &g_slow_old_action, nullptr);
    g_slow_armed = false;
    // A step that ended before its first tick drew nothing and has nothing to erase.
    if (g_slow_drawn)
        put_stderr(kErase, sizeof kErase - 1);
    g_slow_drawn = 0;
}

void progress_erase_from_signal()
{
    if (g_line_on_screen || g_slow_drawn)
        put_stderr(kErase, sizeof kErase - 1);
}
