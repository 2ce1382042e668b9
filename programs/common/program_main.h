// What the two programs share: the command line
//   <program> <filename> <block_size_in_Kb> <codec> <level> [attempts]
// its conversions, the checks on the input file and the line about it. Each
// program brings its texts and its dispatch.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/aligned_alloc.h"
#include "common/details.h"
#include "common/environment.h"
#include "driver/run_frame.h"

// Argument conversions of the command line.
uint32_t parse_attempts(int argc, char** argv);  // 1 without a fifth argument; 0 becomes 1
int32_t parse_level(const char* arg);            // atoi; 1000 and more (as unsigned) become 1
uint32_t parse_block_size(const char* arg);      // KiB; outside 1..1048576 becomes 8; returns bytes
// An optional sign and decimal digits, nothing else, within 32 bits; false
// leaves *value alone.
bool parse_whole_number(const char* arg, int32_t* value);

struct Program {
    const char* name;    // in the lines about the input file
    const char* banner;  // printed whole, then the usage, when arguments are missing
    const char* usage;
    // The level from its argument; false refuses the run before the input is opened.
    bool (*level)(const char* arg, int32_t* level);
    // Runs the named codec on the open input (a driver result); an unknown
    // name gets one line on stderr and kRunFailed.
    int (*dispatch)(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts,
                    const char* codec_name, int32_t level, const FrameOptions& options);
    DetailsProgram details;  // what its details file says of it
};

// The entry function of a program, with the environment it read: returns the
// process exit status.
int program_main(int argc, char** argv, const Program& program, const ProgramEnvironment& environment);
