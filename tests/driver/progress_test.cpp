#include "base/progress.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/clock.h"
#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

TEST(Progress, TextCountsEveryPassOfThePhase)
{
    PhaseProgress p{};
    p.phase = "compress";
    p.pass_bytes = 1000;
    // The time left is the elapsed time scaled by the passes still to do. Row one has 1.5 of 3
    // passes behind it, so 10 s more; row three did a quarter in 1500 s, so 4500 s remain, shown
    // as 1:15:00. With nothing done yet, row two gives no estimate.
    const struct {
        uint32_t attempt, attempts;
        uint64_t done;
        double elapsed_s;
        const char* text;
    } cases[] = {
        // Half of all passes in 10 s: 10 s left.
        {2, 3, 500, 10, "compress: attempt 2 of 3, 50% of the input, 0:10 elapsed, about 0:10 left"},
        {1, 1, 0, 1.2, "compress: attempt 1 of 1, 0% of the input, 0:01 elapsed"},
        {1, 1, 250, 1500, "compress: attempt 1 of 1, 25% of the input, 25:00 elapsed, about 1:15:00 left"},
        {4, 4, 1000, 61, "compress: attempt 4 of 4, 100% of the input, 1:01 elapsed, about 0:00 left"},
    };
    for (const auto& c : cases) {
        p.attempt = c.attempt;
        p.attempts = c.attempts;
        char text[256];
        progress_text(text, sizeof text, p, c.done, static_cast<uint64_t>(c.elapsed_s * 1e9));
        EXPECT_STREQ(text, c.text);
    }
}

// The line with the figures that differ from run to run (times and
// speeds) taken out.
std::string without_timings(const std::string& line)
{
    std::string out;
    for (size_t i = 0; i < line.size();) {
        size_t j = i;
        while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.'))
            ++j;
        // A number is masked only before MB/s, or before s when time= has just been copied:
        // "time=0.010s" becomes "time=#s", while "compress 100 to 105" stays as it is.
        if (j > i && (line.compare(j, 4, "MB/s") == 0 || (line.compare(j, 1, "s") == 0 && out.size() >= 5 &&
                                                          out.compare(out.size() - 5, 5, "time=") == 0))) {
            out += '#';
            i = j;
        } else if (j > i) {
            out.append(line, i, j - i);
            i = j;
        } else {
            out += line[i++];
        }
    }
    return out;
}

// The progress line's clock, scripted: every read is 0.3 s after the last.
uint64_t g_progress_now = 0;
uint64_t stepping_clock()
{
    return g_progress_now += 300000000;
}

TEST(Progress, ShownOnATerminalOnlyAndGoneFromTheFinalScreen)
{
    std::string why;
    if (!pseudo_terminal_available(&why))
        GTEST_SKIP() << why;
    const Descriptor* zstd = find_descriptor(kCodecList, "zstd");
    ASSERT_NE(zstd, nullptr);
    // Eight blocks a pass, three passes a phase: the clock is read once as a
    // phase begins and once after every block, so the line first shows after
    // the fourth block (1.2 s in), half of the first pass done.
    const Bytes data = sample_bytes(65536);
    g_progress_now = 0;
    progress_clock = stepping_clock;
    const FrameResult tty = run_frame_on_terminal(data, 8192, 1, 1, *zstd->hooks, 3, "zstd");
    const FrameResult plain = run_frame_on(data, 8192, 1, 1, *zstd->hooks, 3, "zstd");
    progress_clock = monotonic_ns;
    ASSERT_EQ(tty.rc, kRunComplete) << tty.err;
    ASSERT_EQ(plain.rc, kRunComplete) << plain.err;
    EXPECT_NE(tty.err.find("\r\033[Kcompress: attempt 1 of 3, 50% of the input, 0:01 elapsed, about 0:06 left"),
              std::string::npos)
        << tty.err;
    EXPECT_NE(tty.err.find("\r\033[Kdecompress: attempt 3 of 3, "), std::string::npos) << tty.err;

    // Off a terminal nothing of it is written; on one, the final screen holds
    // the same lines.
    EXPECT_EQ(plain.err.find_first_of("\r\033"), std::string::npos) << plain.err;
    std::vector<std::string> usual = terminal_screen(plain.err);
    ASSERT_EQ(usual.size(), 3u) << plain.err;
    std::vector<std::string> screen = terminal_screen(tty.err);
    for (std::vector<std::string>* lines : {&usual, &screen})
        for (std::string& line : *lines)
            line = without_timings(line);
    EXPECT_EQ(screen, usual) << tty.err;
}

// A phase that ends before the threshold leaves no trace on the terminal,
// however many passes it makes.
TEST(Progress, NothingBeforeTheThreshold)
{
    std::string why;
    if (!pseudo_terminal_available(&why))
        GTEST_SKIP() << why;
    const Descriptor* zstd = find_descriptor(kCodecList, "zstd");
    g_progress_now = 0;
    progress_clock = stepping_clock;
    progress_show_after_ns = 100 * uint64_t{1000000000};
    const FrameResult tty = run_frame_on_terminal(sample_bytes(65536), 8192, 1, 1, *zstd->hooks, 3, "zstd");
    progress_show_after_ns = 1000000000;
    progress_clock = monotonic_ns;
    ASSERT_EQ(tty.rc, kRunComplete) << tty.err;
    EXPECT_EQ(tty.err.find('\033'), std::string::npos) << tty.err;
}

// What a signal that ends the run erases: a line drawn in place while it is
// on the screen, and nothing once it is gone (a report line stays whole).
TEST(Progress, ASignalErasesOnlyALineThatIsShown)
{
    std::string got;
    slow_step_timer = ticking_timer;
    const bool terminal = capture_stderr_on_terminal(
        [] {
            slow_step_begin("loading");
            progress_erase_from_signal();
            slow_step_end();
            progress_erase_from_signal();

            PhaseProgress p;
            progress_show_after_ns = 0;
            progress_begin(&p, "compress", 100, 1);
            progress_check(&p, 50);
            progress_erase_from_signal();
            progress_end(&p);
            progress_show_after_ns = 1000000000;
            progress_erase_from_signal();
        },
        &got);
    slow_step_timer = setitimer;
    if (!terminal)
        GTEST_SKIP() << "no pseudo-terminal can be opened here";
    const std::string erase = "\r\033[K";
    EXPECT_EQ(got.substr(0, got.find("compress")),
              erase + "loading, 0:01 elapsed" + erase + erase + erase) << got;
    const std::string line = got.substr(got.find("compress"));
    const std::string end = " left" + erase + erase;
    EXPECT_EQ(line.rfind(end), line.size() - end.size()) << got;
}

}  // namespace
