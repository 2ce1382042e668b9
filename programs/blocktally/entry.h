// The command line of blocktally and the codec dispatch table.
#pragma once
#include <cstdint>

#include "common/program_main.h"
#include "driver/run_frame.h"

enum class RebuildRule : uint32_t { kAlways, kNever, kOddLevel };

struct CodecEntry {
    const char* name;
    BenchDriver driver;
    RebuildRule rebuild;
};

extern const CodecEntry kCodecs[5];

uint32_t rebuild_each_block(RebuildRule rule, int32_t level);

// The entry function: returns the process exit status.
int blocktally_main(int argc, char** argv);
