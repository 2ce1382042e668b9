// What the programs write never costs the user a file: a details file or a
// trained dictionary aimed at something the run reads, at a link, a FIFO or
// a folder, a full disk under the details or the log, and a run ended by a
// signal each leave every file of the user's byte for byte as it was, and
// no temporary file behind; each is one line and the stated status.
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/run_cli.h"
#include "zstd_codecs/dictionary.h"

namespace {

constexpr unsigned kNoHang = 60;  // seconds: a run still going is killed, and the test fails

// Every entry of dir: a regular file's bytes, a link's target, or what it is.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> entries;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return entries;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            entries[name] = "file " + read_text(path);
        }
        else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            entries[name] = "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        }
        else {
            entries[name] = S_ISDIR(st.st_mode) ? "folder" : S_ISFIFO(st.st_mode) ? "FIFO" : "other";
        }
    }
    closedir(d);
    return entries;
}

// The names that differ between two snapshots, for the failure message.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string out;
    for (const auto& [name, what] : after) {
        const auto b = before.find(name);
        if (b == before.end())
            out += " new: " + name;
        else if (b->second != what)
            out += " changed: " + name;
    }
    for (const auto& [name, what] : before)
        if (after.count(name) == 0)
            out += " gone: " + name;
    return out;
}

using Settings = std::vector<std::pair<const char*, std::string>>;

// Sets variables for one run, and unsets them after it.
struct Variables {
    std::vector<std::string> names;
    explicit Variables(const Settings& vars)
    {
        for (const auto& [name, value] : vars) {
            setenv(name, value.c_str(), 1);
            names.emplace_back(name);
        }
    }
    ~Variables()
    {
        for (const std::string& n : names)
            unsetenv(n.c_str());
    }
};

