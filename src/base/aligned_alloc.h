// Large blocks on 4096-byte boundaries: the run's buffers, codec memory and
// the arrays a run keeps beside them.
#pragma once
#include <cstdint>

// malloc(n + 4112) moved up to the next 4096 boundary, the malloc result
// kept in the 8 bytes before it. At least n + 16 usable bytes follow; null
// when malloc failed.
uint8_t* alloc_aligned(uint64_t n);

// Gives back a block of alloc_aligned; null is ignored.
void free_aligned(uint8_t* p);

// Where a user of such blocks gets them: alloc_aligned and free_aligned, or
// a stand-in that counts them (or fails one on purpose).
struct BlockSource {
    uint8_t* (*take)(uint64_t n);
    void (*give_back)(uint8_t* p);
};
constexpr BlockSource kAlignedBlocks = {alloc_aligned, free_aligned};
