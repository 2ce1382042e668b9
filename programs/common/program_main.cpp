/*
 * Carries a run from the command line to the program's dispatch. Arguments are converted and the
 * level is checked before the input is opened; the file must then be regular and below 4 GiB
 * before it becomes a stream. What the programs do differently comes in through Program's texts
 * and function pointers.
 */
#include "common/program_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/regular_file.h"
#include "base/shown_name.h"
#include "base/stop_signals.h"

uint32_t parse_attempts(int argc, char** argv)
{
    if (argc <= 5)
        return 1;
    // Text that is no number reads as 0 and so becomes 1.
    const uint32_t attempts = static_cast<uint32_t>(std::atoi(argv[5]));
    return attempts == 0 ? 1 : attempts;
}

int32_t parse_level(const char* arg)
{
    const int32_t level = std::atoi(arg);
    // The cast turns negative levels into huge values, so one comparison catches both ends: -1
    // becomes 4294967295 and ends up as 1.
    return static_cast<uint32_t>(level) >= 1000 ? 1 : level;
}

uint32_t parse_block_size(const char* arg)
{
    int32_t kib = std::atoi(arg);
    if (kib < 1 || kib > 1048576)
        kib = 8;
    // The largest size, 1048576 KiB, is 2^30 bytes and fits in 32 bits.
    return static_cast<uint32_t>(kib) * 1024u;
}

bool parse_whole_number(const char* arg, int32_t* value)
{
    const char* p = arg;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '\0')
        return false;
    // Up to 2^31 (the magnitude of INT32_MIN), leading zeros and all.
    int64_t magnitude = 0;
    // Checking after each digit keeps the magnitude at or below 2^31 before the next
    // multiplication, so 64 bits cannot overflow however long the text is.
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > (int64_t{1} << 31))
            return false;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    // 2^31 passes the loop for the sake of "-2147483648"; without the minus sign it is refused
    // here.
    if (v > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// One process-wide record, filled by whichever driver runs.
static BufferSet g_buffers;

int program_main(int argc, char** argv, const Program& program, const ProgramEnvironment& environment)
{
    if (argc < 5) {
        std::fputs(program.banner, stdout);
        std::fputs(program.usage, stdout);
        return 1;
    }
    stop_signals_install();
    const uint32_t attempts = parse_attempts(argc, argv);
    int32_t level = 0;
    if (!program.level(argv[4], &level)) {
        std::fprintf(stderr, "%s: the level must be a whole number (an optional sign and digits, within 32 bits), "
                     "not \"%s\"\n", program.name, shown_name(argv[4]).c_str());
        return 1;
    }
    const uint32_t block_size = parse_block_size(argv[2]);

    const std::string name = shown_name(argv[1]);
    RegularFile file;
    switch (open_regular_file(argv[1], FileUse::kRead, &file)) {
    case FileCheck::kRegular: break;
    case FileCheck::kCannotOpen:
        std::fprintf(stderr, "cannot open \"%s\": %s\n", name.c_str(), file.why);
        return 1;
    case FileCheck::kNotRegular:
        std::fprintf(stderr, "\"%s\" is %s, not a regular file; %s measures regular files only\n", name.c_str(),
                     file.why, program.name);
        return 1;
    }
    // Sizes are 32-bit throughout.
    if (file.size >= (uint64_t{1} << 32)) {
        // Until fdopen succeeds the descriptor is bare, so the failure paths from here on close it
        // themselves.
        close(file.fd);
        std::fprintf(stderr, "\"%s\" is 4 GiB or larger; %s measures files below 4 GiB\n", name.c_str(),
                     program.name);
        return 1;
    }
    FILE* input = fdopen(file.fd, "rb");
    if (input == nullptr) {
        // The message is made before close, which may change errno.
        std::fprintf(stderr, "cannot open \"%s\": %s\n", name.c_str(), std::strerror(errno));
        close(file.fd);
        return 1;
    }
    const int64_t len = file_length(input);
    std::printf("File \"%s\": size=%.0lf; attempts=%i;\n", name.c_str(), static_cast<double>(len),
                static_cast<int>(attempts));
    // Gets the line out before the run starts, even when stdout is a pipe or a file.
    std::fflush(stdout);

    FrameOptions options;
    options.records = environment.records;
    options.dictionary = environment.dictionary;
    // options.details may point into this plan, so it has to live until dispatch returns.
    DetailsPlan details;
    options.details = details_prepare(&details, program.details, argc, argv, level, environment);
    return program.dispatch(g_buffers, input, block_size, attempts, argv[3], level, options) == kRunComplete ? 0 : 1;
}
