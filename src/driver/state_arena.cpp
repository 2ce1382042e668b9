/*
 * Hands out 16-byte-aligned memory from the bytes behind a usage counter, and copies codec states
 * between the working copy and its snapshot.
 */
#include "driver/state_arena.h"

#include <cstring>

void* bump_alloc(uint32_t* used, uint64_t capacity, size_t size)
{
    uint8_t* data = reinterpret_cast<uint8_t*>(used + 1);
    // Aligns the address, not the offset: with data at an address ending in 0xC and used 0, pad is
    // 4.
    const uint64_t pad = (0 - (reinterpret_cast<uintptr_t>(data) + *used)) & (kArenaAlign - 1);
    const uint64_t start = uint64_t{*used} + pad;
    // Testing size first keeps capacity - size from wrapping.
    if (size > capacity || start > capacity - size)
        return nullptr;
    *used = static_cast<uint32_t>(start + size);
    return data + start;
}

void* arena_alloc(void* opaque, size_t size)
{
    return bump_alloc(static_cast<uint32_t*>(opaque), kArenaDataSize, size);
}

void arena_free(void*, void*) {}

void state_snapshot(uint8_t* codec_memory, uint64_t state_size)
{
    std::memcpy(codec_memory + snapshot_distance(state_size), codec_memory, state_size);
}

void state_restore(uint8_t* codec_memory, uint64_t state_size, uint64_t restore_length)
{
    std::memcpy(codec_memory, codec_memory + snapshot_distance(state_size), restore_length);
}
