/*
 * Runs the two programs as child processes, or a frame inside the test process, and hands back
 * what they printed, how they ended and what they logged. A child's output goes either to two
 * capture files, by way of start_program and wait_program, or to a pseudo-terminal, by way of
 * start_on_terminal, read_until and finish_on_terminal. The in-process runs change into a scratch
 * directory, capture stderr, and use the sizes parse_report finds there to copy the buffers out
 * for comparison. The working directory, the environment and stderr belong to the whole process,
 * so these helpers are not for use from several threads at once.
 */
#include "support/run_cli.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>
#include <gtest/gtest.h>

#include "common/environment.h"
#include "driver/state_arena.h"

namespace {

// The scratch directories of this process, removed with all they hold when
// it exits (a test that crashes leaves its own behind, to be looked at).
std::vector<std::string>& scratch_dirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

int open_up(const char* path, const struct stat*, int type, FTW*)
{
    if (type == FTW_D)
        chmod(path, 0700);  // a test may have left it read-only
    // Zero lets nftw go on; another value would end the walk.
    return 0;
}

int remove_entry(const char* path, const struct stat*, int, FTW*)
{
    // The result is dropped, so one entry that cannot be removed does not keep the rest.
    std::remove(path);
    return 0;
}

void remove_scratch_dirs()
{
    for (const std::string& d : scratch_dirs()) {
        // This pass comes first because removing an entry needs write permission on the directory
        // that holds it.
        nftw(d.c_str(), open_up, 16, FTW_PHYS);
        // FTW_DEPTH visits a directory after its contents, as it must be empty to be removed.
        // FTW_PHYS keeps both walks from following links, so a link goes and its target stays.
        nftw(d.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

}  // namespace

std::string scratch_dir()
{
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/blocktally-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        std::abort();
    // The call to scratch_dirs() constructs the static list before the handler is registered. Exit
    // undoes things in reverse order, so the handler still finds the list alive. The emptiness
    // test registers it once.
    if (scratch_dirs().empty())
        std::atexit(remove_scratch_dirs);
    scratch_dirs().emplace_back(buf.data());
    return std::string(buf.data());
}

void write_file(const std::string& path, const Bytes& bytes)
{
    // Closed on every way out: a file left open for writing could not be
    // run (ETXTBSY) by a child forked after it.
    FILE* f = std::fopen(path.c_str(), "wbe");
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for the failure.
    ASSERT_NE(f, nullptr) << path << ": " << std::strerror(errno);
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes what stdio still holds, so a full disk may show up only here.
    const bool closed = std::fclose(f) == 0;
    ASSERT_TRUE(written && closed) << path << ": " << std::strerror(errno);
}

// A file that cannot be opened reads as an empty string, the same as an empty file; run_in_scratch
// relies on this when a run wrote no log.
std::string read_text(const std::string& path)
{
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

namespace {

// Exactly one of the two fields tells the story: exit code 1 gives status 1 and signal 0, while
// death by SIGTERM gives status -1 and signal SIGTERM.
void set_status(int st, CliResult* r)
{
    r->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r->signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
}

}  // namespace

CliResult run_program(const char* exe, const std::vector<std::string>& args, const std::string& dir,
                      bool unprivileged, const std::string& io_dir, unsigned timeout_seconds)
{
    RunOptions options;
    options.unprivileged = unprivileged;
    options.io_dir = io_dir;
    options.timeout_seconds = timeout_seconds;
    return run_program(exe, args, dir, options);
}

namespace {

// The name brings its own leading slash. An empty io_dir puts the capture files in the run's
// directory, where a listing of that directory would see them during the run.
std::string io_path(const std::string& dir, const RunOptions& options, const char* name)
{
    return (options.io_dir.empty() ? dir : options.io_dir) + name;
}

// Ends a child that could not start the program, saying which step failed
// and why on its standard error (the .stderr file once it is in place), so
// that a status of 124 to 127 is never a mystery.
[[noreturn]] void child_failed(const char* step, int status)
{
    dprintf(STDERR_FILENO, "run_program: %s: %s\n", step, std::strerror(errno));
    // _exit, not exit: the forked child inherited the atexit handler, which would delete the
    // parent's scratch directories.
    _exit(status);
}

}  // namespace

// Returns in the parent at once; wait_program must follow with the same dir and options. The order
// of steps in the child matters: the capture files are opened before privileges are dropped and
// before chdir, so relative paths still mean what they mean to the parent.
pid_t start_program(const char* exe, const std::vector<std::string>& args, const std::string& dir,
                    const RunOptions& options)
{
    const std::string out_path = io_path(dir, options, "/.stdout"), err_path = io_path(dir, options, "/.stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        // The originals close at the exec; the copies dup2 makes on 1 and 2 do not inherit the
        // close-on-exec flag and stay open.
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            child_failed("the output files", 125);
        // No group of root's kept either: user 65534 as a user meets it.
        if (options.unprivileged && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            child_failed("dropping to user 65534", 126);
        if (chdir(dir.c_str()) != 0)
            child_failed("chdir", 127);
        if (options.timeout_seconds != 0)
            alarm(options.timeout_seconds);  // kept across the exec
        if (options.sigint_ignored)
            signal(SIGINT, SIG_IGN);  // kept across the exec
        // The limit holds for every regular file the child writes, its captured output included.
        if (options.file_size_limit != 0) {
            // Ignored, SIGXFSZ leaves the write that crosses the limit short
            // and makes the next one fail; both are kept across the exec.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                child_failed("setrlimit", 124);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv returns only on failure. It comes after chdir, so a relative exe would be looked
        // up from dir.
        execv(exe, argv.data());
        child_failed(exe, 127);
    }
    return pid;
}

// Rebuilds the capture paths from dir and options, so both must match those given to
// start_program. The files are removed once read, which leaves the directory fit for comparison
// with an earlier listing.
CliResult wait_program(pid_t pid, const std::string& dir, const RunOptions& options)
{
    const std::string out_path = io_path(dir, options, "/.stdout"), err_path = io_path(dir, options, "/.stderr");
    int st = 0;
    rusage usage{};
    // wait4 rather than waitpid, for the child's own resource usage; its peak memory comes in KiB
    // on Linux. A signal that interrupts the wait only repeats it.
    while (wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {
    }
    CliResult r{-1, read_text(out_path), read_text(err_path), usage.ru_maxrss};
    set_status(st, &r);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

CliResult run_program(const char* exe, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options)
{
    return wait_program(start_program(exe, args, dir, options), dir, options);
}

CliResult run_cli(const std::vector<std::string>& args, const std::string& dir, bool unprivileged,
                  const std::string& io_dir, unsigned timeout_seconds)
{
    return run_program(BLOCKTALLY_EXE, args, dir, unprivileged, io_dir, timeout_seconds);
}

CliResult run_peers_cli(const std::vector<std::string>& args, const std::string& dir, unsigned timeout_seconds)
{
    return run_program(BLOCKTALLY_PEERS_EXE, args, dir, false, "", timeout_seconds);
}

bool pseudo_terminal_available(std::string* why)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    const char* slave = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int fd = slave != nullptr ? open(slave, O_RDWR | O_NOCTTY) : -1;
    // The message is made before the closes below, which could change errno.
    if (fd < 0)
        *why = std::string("no pseudo-terminal can be opened here: ") + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    if (master >= 0)
        close(master);
    return fd >= 0;
}

// forkpty makes the terminal the child's stdin, stdout and stderr, so both output streams arrive
// mixed in run.out. If the fork fails, pid is negative and finish_on_terminal returns an empty
// result.
TerminalRun start_on_terminal(const char* exe, const std::vector<std::string>& args, const std::string& dir)
{
    TerminalRun run;
    run.pid = forkpty(&run.master, nullptr, nullptr, nullptr);
    if (run.pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe, argv.data());
        _exit(127);
    }
    return run;
}

bool read_until(TerminalRun* run, const std::string& text, unsigned timeout_seconds)
{
    const time_t deadline = time(nullptr) + timeout_seconds;
    // The search covers all that has been received, so text split over two reads is found, and
    // text that came earlier returns true without reading.
    while (run->out.find(text) == std::string::npos) {
        const time_t now = time(nullptr);
        if (run->master < 0 || now >= deadline)
            return false;
        pollfd p{run->master, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the deadline check above.
        if (poll(&p, 1, static_cast<int>(deadline - now) * 1000) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(run->master, buf, sizeof buf);
        if (n <= 0)
            return false;  // EIO once the program has closed its side
        run->out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

CliResult finish_on_terminal(TerminalRun* run)
{
    CliResult r{-1, "", ""};
    if (run->pid < 0)
        return r;
    char buf[4096];
    ssize_t n;
    // The read fails (EIO) once the child has closed its side.
    while ((n = read(run->master, buf, sizeof buf)) > 0)
        run->out.append(buf, static_cast<size_t>(n));
    // The output is drained before the wait: a child blocked on a full terminal buffer would never
    // exit.
    close(run->master);
    run->master = -1;
    int st = 0;
    waitpid(run->pid, &st, 0);
    set_status(st, &r);
    r.out = run->out;
    return r;
}

CliResult run_cli_on_terminal(const std::vector<std::string>& args, const std::string& dir)
{
    TerminalRun run = start_on_terminal(BLOCKTALLY_EXE, args, dir);
    return finish_on_terminal(&run);
}

// Has setitimer's parameters but starts no timer. Arming it raises SIGALRM on the spot, so a test
// gets its tick without waiting; a zero value, which disarms, raises nothing. The old setting is
// reported as disarmed.
int ticking_timer(int, const itimerval* value, itimerval* old)
{
    if (old != nullptr)
        *old = itimerval{};
    if (value->it_value.tv_sec != 0 || value->it_value.tv_usec != 0)
        raise(SIGALRM);
    return 0;
}

// Returns false without calling run when no terminal can be opened.
bool capture_stderr_on_terminal(const std::function<void()>& run, std::string* received)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    const char* name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        if (master >= 0)
            close(master);
        return false;
    }
    // Read as it comes (a terminal holds little), up to a mark written last.
    static const char kEnd[] = "\x01end of the capture\x01";
    std::string got;
    // The thread alone touches got until the join, so no lock is needed. It must read while run()
    // writes, or a full terminal would block the writer.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while (got.find(kEnd) == std::string::npos && (n = read(master, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    // Text buffered earlier goes to the old stderr, not into the capture.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    run();
    // Anything still buffered must come before the mark, which bypasses stdio.
    std::fflush(stderr);
    // The reader stops at this mark. The slave is still open here, so without it the read would
    // wait for ever, and so would the join.
    if (write(STDERR_FILENO, kEnd, sizeof kEnd - 1) < 0)
        std::abort();
    reader.join();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(slave);
    close(master);
    *received = got.substr(0, got.find(kEnd));
    return true;
}

// Replays the bytes as a terminal would show them, one column per byte and without wrapping.
// "abc\r\033[Kde\n" gives the single line "de", while "ab\rc" gives "cb", since a carriage return
// erases nothing.
std::vector<std::string> terminal_screen(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    size_t col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = lines.back();
        const char c = bytes[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (c == '\033' && bytes.compare(i, 3, "\033[K") == 0) {
            // col never exceeds the line's length, so this can only shorten it.
            line.resize(col);
            // With the loop's own step this passes the three bytes of the sequence.
            i += 2;
        } else {
            if (col < line.size())
                line[col] = c;
            else
                line.push_back(c);
            ++col;
        }
    }
    // Drops the empty line after a final newline; empty input gives no lines at all.
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// Picks the read, compress and decompress lines out of the text and skips the others. ok needs
// exactly three matches; with fewer, the fields that were found are still filled in. The "; " in
// the patterns keeps a decompress line from passing for a compress line.
Report parse_report(const std::string& err)
{
    Report r;
    int found = 0;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        const std::string line = err.substr(start, end - start);
        start = end + 1;
        double a, b;
        unsigned crc, bs;
        const char* p;
        if (std::sscanf(line.c_str(), "read %lf bytes to inpbuf; blksize=%u; crc32=%X", &a, &bs, &crc) == 3) {
            r.read_bytes = a;
            r.block_size = bs;
            r.input_crc = crc;
            ++found;
        } else if ((p = std::strstr(line.c_str(), "; compress ")) != nullptr &&
                   std::sscanf(p, "; compress %lf to %lf", &a, &b) == 2) {
            // Only the size after compression is kept.
            r.compressed = b;
            ++found;
        } else if ((p = std::strstr(line.c_str(), "; decompress ")) != nullptr &&
                   std::sscanf(p, "; decompress %lf to %lf", &a, &b) == 2) {
            r.decompressed_from = a;
            r.decompressed_to = b;
            // Searched from the decompress part on. A line without a checksum there is not
            // counted, which leaves ok false.
            const char* q = std::strstr(p, "crc32=");
            if (q != nullptr && std::sscanf(q, "crc32=%X", &crc) == 1) {
                r.restored_crc = crc;
                ++found;
            }
        }
    }
    r.ok = found == 3;
    return r;
}

namespace {

// Runs run(buffers, input) on data in a scratch directory, as the programs
// run the frame; keeps the buffers for byte comparisons.
template <class Run>
FrameResult run_in_scratch(const Bytes& data, Run&& run, bool on_terminal = false)
{
    // The input is written here, and the run happens with this directory as the current one, so
    // that a log.txt named without a path lands in it.
    FrameResult r;
    const std::string dir = scratch_dir();
    const std::string path = dir + "/input";
    write_file(path, data);
    char old_cwd[4096];
    if (getcwd(old_cwd, sizeof old_cwd) == nullptr || chdir(dir.c_str()) != 0)
        return r;
    FILE* in = std::fopen(path.c_str(), "rb");
    BufferSet b{};
    if (on_terminal) {
        capture_stderr_on_terminal([&] { r.rc = run(b, in); }, &r.err);
    }
    else {
        testing::internal::CaptureStderr();
        r.rc = run(b, in);
        r.err = testing::internal::GetCapturedStderr();
    }
    if (r.rc != kRunComplete && in != nullptr && b.input == nullptr)
        std::fclose(in);
    r.log = read_text(dir + "/log.txt");
    const Report rep = parse_report(r.err);
    // The buffers carry no lengths of their own; the report supplies them. Without a complete
    // report both copies stay empty. The copying has to come before the buffers are freed.
    if (rep.ok) {
        r.compressed.assign(b.compressed, b.compressed + static_cast<size_t>(rep.compressed));
        r.restored.assign(b.restored, b.restored + static_cast<size_t>(rep.decompressed_to));
    }
    free_aligned(b.codec_memory);
    free_aligned(b.input);
    free_aligned(b.compressed);
    free_aligned(b.restored);
    // Later tests rely on the working directory, so failing to return to it ends the process.
    if (chdir(old_cwd) != 0)
        std::abort();
    unlink(path.c_str());
    unlink((dir + "/log.txt").c_str());
    // The path stays in scratch_dirs(); the walk at exit then finds nothing there, which does no
    // harm.
    rmdir(dir.c_str());
    return r;
}

}  // namespace

// Reads the environment at the time of the call, so a variable set for the enclosing scope takes
// effect.
FrameOptions environment_options()
{
    const ProgramEnvironment e = read_environment();
    FrameOptions options;
    options.records = e.records;
    options.dictionary = e.dictionary;
    return options;
}

FrameResult run_frame_on(const Bytes& data, uint32_t block_size, int32_t level,
                         uint32_t rebuild_each_block, const CodecHooks& hooks, uint32_t attempts,
                         const char* name, const FrameOptions& options)
{
    return run_in_scratch(data, [&](BufferSet& b, FILE* in) {
        return run_frame(b, in, FrameJob{name, block_size, attempts, level, rebuild_each_block}, hooks, options);
    });
}

// Takes its options from the environment, where run_frame_on is given them by the caller.
FrameResult run_frame_on_terminal(const Bytes& data, uint32_t block_size, int32_t level, uint32_t rebuild_each_block,
                                  const CodecHooks& hooks, uint32_t attempts, const char* name)
{
    return run_in_scratch(
        data,
        [&](BufferSet& b, FILE* in) {
            return run_frame(b, in, FrameJob{name, block_size, attempts, level, rebuild_each_block}, hooks,
                             environment_options());
        },
        true);
}

FrameResult run_descriptor_on(const Bytes& data, uint32_t block_size, int32_t level, const Descriptor& d,
                              const FrameOptions& options)
{
    return run_in_scratch(data, [&](BufferSet& b, FILE* in) {
        return run_descriptor(b, in, d.name, block_size, 1, level, d, options);
    });
}

std::vector<Bytes> expect_round_trip(const Bytes& data, uint32_t block_size, int32_t level, const CodecHooks& hooks,
                                     uint32_t rebuild_each_block)
{
    const FrameResult r = run_frame_on(data, block_size, level, rebuild_each_block, hooks);
    EXPECT_EQ(r.rc, kRunComplete) << r.err;
    // The expectation above does not stop the test, so this return avoids comparing buffers of a
    // failed run.
    if (r.rc != kRunComplete)
        return {};
    EXPECT_TRUE(r.restored == data) << r.restored.size() << " of " << data.size() << " bytes back";
    const std::vector<Bytes> bodies = split_records(r.compressed);
    // Rounds up, as the last block may be short: 3000 bytes in blocks of 1024 give (3000 + 1023) /
    // 1024 = 3 records. Empty data gives none.
    EXPECT_EQ(bodies.size(), (data.size() + block_size - 1) / block_size);
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_FALSE(bodies[i].empty()) << "record " << i;
    return bodies;
}

// GoogleTest finds this by argument-dependent lookup and shows a descriptor parameter by name
// instead of as a pointer.
void PrintTo(const Descriptor* d, std::ostream* os)
{
    *os << d->name;
}

// Each record is a 4-byte length and then its body; the bodies are returned without the lengths. A
// record cut short ends the split silently: of 10 bytes whose first record has length 3, 7 are
// used and the other 3 are dropped. Callers therefore compare the number of records.
std::vector<Bytes> split_records(const Bytes& c)
{
    std::vector<Bytes> out;
    size_t off = 0;
    while (off + 4 <= c.size()) {
        const uint32_t len = record_length(c.data() + off);
        if (off + 4 + len > c.size())
            break;
        out.emplace_back(c.begin() + off + 4, c.begin() + off + 4 + len);
        off += 4 + len;
    }
    return out;
}
