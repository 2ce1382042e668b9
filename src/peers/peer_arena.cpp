/*
 * Hands out a peer's codec memory by moving an offset forward, and words the failures and refusals
 * that peers report. A build empties the arena first, then allocates from it; a failed allocation
 * leaves a mark that peer_encoder_failed later reads to choose its message.
 */
#include "peers/peer_arena.h"

#include <cstdio>

#include "driver/state_arena.h"

void peer_arena_empty(PeerArena* a, uint64_t capacity)
{
    a->handle = nullptr;
    a->extra = nullptr;
    a->capacity = capacity;
    a->exhausted = 0;
    a->used = 0;
}

void* peer_alloc(PeerArena* a, size_t size)
{
    void* p = bump_alloc(&a->used, a->capacity, size);
    // The mark stays until the next emptying, even if a smaller request fits afterwards.
    if (p == nullptr)
        a->exhausted = 1;
    return p;
}

uint32_t peer_encoder_failed(const char* library, const PeerArena* a)
{
    // The frame ends the pass at the first failure; one line per run is enough.
    static bool said = false;
    // One flag serves every library, so only the first failure in the process is printed.
    if (said)
        return kPeerFailed;
    said = true;
    if (a->exhausted)
        std::fprintf(stderr, "%s: the encoder ran out of its %llu bytes of codec memory\n", library,
                     static_cast<unsigned long long>(a->capacity));
    else
        std::fprintf(stderr, "%s: the encoder failed on a block\n", library);
    return kPeerFailed;
}

uint64_t peer_restore_nothing(const uint8_t*)
{
    return 0;
}

const char* peer_level_refusal(int32_t lowest, int32_t highest, const char* meaning)
{
    static char line[200];
    std::snprintf(line, sizeof line, "the level must be from %d to %d (%s)", static_cast<int>(lowest),
                  static_cast<int>(highest), meaning);
    return line;
}

const char* peer_memory_refusal(uint64_t capacity)
{
    static char line[160];
    // Rounds up to whole MiB, so a capacity just above kPeerArenaMax prints as 4096, not 4095.
    std::snprintf(line, sizeof line,
                  "this block size and level need %llu MiB of codec memory, more than the 4095 MiB a peer "
                  "may have; give a smaller block size",
                  static_cast<unsigned long long>((capacity + (1u << 20) - 1) >> 20));
    return line;
}
