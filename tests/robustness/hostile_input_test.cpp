// What a user may hand the programs that is no ordinary input: files that
// are no regular files or too large to read (as the input and as the
// dictionary), names with control bytes in them, and a large input, whose
// memory must follow what the run uses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/shown_name.h"
#include "support/run_cli.h"

namespace {

constexpr unsigned kNoHang = 60;  // seconds: a run still going is killed, and the test fails

int lines(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

void make_sparse(const std::string& path, off_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0) << path;
    close(fd);
}

struct Hostile {
    std::string path;  // in the scratch directory, or absolute
    std::string input_says;
    std::string dictionary_says;
};

// A FIFO without a writer, a device without end, a directory and files too
// large: each one line, status 1, nothing read, no log row, and at once
// (a FIFO used to block the open, /dev/zero to be read for 2 GiB).
TEST(HostileInput, FilesThatAreNoRegularFilesOrTooLargeAreRefusedAtOnce)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(3000));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);
    make_sparse(dir + "/notdict", 200 << 20);        // zeros: no magic number
    make_sparse(dir + "/huge", off_t{3} << 30);        // above a dictionary's 2 GiB
    make_sparse(dir + "/toolarge", off_t{4} << 30);    // above an input's 4 GiB
    const Hostile cases[] = {
        {"fifo", "\"fifo\" is a FIFO, not a regular file", "is not a zstd dictionary: it is a FIFO"},
        {"/dev/zero", "\"/dev/zero\" is a character device, not a regular file",
         "is not a zstd dictionary: it is a character device"},
        {"adir", "\"adir\" is a directory, not a regular file", "is not a zstd dictionary: it is a directory"},
        {"notdict", "", "is not a zstd dictionary: it does not start with zstd's dictionary magic number"},
        {"huge", "", "is not a zstd dictionary: it is 2 GiB or larger"},
        {"toolarge", "\"toolarge\" is 4 GiB or larger", ""},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.path);
        if (!c.input_says.empty()) {
            for (bool peers : {false, true}) {
                const CliResult r = peers ? run_peers_cli({c.path, "8", "lz4", "1"}, dir, kNoHang)
                                          : run_cli({c.path, "8", "zstd", "1"}, dir, false, "", kNoHang);
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(lines(r.err), 1) << r.err;
                EXPECT_EQ(r.err.find(c.input_says), 0u) << r.err;
            }
        }
        if (!c.dictionary_says.empty()) {
            const std::string path = c.path[0] == '/' ? c.path : dir + "/" + c.path;
            setenv("BLOCKTALLY_DICTIONARY", path.c_str(), 1);
            const CliResult codec = run_cli({"in", "8", "zstddict", "3"}, dir, false, "", kNoHang);
            const CliResult peer = run_peers_cli({"in", "8", "zstdframedict", "3"}, dir, kNoHang);
            unsetenv("BLOCKTALLY_DICTIONARY");
            for (const auto& [r, name] : {std::pair{codec, "zstddict"}, std::pair{peer, "zstdframedict"}}) {
                EXPECT_EQ(r.status, 1) << name << ": " << r.err;
                EXPECT_EQ(lines(r.err), 1) << r.err;
                EXPECT_EQ(r.err, std::string(name) + ": BLOCKTALLY_DICTIONARY \"" + path + "\" " + c.dictionary_says +
                                     "\n");
                // Refused from its first bytes: the 200 MB were not read.
                EXPECT_LT(r.max_rss_kib, 100 * 1024) << name;
            }
        }
    }
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
    for (const char* f : {"in", "fifo", "notdict", "huge", "toolarge", ".stdout", ".stderr"})
        unlink((dir + "/" + f).c_str());
    rmdir((dir + "/adir").c_str());
    rmdir(dir.c_str());
}

