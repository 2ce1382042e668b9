// The run's buffers: one record for the whole process, filled by the frame
// of whichever codec runs and left to the end of the process.
#pragma once
#include <cstdint>
#include <cstdio>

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
