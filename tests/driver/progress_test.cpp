#include "driver/progress.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/run_cli.h"

namespace {

TEST(Progress, TextCountsEveryPassOfThePhase)
{
    PhaseProgress p{};
    p.phase = "compress";
    p.pass_bytes = 1000;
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

TEST(Progress, ShownOnATerminalOnlyAndGoneFromTheFinalScreen)
{
    // About two seconds a phase in the optimised build (the progress shows
    // from the first second on), more under the sanitizers.
    std::string why;
    if (!pseudo_terminal_available(&why))
        GTEST_SKIP() << why;
    const std::string dir = scratch_dir();
    write_file(dir + "/sample", sample_bytes());
    const std::vector<std::string> args = {"sample", "8", "ppmd", "5", "7"};
    const CliResult tty = run_cli_on_terminal(args, dir);
    ASSERT_EQ(tty.status, 0) << tty.out;
    EXPECT_NE(tty.out.find("\r\033[Kcompress: attempt "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("\r\033[Kdecompress: attempt "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find(" left"), std::string::npos) << tty.out;

    const CliResult plain = run_cli(args, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find_first_of("\r\033"), std::string::npos) << plain.err;
    std::vector<std::string> usual;
    for (const std::string& text : {plain.out, plain.err})
        for (const std::string& line : terminal_screen(text))
            usual.push_back(without_timings(line));
    ASSERT_EQ(usual.size(), 4u) << plain.err;

    std::vector<std::string> screen = terminal_screen(tty.out);
    for (std::string& line : screen)
        line = without_timings(line);
    EXPECT_EQ(screen, usual) << tty.out;
}

}  // namespace
