#include "common/program_main.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

uint32_t parse_attempts(int argc, char** argv)
{
    if (argc <= 5)
        return 1;
    const uint32_t attempts = static_cast<uint32_t>(std::atoi(argv[5]));
    return attempts == 0 ? 1 : attempts;
}

int32_t parse_level(const char* arg)
{
    const int32_t level = std::atoi(arg);
    return static_cast<uint32_t>(level) >= 1000 ? 1 : level;
}

uint32_t parse_block_size(const char* arg)
{
    int32_t kib = std::atoi(arg);
    if (kib < 1 || kib > 1048576)
        kib = 8;
    return static_cast<uint32_t>(kib) * 1024u;
}

// One process-wide record, filled by whichever driver runs.
static BufferSet g_buffers;

int program_main(int argc, char** argv, const Program& program)
{
    if (argc < 5) {
        std::fputs(program.banner, stdout);
        std::fputs(program.usage, stdout);
        return 1;
    }
    const uint32_t attempts = parse_attempts(argc, argv);
    const int32_t level = program.level(argv[4]);
    const uint32_t block_size = parse_block_size(argv[2]);

    FILE* input = std::fopen(argv[1], "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "cannot open \"%s\": %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // Sizes are 32-bit throughout, and the length must be known up front.
    struct stat st;
    if (fstat(fileno(input), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "\"%s\" is not a regular file; %s measures regular files only\n", argv[1],
                     program.name);
        return 1;
    }
    const int64_t len = file_length(input);
    if (len < 0 || len >= (int64_t{1} << 32)) {
        std::fprintf(stderr, "\"%s\" is 4 GiB or larger; %s measures files below 4 GiB\n", argv[1],
                     program.name);
        return 1;
    }
    std::printf("File \"%s\": size=%.0lf; attempts=%i;\n", argv[1], static_cast<double>(len),
                static_cast<int>(attempts));
    std::fflush(stdout);

    details_prepare(program.details, argc, argv, level);
    return program.dispatch(g_buffers, input, block_size, attempts, argv[3], level) == kRunComplete ? 0 : 1;
}
