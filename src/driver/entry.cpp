/*
 * Holds a complete command line for the block codecs: conversions, file checks, codec table and
 * the call into a driver. blocktally_main runs them in a fixed order, and each failed check ends
 * the run with status 1 before a driver is touched. The chosen driver receives the open file, the
 * shared g_buffers and a rebuild flag worked out from its table row and the level.
 */
#include "driver/entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ppmd/driver.h"
#include "qlfc/pipeline.h"
#include "zstd_codecs/date_driver.h"
#include "zstd_codecs/dict_driver.h"
#include "zstd_codecs/zstd_driver.h"

// The third field is a rule and not a flag because qlfc's answer depends on the level, which is
// known only at run time.
const CodecEntry kCodecs[5] = {
    {"ppmd", bench_ppmd, RebuildRule::kAlways},
    {"qlfc", bench_qlfc, RebuildRule::kOddLevel},
    {"zstd", bench_zstd, RebuildRule::kAlways},
    {"zstddict", bench_zstddict, RebuildRule::kNever},
    {"zstddate", bench_zstddate, RebuildRule::kAlways},
};

static const char kBanner[] =
    "Blockwise compression benchmark version 0 [03.01.2020 16:09]. Written by Orrelwick.\n\n";
static const char kUsage[] =
    "Usage:\n\n  blocktally <filename> <block_size_in_Kb> <codec_name> <level> [attempts]\n  blocktally corpus 8 zstd 22 -- run zstd -22 test using file named \"corpus\" and 8kb blocks\n\n  \"attempts\" is the number of interations for each test, smallest time among iterations is taken.\n  Its better to use >1 value to get stable speed estimations. Default is 1.\n\n  codec_name:\n  zstd -- supports level 1-22\n  zstddict -- same, but uses a prebuilt zstd --train dictionary\n  zstddate -- zstd with YYYY-MM-DD date preprocessor\n  ppmd -- ppmd_ox9, order=level+1\n  qlfc -- divsufsort+QLFC (BWT), level1=normal init, level2=memcpy init\n\n";

// The result is 0 or 1 and is passed to the driver as its last argument. For qlfc, level 1
// rebuilds and level 2 does not.
uint32_t rebuild_each_block(RebuildRule rule, int32_t level)
{
    switch (rule) {
    case RebuildRule::kAlways: return 1;
    case RebuildRule::kNever: return 0;
    case RebuildRule::kOddLevel: return static_cast<uint32_t>(level) & 1;
    }
    return 1;
}

uint32_t parse_attempts(int argc, char** argv)
{
    if (argc <= 5)
        return 1;
    // atoi gives 0 for text without leading digits, so such an argument also means one attempt.
    const uint32_t attempts = static_cast<uint32_t>(std::atoi(argv[5]));
    return attempts == 0 ? 1 : attempts;
}

int32_t parse_level(const char* arg)
{
    const int32_t level = std::atoi(arg);
    // One unsigned comparison covers both ends: -5 wraps to a huge value and becomes 1, as 1000
    // does, while 22 stays 22.
    return static_cast<uint32_t>(level) >= 1000 ? 1 : level;
}

uint32_t parse_block_size(const char* arg)
{
    int32_t kib = std::atoi(arg);
    // The range test comes before the multiplication, so the product is at most 2^30. Unreadable
    // text gives 0 and thus 8 KiB, or 8192 bytes.
    if (kib < 1 || kib > 1048576)
        kib = 8;
    return static_cast<uint32_t>(kib) * 1024u;
}

// One process-wide record, filled by whichever driver runs.
static BufferSet g_buffers;

int blocktally_main(int argc, char** argv)
{
    // argc counts the program name, so 5 means the four required arguments are present and argv[1]
    // to argv[4] may be read below.
    if (argc < 5) {
        std::fputs(kBanner, stdout);
        std::fputs(kUsage, stdout);
        return 1;
    }
    const uint32_t attempts = parse_attempts(argc, argv);
    const int32_t level = parse_level(argv[4]);
    const uint32_t block_size = parse_block_size(argv[2]);

    FILE* input = std::fopen(argv[1], "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "cannot open \"%s\": %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // Sizes are 32-bit throughout, and the length must be known up front.
    struct stat st;
    // Tests the opened handle, not the path, so the answer concerns the very file that will be
    // read. Pipes and devices stop here.
    if (fstat(fileno(input), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "\"%s\" is not a regular file; blocktally measures regular files only\n",
                     argv[1]);
        return 1;
    }
    const int64_t len = file_length(input);
    // The comparison is made in 64 bits; 4294967295 passes and 4294967296 does not.
    if (len < 0 || len >= (int64_t{1} << 32)) {
        std::fprintf(stderr, "\"%s\" is 4 GiB or larger; blocktally measures files below 4 GiB\n",
                     argv[1]);
        return 1;
    }
    std::printf("File \"%s\": size=%.0lf; attempts=%i;\n", argv[1], static_cast<double>(len),
                static_cast<int>(attempts));
    // Pushes the line out before the driver starts, so it shows during a long run even when stdout
    // is buffered.
    std::fflush(stdout);

    // Driver results other than kRunComplete become exit status 1.
    for (const CodecEntry& codec : kCodecs)
        if (std::strcmp(argv[3], codec.name) == 0)
            return codec.driver(g_buffers, input, block_size, attempts, argv[3], level,
                                rebuild_each_block(codec.rebuild, level)) == kRunComplete
                       ? 0
                       : 1;

    // Reached after the file line has been printed, since the name is first compared in the loop
    // above.
    std::fprintf(stderr, "unknown codec \"%s\"; the codecs are ppmd, qlfc, zstd, zstddict, zstddate\n",
                 argv[3]);
    return 1;
}
