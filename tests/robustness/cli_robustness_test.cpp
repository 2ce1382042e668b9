// The command line given awkward arguments and inputs: either a complete run
// (status 0, three report lines with matching CRC-32s, one whole log row) or
// a refusal (status 1, one line on stderr saying why, the log untouched);
// never a crash and never a partial row.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/shown_name.h"
#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

constexpr unsigned kNoHang = 60;  // seconds: a run still going is killed, and the test fails

// "{ level, size, speed, speed }," with nothing missing.
bool whole_row(const std::string& row)
{
    int level = 0, end = 0;
    double size = 0;
    char c_speed[32], d_speed[32];
    return std::sscanf(row.c_str(), "{ %d, %lf, %31[-a-z0-9.], %31[-a-z0-9.] },%n", &level, &size, c_speed, d_speed,
                       &end) == 4 &&
           static_cast<size_t>(end) == row.size();
}

// The log's rows; fails unless every line is one whole row.
std::vector<std::string> log_rows(const std::string& dir)
{
    const std::string text = read_text(dir + "/log.txt");
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a partial row: " << text.substr(start);
        if (end == std::string::npos)
            break;
        rows.push_back(text.substr(start, end - start));
        EXPECT_TRUE(whole_row(rows.back())) << rows.back();
        start = end + 1;
    }
    return rows;
}

int line_count(const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

// A complete run: three report lines whose figures agree, one more log row.
void expect_complete(const CliResult& r, const std::string& dir, size_t rows_before, uint32_t block_bytes,
                     double size, const std::string& what)
{
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    const Report rep = parse_report(r.err);
    ASSERT_TRUE(rep.ok) << what << "\n" << r.err;
    EXPECT_EQ(rep.block_size, block_bytes) << what;
    EXPECT_EQ(rep.read_bytes, size) << what;
    EXPECT_EQ(rep.decompressed_to, size) << what;
    EXPECT_EQ(rep.decompressed_from, rep.compressed) << what;
    EXPECT_EQ(rep.restored_crc, rep.input_crc) << what;
    EXPECT_EQ(log_rows(dir).size(), rows_before + 1) << what;
}

// A refusal: status 1, one line on stderr, no report, the log as it was.
void expect_refused(const CliResult& r, const std::string& dir, size_t rows_before, const std::string& why,
                    const std::string& what)
{
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(line_count(r.err), 1) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("read "), std::string::npos) << what;
    EXPECT_EQ(log_rows(dir).size(), rows_before) << what;
}

TEST(CommandLineRobustness, AwkwardArgumentsRunWithTheDocumentedValues)
{
    const std::string dir = scratch_dir();
    const Bytes input = text_bytes(20000);
    write_file(dir + "/in", input);
    const std::string long_digits(5000, '9');
    struct Case {
        std::vector<std::string> args;
        uint32_t block_bytes;
        int level;  // as the log row shows it
    };
    const Case cases[] = {
        {{"in", "", "qlfc", ""}, 8192, 0},
        {{"in", "abc", "qlfc", "abc"}, 8192, 0},
        {{"in", "-8", "qlfc", "-3"}, 8192, 1},
        {{"in", "1048577", "qlfc", "1000"}, 8192, 1},
        // Past int's range atoi gives glibc's strtol result cut to int:
        // 2^31 -> -2^31, 2^32 + 1 -> 1, the clamped LONG_MAX -> -1.
        {{"in", "2147483648", "qlfc", "4294967297"}, 8192, 1},
        {{"in", long_digits, "qlfc", long_digits}, 8192, 1},
        {{"in", "3", "qlfc", "2", ""}, 3072, 2},              // attempts "" runs once
        {{"in", "4", "qlfc", "1", "abc", "extra"}, 4096, 1},  // arguments after the fifth ignored
    };
    size_t rows = 0;
    for (const Case& c : cases) {
        const std::string what = c.args[1].substr(0, 20) + " / " + c.args[3].substr(0, 20);
        const CliResult r = run_cli(c.args, dir);
        expect_complete(r, dir, rows++, c.block_bytes, static_cast<double>(input.size()), what);
        const std::vector<std::string> log = log_rows(dir);
        ASSERT_EQ(log.size(), rows);
        int level = -1;
        EXPECT_EQ(std::sscanf(log.back().c_str(), "{ %d,", &level), 1) << log.back();
        EXPECT_EQ(level, c.level) << what;
    }
}