int line_count(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

const char kOldRows[] = "{  1, 2100,  99.0, 400.0 },\n{  3, 2000,  50.0, 410.0 },\n";

// The user's files: an input, its record index, a dictionary, a log with
// rows, an earlier details file and dictionary, and what points elsewhere.
void make_users_files(const std::string& dir)
{
    const Bytes text = text_bytes(3000);
    write_file(dir + "/in", text);
    write_file(dir + "/index", Bytes{'1', '0', '0', '0', '\n', '2', '0', '0', '0', '\n'});
    write_file(dir + "/dict", Bytes(builtin_dictionary, builtin_dictionary + builtin_dictionary_size));
    write_file(dir + "/log.txt", Bytes(kOldRows, kOldRows + sizeof kOldRows - 1));
    write_file(dir + "/details.json", Bytes{'{', '}', '\n'});
    write_file(dir + "/my.dict", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(link((dir + "/in").c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(symlink("in", (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
}

// Refused before anything is measured: one line, status 1, every file as it
// was (and the running program too), nothing waited for.
TEST(NothingLost, OutputsAimedAtWhatTheRunReadsAreRefused)
{
    const std::string dir = scratch_dir(), io = scratch_dir();
    make_users_files(dir);
    const std::string program = read_text(BLOCKTALLY_EXE);
    struct Case {
        Settings vars;
        std::vector<std::string> args;  // blocktally's, or blocktally-peers' after "peers"
        std::string says;               // the line on stderr
    };
    const std::string train = "blocktally-peers --train-dictionary: cannot write ";
    const Case cases[] = {
        {{{"BLOCKTALLY_DETAILS", "in"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"in\" cannot be written: it is the input"},
        {{{"BLOCKTALLY_DETAILS", "hard"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"hard\" cannot be written: it is the input"},
        {{{"BLOCKTALLY_DETAILS", "in"}, {"BLOCKTALLY_RECORDS", "lines"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"in\" cannot be written: it is the input"},
        {{{"BLOCKTALLY_DETAILS", "./log.txt"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"./log.txt\" cannot be written: it is \"log.txt\""},
        {{{"BLOCKTALLY_DETAILS", "index"}, {"BLOCKTALLY_RECORDS", "index:index"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"index\" cannot be written: it is the record index"},
        {{{"BLOCKTALLY_DETAILS", "dict"}, {"BLOCKTALLY_DICTIONARY", "dict"}}, {"in", "8", "zstddict", "3"},
         "zstddict: BLOCKTALLY_DETAILS \"dict\" cannot be written: it is the dictionary"},
        // The dictionary in the variable is the user's, read by this run or not.
        {{{"BLOCKTALLY_DETAILS", "dict"}, {"BLOCKTALLY_DICTIONARY", "dict"}}, {"peers", "in", "8", "zstdframe", "3"},
         "zstdframe: BLOCKTALLY_DETAILS \"dict\" cannot be written: it is the dictionary"},
        {{{"BLOCKTALLY_DETAILS", "link"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"link\" cannot be written: it is a symbolic link; give the file it leads to"},
        {{{"BLOCKTALLY_DETAILS", "dangling"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"dangling\" cannot be written: it is a symbolic link; give the file it leads to"},
        {{{"BLOCKTALLY_DETAILS", "fifo"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"fifo\" cannot be written: it is a FIFO, not a regular file"},
        {{{"BLOCKTALLY_DETAILS", "folder"}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"folder\" cannot be written: it is a directory, not a regular file"},
        // A running program cannot be opened for writing at all.
        {{{"BLOCKTALLY_DETAILS", BLOCKTALLY_EXE}}, {"in", "8", "zstd", "3"},
         "zstd: BLOCKTALLY_DETAILS \"" BLOCKTALLY_EXE "\" cannot be written: Text file busy"},
        {{{"BLOCKTALLY_DETAILS", "in"}}, {"peers", "in", "8", "lz4", "1"},
         "lz4: BLOCKTALLY_DETAILS \"in\" cannot be written: it is the input"},
        {{}, {"peers", "--train-dictionary", "in", "1K", "in"}, train + "\"in\": it is the input"},
        {{}, {"peers", "--train-dictionary", "fifo", "1K", "in"}, train + "\"fifo\": it is a FIFO, not a regular file"},
        {{{"BLOCKTALLY_RECORDS", "index:index"}}, {"peers", "--train-dictionary", "index", "1K", "in"},
         train + "\"index\": it is the record index"},
        {{}, {"peers", "--train-dictionary", "link", "1K", "in"},
         train + "\"link\": it is a symbolic link; give the file it leads to"},
    };
    const auto before = snapshot(dir);
    for (const Case& c : cases) {
        const bool peers = c.args[0] == "peers";
        const std::vector<std::string> args(c.args.begin() + (peers ? 1 : 0), c.args.end());
        SCOPED_TRACE(c.says);
        RunOptions options;
        options.io_dir = io;
        options.timeout_seconds = kNoHang;
        CliResult r;
        {
            Variables vars(c.vars);
            r = run_program(peers ? BLOCKTALLY_PEERS_EXE : BLOCKTALLY_EXE, args, dir, options);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.says + "\n");
        const auto after = snapshot(dir);
        EXPECT_TRUE(after == before) << changes(before, after);
    }
    EXPECT_TRUE(read_text(BLOCKTALLY_EXE) == program);
}

// A full disk as a file size limit: past it a write is cut short and the
// next one fails (EFBIG), as ENOSPC does. The details are written before
// the row, so a run that fails for them leaves no row; a row cut short is
// taken back; an earlier details file stays as it was.
TEST(NothingLost, AFullDiskUnderTheDetailsOrTheLog)
{
    const std::string dir = scratch_dir(), io = scratch_dir();
    make_users_files(dir);
    RunOptions options;
    options.io_dir = io;
    options.timeout_seconds = kNoHang;
    options.file_size_limit = 1024;  // a details file is larger
    auto before = snapshot(dir);
    {
        Variables vars(Settings{{"BLOCKTALLY_DETAILS", "details.json"}});
        const CliResult r = run_program(BLOCKTALLY_EXE, {"in", "8", "zstd", "3"}, dir, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(parse_report(r.err).ok) << r.err;
        EXPECT_EQ(line_count(r.err), 4) << r.err;
        EXPECT_NE(r.err.find("\nBLOCKTALLY_DETAILS \"details.json\" could not be written: File too large\n"),
                  std::string::npos)
            << r.err;
        const auto after = snapshot(dir);
        EXPECT_TRUE(after == before) << changes(before, after);
    }

    // A log that reaches to 10 bytes short of the limit: the row's first 10
    // bytes go in, and come out again.
    std::string log;
    while (log.size() + 30 < options.file_size_limit - 10)
        log += kOldRows;
    log += std::string(options.file_size_limit - 10 - log.size() - 1, '#') + "\n";
    write_file(dir + "/log.txt", Bytes(log.begin(), log.end()));
    before = snapshot(dir);
    for (const auto& [program, codec] : {std::pair{BLOCKTALLY_EXE, "zstd"}, std::pair{BLOCKTALLY_PEERS_EXE, "lz4"}}) {
        const CliResult r = run_program(program, {"in", "8", codec, "1"}, dir, options);
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(line_count(r.err), 4) << r.err;
        EXPECT_NE(r.err.find("\ncould not write \"log.txt\": only 10 of its "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" bytes were written, and were cut off again\n"), std::string::npos) << r.err;
        const auto after = snapshot(dir);
        EXPECT_TRUE(after == before) << changes(before, after);
    }
}

// The same on a real full filesystem: a small tmpfs in a mount namespace of
// the test's own (root only).
TEST(NothingLost, AFullFilesystem)
{
    const std::string dir = scratch_dir(), io = scratch_dir();
    if (unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no mount namespace of its own here (" << std::strerror(errno)
                     << "): mounting a small filesystem needs root";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};
    make_users_files(dir);
    // The log's last page holds 10 bytes more; then the filesystem is filled.
    const std::string log = std::string(4096 - 10 - 1, '#') + "\n";
    write_file(dir + "/log.txt", Bytes(log.begin(), log.end()));
    FILE* fill = std::fopen((dir + "/fill").c_str(), "wb");
    ASSERT_NE(fill, nullptr);
    const std::vector<char> page(4096, 'x');
    while (std::fwrite(page.data(), 1, page.size(), fill) == page.size() && std::fflush(fill) == 0) {
    }
    std::fclose(fill);

    RunOptions options;
    options.io_dir = io;
    options.timeout_seconds = kNoHang;
    const auto before = snapshot(dir);
    {
        Variables vars(Settings{{"BLOCKTALLY_DETAILS", "details.json"}});
        const CliResult r = run_program(BLOCKTALLY_EXE, {"in", "8", "zstd", "3"}, dir, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(line_count(r.err), 4) << r.err;
        EXPECT_NE(r.err.find("\nBLOCKTALLY_DETAILS \"details.json\" could not be written: No space left on device\n"),
                  std::string::npos)
            << r.err;
        const auto after = snapshot(dir);
        EXPECT_TRUE(after == before) << changes(before, after);
    }
    const CliResult r = run_program(BLOCKTALLY_EXE, {"in", "8", "zstd", "3"}, dir, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(line_count(r.err), 4) << r.err;
    EXPECT_NE(r.err.find("\ncould not write \"log.txt\": only 10 of its "), std::string::npos) << r.err;
    const auto after = snapshot(dir);
    EXPECT_TRUE(after == before) << changes(before, after);
}

// Waits until the run has made its temporary details file (".details.json."
// and a suffix beside the target), that is, until it is under way.
bool temporary_file_made(const std::string& dir)
{
    const time_t deadline = time(nullptr) + kNoHang;
    while (time(nullptr) < deadline) {
        for (const auto& [name, what] : snapshot(dir))
            if (name.rfind(".details.json.", 0) == 0)
                return true;
        usleep(2000);
    }
    return false;
}

// SIGTERM, SIGHUP and SIGINT in the middle of a run (one that would go on
// for ever): the process ends by that signal, its temporary file gone, the
// earlier details file and the log as they were.
TEST(NothingLost, ARunEndedByASignal)
{
    const std::string dir = scratch_dir(), io = scratch_dir();
    make_users_files(dir);
    const auto before = snapshot(dir);
    Variables vars(Settings{{"BLOCKTALLY_DETAILS", "details.json"}});
    RunOptions options;
    options.io_dir = io;
    options.timeout_seconds = kNoHang;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = start_program(BLOCKTALLY_EXE, {"in", "1", "ppmd", "5", "-1"}, dir, options);
        ASSERT_TRUE(temporary_file_made(dir));
        kill(pid, sig);
        const CliResult r = wait_program(pid, dir, options);
        EXPECT_EQ(r.signal, sig) << r.err;
        const auto after = snapshot(dir);
        EXPECT_TRUE(after == before) << changes(before, after);
    }
    // Started with SIGINT ignored (a job a shell put in the background), it
    // keeps ignoring it: the SIGTERM sent after it (and delivered after it)
    // is what ends the run.
    options.sigint_ignored = true;
    const pid_t pid = start_program(BLOCKTALLY_EXE, {"in", "1", "ppmd", "5", "-1"}, dir, options);
    ASSERT_TRUE(temporary_file_made(dir));
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    const CliResult r = wait_program(pid, dir, options);
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    const auto after = snapshot(dir);
    EXPECT_TRUE(after == before) << changes(before, after);
}

// The same on a terminal, once the progress line shows: the line is erased
// before the process ends, so the screen holds the usual lines only.
TEST(NothingLost, ARunEndedByASignalOnATerminal)
{
    std::string why;
    if (!pseudo_terminal_available(&why))
        GTEST_SKIP() << why;
    const std::string dir = scratch_dir();
    make_users_files(dir);
    const auto before = snapshot(dir);
    Variables vars(Settings{{"BLOCKTALLY_DETAILS", "details.json"}});
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TerminalRun run = start_on_terminal(BLOCKTALLY_EXE, {"in", "1", "ppmd", "5", "-1"}, dir);
        EXPECT_TRUE(read_until(&run, "\r\033[Kcompress: attempt ", kNoHang)) << run.out;
        kill(run.pid, sig);
        const CliResult r = finish_on_terminal(&run);
        EXPECT_EQ(r.signal, sig) << r.out;
        const std::vector<std::string> screen = terminal_screen(r.out);
        ASSERT_FALSE(screen.empty()) << r.out;
        EXPECT_EQ(screen.back().rfind("read 3000 bytes to inpbuf;", 0), 0u) << r.out;
        const auto after = snapshot(dir);
        EXPECT_TRUE(after == before) << changes(before, after);
    }
}

}  // namespace
