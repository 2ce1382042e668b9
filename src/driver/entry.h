// The command line of blocktally and the codec dispatch table.
#pragma once
#include <cstdint>

#include "driver/run_frame.h"

enum class RebuildRule : uint32_t { kAlways, kNever, kOddLevel };

struct CodecEntry {
    const char* name;
    BenchDriver driver;
    RebuildRule rebuild;
};

extern const CodecEntry kCodecs[5];

uint32_t rebuild_each_block(RebuildRule rule, int32_t level);

// Argument conversions of the command line.
uint32_t parse_attempts(int argc, char** argv);  // 1 without a fifth argument; 0 becomes 1
int32_t parse_level(const char* arg);            // atoi; 1000 and more (as unsigned) become 1
uint32_t parse_block_size(const char* arg);      // KiB; outside 1..1048576 becomes 8; returns bytes

// The entry function: returns the process exit status.
int blocktally_main(int argc, char** argv);