TEST(CommandLineRobustness, NamesThatCannotBeUsed)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(3000));
    // A name the system cannot open: status 1 and one line with the system's reason.
    const struct {
        std::string name;
        const char* reason;
    } names[] = {{"", "No such file or directory"},
                 {std::string(5000, 'a'), "File name too long"},
                 {"in/", "Not a directory"}};
    for (const auto& n : names) {
        const CliResult r = run_cli({n.name, "8", "qlfc", "1"}, dir);
        EXPECT_EQ(r.status, 1) << n.name.size();
        EXPECT_EQ(r.out, "") << n.name.size();
        EXPECT_EQ(r.err, "cannot open \"" + n.name + "\": " + n.reason + "\n") << n.name.size();
    }
    // A codec name of 100000 characters is only an unknown name.
    const CliResult r = run_cli({"in", "8", std::string(100000, 'z'), "1"}, dir);
    expect_refused(r, dir, 0, "unknown codec", "long codec name");
    EXPECT_EQ(access((dir + "/log.txt").c_str(), F_OK), -1);
}

// Every codec on the inputs at the edges of blocking: empty, one byte, one
// block exactly and one byte over.
TEST(CommandLineRobustness, EveryCodecOnEmptyTinyAndJustOverABlock)
{
    const std::string dir = scratch_dir();
    const Bytes text = text_bytes(8193);
    struct Shape {
        const char* name;
        size_t size;
    };
    const Shape shapes[] = {{"empty", 0}, {"one", 1}, {"block", 8192}, {"over", 8193}};
    for (const Shape& s : shapes)
        write_file(dir + "/" + s.name, Bytes(text.begin(), text.begin() + static_cast<long>(s.size)));
    size_t rows = 0;
    for (const Descriptor* codec : kCodecList) {
        for (const Shape& s : shapes) {
            const CliResult r = run_cli({s.name, "8", codec->name, std::to_string(codec->levels.usual)}, dir);
            expect_complete(r, dir, rows++, 8192, static_cast<double>(s.size), std::string(codec->name) + " " + s.name);
            if (s.size == 0) {
                EXPECT_NE(r.err.find("crc32=00000000"), std::string::npos) << codec->name;
            }
        }
    }
}

// A "log.txt" that is no regular file is refused like the input, at once
// (a FIFO nobody reads is never waited for), before anything is measured.
TEST(CommandLineRobustness, LogThatIsNoRegularFile)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(5000));
    const std::string log = dir + "/log.txt";
    const struct {
        const char* what;
        int (*make)(const char* path);
    } cases[] = {
        {"a directory", [](const char* p) { return mkdir(p, 0755); }},
        {"a FIFO", [](const char* p) { return mkfifo(p, 0644); }},
        {"a character device", [](const char* p) { return symlink("/dev/full", p); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.make(log.c_str()), 0) << c.what;
        const CliResult r = run_cli({"in", "8", "qlfc", "1"}, dir, false, "", kNoHang);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, std::string("cannot open \"log.txt\" for appending: it is ") + c.what +
                             ", not a regular file\n");
        EXPECT_EQ(remove(log.c_str()), 0);
    }
}

// Whether user and group 65534 can run exe with dir as its working directory.
bool unprivileged_can_reach(const std::string& exe, const std::string& dir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(access(exe.c_str(), X_OK) == 0 && access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// File modes as a user meets them. Run by root, the program runs as user
// 65534 from a copy in a scratch directory, since the build may lie in a
// folder only root can enter.
TEST(CommandLineRobustness, UnreadableInputAndReadOnlyDirectory)
{
    const std::string dir = scratch_dir(), io = scratch_dir();
    write_file(dir + "/secret", text_bytes(100));
    write_file(dir + "/in", text_bytes(5000));
    ASSERT_EQ(chmod((dir + "/secret").c_str(), 0), 0);
    ASSERT_EQ(chmod((dir + "/in").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(io.c_str(), 0777), 0);
    std::string exe = BLOCKTALLY_EXE;
    if (getuid() == 0) {
        exe = io + "/blocktally";
        const std::string program = read_text(BLOCKTALLY_EXE);
        write_file(exe, Bytes(program.begin(), program.end()));
        ASSERT_EQ(read_text(exe), program) << "the copy of the program is not whole";
        ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
        if (!unprivileged_can_reach(exe, dir))
            GTEST_SKIP() << "user 65534 cannot reach " << dir << " (the temporary directory, TMPDIR, must be open "
                         << "to other users for root to run this test as one)";
    }

    // Cannot be opened: status 1, one line that says why.
    CliResult r = run_program(exe.c_str(), {"secret", "8", "qlfc", "1"}, dir, true, io);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot open \"secret\": Permission denied\n");

    // A directory the user may not write: "log.txt" cannot be made.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    r = run_program(exe.c_str(), {"in", "8", "qlfc", "1"}, dir, true, io);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("log.txt"), std::string::npos) << r.err;
    EXPECT_EQ(access((dir + "/log.txt").c_str(), F_OK), -1);
}

// Files and names a user may hand the programs that are no ordinary input:
// files that are no regular files or too large to read (as the input and as
// the dictionary), names with control bytes in them, and a large input,
// whose memory must follow what the run uses.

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
                EXPECT_EQ(line_count(r.err), 1) << r.err;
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
                EXPECT_EQ(line_count(r.err), 1) << r.err;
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