TEST(HostileInput, ShownNamesEscapeControlBytesOnly)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a b \"q\" %s 'x' \xc3\xa9\xe2\x82\xac.dat", "a b \"q\" %s 'x' \xc3\xa9\xe2\x82\xac.dat"},  // UTF-8 as it is
        {"\x01\x1f\x20\x7e\x7f\x80\xff", "\\x01\\x1f \x7e\\x7f\x80\xff"},
        {"in\x1b]0;owned\x07\r\nx", "in\\x1b]0;owned\\x07\\x0d\\x0ax"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_name(c.name), c.shown) << c.shown;
}

// A name that would drive the terminal (an OSC sequence sets its title, CR
// and LF split the line) is printed escaped wherever a program echoes it;
// an ordinary name exactly as typed.
TEST(HostileInput, NamesAreEchoedWithTheirControlBytesEscaped)
{
    const std::string dir = scratch_dir();
    const std::string hostile = "in\x1b]0;owned\x07\r\nx", shown = "in\\x1b]0;owned\\x07\\x0d\\x0ax";
    const std::string ordinary = "my records \xc3\xa9t\xc3\xa9 (2024) %s.dat";
    write_file(dir + "/" + hostile, text_bytes(2000));
    write_file(dir + "/" + ordinary, text_bytes(2000));

    CliResult r = run_cli({hostile, "8", "zstd", "1"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "File \"" + shown + "\": size=2000; attempts=1;\n");
    r = run_peers_cli({hostile, "8", "lz4", "1"}, dir);
    EXPECT_EQ(r.out, "File \"" + shown + "\": size=2000; attempts=1;\n");
    r = run_cli({ordinary, "8", "zstd", "1"}, dir);
    EXPECT_EQ(r.out, "File \"" + ordinary + "\": size=2000; attempts=1;\n");

    r = run_cli({hostile + "-missing", "8", "zstd", "1"}, dir);
    EXPECT_EQ(r.err, "cannot open \"" + shown + "-missing\": No such file or directory\n");
    r = run_cli({"in\x1b]0;owned\x07\r\nx-missing/", "8", "zstd", "1"}, dir);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;

    r = run_cli({ordinary, "8", "zstd\x1b[31m", "1"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("unknown codec \"zstd\\x1b[31m\"; "), 0u) << r.err;
    r = run_peers_cli({ordinary, "8", "lz4\r\n", "1"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("unknown peer \"lz4\\x0d\\x0a\"; "), 0u) << r.err;

    setenv("BLOCKTALLY_DICTIONARY", (dir + "/" + hostile).c_str(), 1);
    r = run_cli({ordinary, "8", "zstddict", "3"}, dir);
    unsetenv("BLOCKTALLY_DICTIONARY");
    EXPECT_EQ(r.err, "zstddict: BLOCKTALLY_DICTIONARY \"" + dir + "/" + shown +
                         "\" is not a zstd dictionary: it does not start with zstd's dictionary magic number\n");
}

// 256 MiB of zeros at zstd 1 in 128 KiB blocks: the records take 30 KB, so
// the run needs the input, the restored copy and little more. (Touching the
// whole compressed buffer, twice the input, made it 4 times the input.)
TEST(HostileInput, ALargeInputNeedsTheInputTheRestoredCopyAndLittleMore)
{
    const std::string dir = scratch_dir();
    constexpr long kMiB = 1024;  // in KiB, as the peak comes
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kInput = 64 * kMiB;  // the sanitizer's shadow and checks make the full size slow
#else
    constexpr long kInput = 256 * kMiB;
#endif
    make_sparse(dir + "/zeros", off_t{kInput} * 1024);
    const CliResult r = run_cli({"zeros", "128", "zstd", "1"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Report rep = parse_report(r.err);
    ASSERT_TRUE(rep.ok) << r.err;
    EXPECT_EQ(rep.restored_crc, rep.input_crc);
    EXPECT_LT(rep.compressed, 1 << 20);
#if defined(__SANITIZE_ADDRESS__)
    const long bound = 2 * kInput + 2 * kInput / 8 + 96 * kMiB;  // and the shadow of both
#else
    const long bound = 2 * kInput + 48 * kMiB;
#endif
    EXPECT_LT(r.max_rss_kib, bound);
    unlink((dir + "/zeros").c_str());
}

}  // namespace
