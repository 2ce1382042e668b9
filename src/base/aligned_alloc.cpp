/*
 * Over-allocates with malloc and stores the original pointer just below the aligned block, where
 * the release reads it back for free.
 */
#include "base/aligned_alloc.h"

#include <cstdlib>
#include <cstring>

uint8_t* alloc_aligned(uint64_t n)
{
    void* raw = std::malloc(n + 4112);
    if (raw == nullptr)
        return nullptr;
    // A raw of 0x5010 gives 0x6000, and so does 0x5000: an already aligned raw still moves up,
    // leaving room for the saved pointer.
    uint8_t* p = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(raw) & ~uintptr_t{4095}) + 4096);
    std::memcpy(p - 8, &raw, sizeof raw);
    return p;
}

void free_aligned(uint8_t* p)
{
    if (p == nullptr)
        return;
    void* raw;
    std::memcpy(&raw, p - 8, sizeof raw);
    std::free(raw);
}
