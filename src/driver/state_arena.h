// Codec state snapshots and the bump arena behind zstd's custom memory.
//
// Invariants:
// - Codec memory holds two copies of one state: the working copy at its start
//   and the snapshot at snapshot_distance(state size), a multiple of 4096.
// - A state is self-contained: every pointer in it points into the same state
//   or to read-only data, so a byte copy is a valid state at the same address.
// - A restore copies only a prefix (the restore length), which the codec
//   derives from the snapshot's extent; every byte whose value matters at the
//   start of a block lies inside it.
// - An arena never frees single allocations; `used = 0` empties it. Each
//   allocation starts on a 16-byte address boundary (zstd keeps pointers and
//   64-bit counters in what it gets, and arena data begins 12 bytes into the
//   state), so `used` may grow by up to 15 padding bytes per allocation.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kArenaDataSize = 4194304;  // 4 MiB
constexpr uint32_t kArenaAlign = 16;

struct StateArena {
    void* context;  // the zstd context living in `data`
    uint32_t used;  // bytes handed out so far (padding included); the extent
    uint8_t data[kArenaDataSize];
};
static_assert(offsetof(StateArena, context) == 0, "StateArena layout");
static_assert(offsetof(StateArena, used) == 8, "StateArena layout");
static_assert(offsetof(StateArena, data) == 12, "StateArena layout");

// Bump allocation from the data that directly follows *used, of capacity
// bytes. Returns null and leaves *used unchanged when it does not fit.
void* bump_alloc(uint32_t* used, uint64_t capacity, size_t size);

// zstd custom-memory hooks; opaque is the address of an arena's `used`,
// whose 4 MiB of data follow it directly.
void* arena_alloc(void* opaque, size_t size);
void arena_free(void* opaque, void* address);

// Restore length of a StateArena: its header and the used data.
inline uint64_t arena_restore_length(const StateArena* a)
{
    return offsetof(StateArena, data) + uint64_t{a->used};
}

inline uint64_t snapshot_distance(uint64_t state_size)
{
    return (state_size + 4095) & ~uint64_t{4095};
}

// Copies the whole working copy (state_size bytes) over the snapshot.
void state_snapshot(uint8_t* codec_memory, uint64_t state_size);

// Copies the first restore_length bytes of the snapshot over the working copy.
void state_restore(uint8_t* codec_memory, uint64_t state_size, uint64_t restore_length);
