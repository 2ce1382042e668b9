// The run frame every codec driver follows: buffers, timed passes over
// BlockRecords, the three report lines, the log row. A codec supplies only
// its CodecHooks; the frame knows nothing of any codec's internals.
#pragma once
#include <cstdint>
#include <cstdio>

#include "driver/block_record.h"
#include "driver/codec_hooks.h"
#include "driver/descriptor.h"

// One record for the whole process, filled by whichever driver runs.
struct BufferSet {
    FILE* log;
    uint64_t input_capacity;       // L: input length rounded up to 65536
    uint64_t compressed_capacity;  // 2 * L
    uint64_t restored_capacity;    // L
    uint8_t* codec_memory;         // working state, then its snapshot
    uint8_t* input;
    uint8_t* compressed;
    uint8_t* restored;
};

// Driver results.
constexpr int kRunComplete = 0;
constexpr int kRunFailed = 1;  // refused or could not run; a line went to stderr

int run_frame(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts,
              const char* codec_name, int32_t level, uint32_t rebuild_each_block,
              const CodecHooks& hooks);

// The run frame over d's hooks, with d's reset rule for the level.
int run_descriptor(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts,
                   const char* codec_name, int32_t level, const Descriptor& d);

// Prints "<codec>: <why>" to stderr and returns kRunFailed.
int refuse_run(const char* codec_name, const char* why);

// Nanosecond clock of the timed passes (monotonic); replaceable so that
// tests can drive the timing arithmetic.
extern uint64_t (*frame_clock)();
