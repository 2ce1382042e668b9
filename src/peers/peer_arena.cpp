#include "peers/peer_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "driver/state_arena.h"

namespace {

// The overflow: reserved at its first use, never given back. Its pages cost
// nothing until a library writes them; once written they stay, so that the
// blocks after the first that needed them find them resident.
struct Overflow {
    uint8_t* base = nullptr;
    uint64_t reserved = 0;
    uint64_t used = 0;            // since the last peer_arena_empty
    uint64_t peak = 0;            // the most `used` ever was
    uint64_t arena_capacity = 0;  // of the arena that overflowed the most
    bool tried = false;
};
Overflow g_overflow;

// The most an arena ever held this process.
uint64_t g_arena_peak = 0;

// As much address space as the machine has memory (no library can be given
// more), without committing it; halved until the system grants it.
void reserve_overflow()
{
    g_overflow.tried = true;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    uint64_t size = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
    for (; size >= (uint64_t{1} << 24); size /= 2) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            g_overflow.base = static_cast<uint8_t*>(p);
            g_overflow.reserved = size;
            return;
        }
    }
}

void* overflow_alloc(uint64_t arena_capacity, size_t size)
{
    if (!g_overflow.tried)
        reserve_overflow();
    const uint64_t start = (g_overflow.used + kArenaAlign - 1) & ~uint64_t{kArenaAlign - 1};
    if (g_overflow.base == nullptr || size > g_overflow.reserved || start > g_overflow.reserved - size)
        return nullptr;
    g_overflow.used = start + size;
    if (g_overflow.used > g_overflow.peak) {
        g_overflow.peak = g_overflow.used;
        g_overflow.arena_capacity = arena_capacity;
    }
    return g_overflow.base + start;
}

}  // namespace

void peer_arena_empty(PeerArena* a, uint64_t capacity)
{
    a->handle = nullptr;
    a->extra = nullptr;
    a->capacity = capacity;
    a->exhausted = 0;
    a->used = 0;
    g_overflow.used = 0;
}

void* peer_alloc(PeerArena* a, size_t size)
{
    void* p = bump_alloc(&a->used, a->capacity, size);
    if (a->used > g_arena_peak)
        g_arena_peak = a->used;
    if (p == nullptr)
        p = overflow_alloc(a->capacity, size);
    if (p == nullptr)
        a->exhausted = 1;
    return p;
}

uint64_t peer_used_bytes(const uint8_t*)
{
    return sizeof(PeerArena) + g_arena_peak;
}

uint64_t peer_outside_bytes()
{
    return g_overflow.peak;
}

PeerOverflowUse peer_overflow_use()
{
    return PeerOverflowUse{g_overflow.peak, g_overflow.arena_capacity};
}

void peer_overflow_forget()
{
    g_overflow.peak = 0;
    g_overflow.arena_capacity = 0;
}

void peer_report_overflow(const char* peer)
{
    const PeerOverflowUse use = peer_overflow_use();
    if (use.peak == 0)
        return;
    std::fprintf(stderr,
                 "%s: the library took up to %llu bytes more than the %llu bytes of its codec memory; they came "
                 "from a reserve outside it, first touched in the first pass\n",
                 peer, static_cast<unsigned long long>(use.peak), static_cast<unsigned long long>(use.arena_capacity));
}

uint32_t peer_encoder_failed(const char* library, const PeerArena* a)
{
    // The frame ends the pass at the first failure; one line per run is enough.
    static bool said = false;
    if (said)
        return kPeerFailed;
    said = true;
    if (a->exhausted)
        std::fprintf(stderr, "%s: the encoder ran out of memory: its %llu bytes of codec memory and the heap's\n",
                     library, static_cast<unsigned long long>(a->capacity));
    else
        std::fprintf(stderr, "%s: the encoder failed on a block\n", library);
    return kPeerFailed;
}

uint64_t peer_restore_nothing(const uint8_t*)
{
    return 0;
}

uint64_t peer_no_state_size(const CodecRun&)
{
    return peer_state_size(0);
}

bool peer_build_no_state(uint8_t* state, const CodecRun&)
{
    peer_arena_empty(as_peer_arena(state), 0);
    return true;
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
