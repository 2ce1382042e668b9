// Running blocktally as a person would, and the run frame in-process.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/aligned_alloc.h"
#include "driver/descriptor.h"
#include "driver/run_frame.h"
#include "support/test_data.h"

// A fresh, empty directory under the system's temp dir, removed with all it
// holds when the process exits.
std::string scratch_dir();
void write_file(const std::string& path, const Bytes& bytes);
std::string read_text(const std::string& path);

struct CliResult {
    int status;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
    long max_rss_kib = 0;  // the run's peak resident set (run_cli)
    int signal = 0;        // the signal that ended it, if one did
};

// How run_program runs a program. Its output goes through files in io_dir
// (its working directory when empty). With unprivileged, a run by root drops
// to user and group 65534 first, so that file modes stop it as they would a
// user. With a timeout, a run still going after that many seconds is killed
// (SIGALRM: status -1), so that a hang fails the test instead of stopping
// it. With a file size limit, every file it writes stops growing there: a
// write across it is cut short and the next fails (EFBIG), as on a full disk.
struct RunOptions {
    bool unprivileged = false;
    std::string io_dir;
    unsigned timeout_seconds = 0;
    uint64_t file_size_limit = 0;  // bytes; 0: none
    bool sigint_ignored = false;   // started as a shell starts a job in the background
};

// Runs the program exe with args in dir.
CliResult run_program(const char* exe, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options);
// The same in two steps: started, then waited for.
pid_t start_program(const char* exe, const std::vector<std::string>& args, const std::string& dir,
                    const RunOptions& options);
CliResult wait_program(pid_t pid, const std::string& dir, const RunOptions& options);
CliResult run_program(const char* exe, const std::vector<std::string>& args, const std::string& dir,
                      bool unprivileged = false, const std::string& io_dir = "", unsigned timeout_seconds = 0);

// run_program with the blocktally binary, and with blocktally-peers.
CliResult run_cli(const std::vector<std::string>& args, const std::string& dir, bool unprivileged = false,
                  const std::string& io_dir = "", unsigned timeout_seconds = 0);
CliResult run_peers_cli(const std::vector<std::string>& args, const std::string& dir, unsigned timeout_seconds = 0);

// Whether a pseudo-terminal can be opened (a minimal container may have
// none); if not, *why says so.
bool pseudo_terminal_available(std::string* why);

// Runs the blocktally binary with args in dir, standard output and error on
// a pseudo-terminal; `out` is everything the terminal received, in order.
CliResult run_cli_on_terminal(const std::vector<std::string>& args, const std::string& dir);

// A program started on a pseudo-terminal and read while it runs.
struct TerminalRun {
    pid_t pid = -1;
    int master = -1;
    std::string out;  // what the terminal received so far
};
TerminalRun start_on_terminal(const char* exe, const std::vector<std::string>& args, const std::string& dir);
// Reads until `text` has arrived: false if the program closed the terminal
// first, or if it has not come within timeout_seconds (a hang guard).
bool read_until(TerminalRun* run, const std::string& text, unsigned timeout_seconds);
// Reads the rest and waits for the program; the terminal's bytes in `out`.
CliResult finish_on_terminal(TerminalRun* run);

// A stand-in for the slow step's interval timer (slow_step_timer): armed,
// it ticks at once (SIGALRM, as a second later), so that every slow step
// has shown its line before it ends, on any machine.
struct itimerval;
int ticking_timer(int which, const itimerval* value, itimerval* old);

// Everything written to standard error while run() runs, which sees a
// pseudo-terminal there; false (and nothing run) where none can be opened.
bool capture_stderr_on_terminal(const std::function<void()>& run, std::string* received);

// The lines a terminal shows after receiving `bytes`: carriage returns go to
// the start of the line and ESC [ K erases to its end.
std::vector<std::string> terminal_screen(const std::string& bytes);

// The figures of the three report lines.
struct Report {
    bool ok = false;  // all three lines were found
    double read_bytes = 0;
    uint32_t block_size = 0;
    uint32_t input_crc = 0;
    double compressed = 0;
    double decompressed_from = 0, decompressed_to = 0;
    uint32_t restored_crc = 0;
};
Report parse_report(const std::string& err);

// The frame's options as the programs make them from the environment
// (BLOCKTALLY_RECORDS and BLOCKTALLY_DICTIONARY as set; no details).
FrameOptions environment_options();

// Runs the frame in-process on data with the given hooks, in a scratch
// directory; keeps the buffers for byte comparisons.
struct FrameResult {
    int rc = -1;
    std::string err;
    std::string log;
    Bytes compressed;  // the records of the last compression pass (once reported)
    Bytes restored;    // the bytes of the last decompression pass (once reported)
};
FrameResult run_frame_on(const Bytes& data, uint32_t block_size, int32_t level,
                         uint32_t rebuild_each_block, const CodecHooks& hooks,
                         uint32_t attempts = 1, const char* name = "test",
                         const FrameOptions& options = environment_options());
// The same with standard error on a pseudo-terminal: `err` is everything the
// terminal received (rc -1 where no pseudo-terminal can be opened).
FrameResult run_frame_on_terminal(const Bytes& data, uint32_t block_size, int32_t level,
                                  uint32_t rebuild_each_block, const CodecHooks& hooks, uint32_t attempts,
                                  const char* name);

// The same run as the programs make it: d's hooks, reset rule, levels and
// block sizes, one attempt.
FrameResult run_descriptor_on(const Bytes& data, uint32_t block_size, int32_t level, const Descriptor& d,
                              const FrameOptions& options = environment_options());

// Runs the frame on data with the hooks and holds the round trip to the
// bytes: all of them back, exactly, in one record per block of the block
// size (the last one shorter), none of them empty. Returns the records'
// bodies for the caller's checks of its methods (none when the run failed).
std::vector<Bytes> expect_round_trip(const Bytes& data, uint32_t block_size, int32_t level, const CodecHooks& hooks,
                                     uint32_t rebuild_each_block = 1);

// A codec's or peer's name in the tests' output, not its descriptor's address.
void PrintTo(const Descriptor* d, std::ostream* os);

// Splits the compressed bytes into record bodies.
std::vector<Bytes> split_records(const Bytes& compressed);
