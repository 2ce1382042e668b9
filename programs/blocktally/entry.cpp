#include "blocktally/entry.h"

#include <cstdio>
#include <cstring>

#include "driver/shown_name.h"
#include "ppmd/driver.h"
#include "qlfc/pipeline.h"
#include "zstd_codecs/date_driver.h"
#include "zstd_codecs/dict_driver.h"
#include "zstd_codecs/zstd_driver.h"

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

uint32_t rebuild_each_block(RebuildRule rule, int32_t level)
{
    switch (rule) {
    case RebuildRule::kAlways: return 1;
    case RebuildRule::kNever: return 0;
    case RebuildRule::kOddLevel: return static_cast<uint32_t>(level) & 1;
    }
    return 1;
}

static int dispatch(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts, const char* name,
                    int32_t level)
{
    for (const CodecEntry& codec : kCodecs)
        if (std::strcmp(name, codec.name) == 0)
            return codec.driver(buffers, input, block_size, attempts, name, level,
                                rebuild_each_block(codec.rebuild, level));

    std::fprintf(stderr, "unknown codec \"%s\"; the codecs are ppmd, qlfc, zstd, zstddict, zstddate\n",
                 shown_name(name).c_str());
    return kRunFailed;
}

// Every level argument is a level: atoi's reading.
static bool any_level(const char* arg, int32_t* level)
{
    *level = parse_level(arg);
    return true;
}

int blocktally_main(int argc, char** argv)
{
    return program_main(argc, argv, Program{"blocktally", kBanner, kUsage, any_level, dispatch});
}
