// The state every peer keeps in codec memory: a PeerArena header, then
// `capacity` bytes that the peer's library gets its memory from.
//
// Invariants:
// - Everything a peer's library allocates comes from its arena, through the
//   library's own allocator hooks (zlib, bzip2, liblzma, brotli, libdeflate)
//   or as a static workspace (lz4, zstd). Snappy takes no allocator; it is the
//   one peer whose library allocates on the heap.
// - One peer state is alive at a time (the frame's codec memory holds one);
//   the overflow serves whichever arena was emptied last.
// - An arena never frees single allocations; peer_arena_empty empties it.
//   Peers whose library must be set up for every block are rebuilt before it
//   (the arena emptied, everything allocated anew at the same addresses);
//   the others reset themselves inside their record steps. Either way nothing
//   is restored from the snapshot (peer_restore_nothing).
// - What a library asks for beyond its arena (a bound measured on some data
//   is no bound for all: brotli's encoder, which ends the process when an
//   allocation fails, takes several times its usual memory on some blocks)
//   comes from the overflow: one region reserved once per process, as large
//   as the machine's memory and touched only where it is used, handed out
//   from its start again after every peer_arena_empty, like the arena. It
//   lies outside codec memory, which no peer restores anyway. Its peak is
//   kept, and peer_report_overflow says so after the run.
// - Only when the overflow cannot be had either does an allocation return
//   null and mark the arena exhausted; the library then reports a memory
//   error and the peer fails the block loudly instead of storing it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/codec_hooks.h"

struct PeerArena {
    void* handle;        // the library's object for this phase (stream, state, context)
    void* extra;         // a second object (a prepared dictionary), or null
    uint64_t capacity;   // data bytes after the header
    uint32_t exhausted;  // an allocation failed since the arena was emptied
    uint32_t used;       // bytes handed out (padding included); data follows directly
};
static_assert(offsetof(PeerArena, used) + sizeof(uint32_t) == sizeof(PeerArena),
              "arena data directly follows used");
static_assert(sizeof(PeerArena) % 8 == 0, "arena data starts 8-aligned");

// A peer's capacity for a run, worked out once: rebuilt peers need it
// before every block, and some libraries must be asked (or dry-run) for it.
struct CapacityMemo {
    int32_t level = INT32_MIN;
    uint32_t block_size = 0;
    uint64_t input_length = 0;
    uint64_t value = 0;

    template <class Work>
    uint64_t get(const CodecRun& run, Work work)
    {
        if (run.level != level || run.block_size != block_size || run.input_length != input_length) {
            value = work(run);
            level = run.level;
            block_size = run.block_size;
            input_length = run.input_length;
        }
        return value;
    }
};

// The longest block the run can have (at least 1): memory that grows with
// the bytes coded needs no more. Without the input's length (a caller
// outside the frame) it is the block size.
inline uint32_t longest_block(const CodecRun& run)
{
    if (run.input_length >= run.block_size)
        return run.block_size;
    return run.input_length == 0 ? 1 : static_cast<uint32_t>(run.input_length);
}

// Capacities stop below 4 GiB: `used` is 32-bit.
constexpr uint64_t kPeerArenaMax = 0xFFFFF000u;

inline PeerArena* as_peer_arena(uint8_t* state)
{
    return reinterpret_cast<PeerArena*>(state);
}

inline uint64_t peer_state_size(uint64_t capacity)
{
    return sizeof(PeerArena) + capacity;
}

// Empties the arena for a fresh build: no handle, nothing used.
void peer_arena_empty(PeerArena* a, uint64_t capacity);

// size bytes from the arena, else from the overflow, 16-byte aligned; null
// (and exhausted set) when neither has them.
void* peer_alloc(PeerArena* a, size_t size);

// The most that one build (and the blocks after it) took from the overflow
// this process, and the capacity of the arena it overflowed; 0 when no
// library ever needed it.
struct PeerOverflowUse {
    uint64_t peak;
    uint64_t arena_capacity;
};
PeerOverflowUse peer_overflow_use();

// Starts the count again, for a caller that makes several runs in one
// process.
void peer_overflow_forget();

// After a run of `peer`: one line on stderr when its library needed the
// overflow, nothing otherwise.
void peer_report_overflow(const char* peer);

// Record steps return this when the library failed (an encoder error, a
// record that does not decode): above any room, so the frame ends the pass.
constexpr uint32_t kPeerFailed = 0xFFFFFFFEu;
static_assert(kPeerFailed != kCopyPayload, "two different answers");

// The method byte of a peer's coded record; 0 is the frame's stored block.
constexpr uint8_t kPeerMethodCoded = 1;

// One line on stderr for a block the encoder could not code, then
// kPeerFailed. Says so when the arena ran out.
uint32_t peer_encoder_failed(const char* library, const PeerArena* a);

// What the record steps share: a coded payload of p bytes counts only when
// it is smaller than the block (else 0: the frame stores the block).
inline uint32_t peer_body_length(uint64_t p, uint32_t n)
{
    return p < n ? static_cast<uint32_t>(p) + 1 : 0;
}

// The payload room of a record body of `room` bytes: after the method byte.
inline uint32_t peer_payload_room(uint32_t room)
{
    return room - 1;
}

// A body's method byte: kPeerMethodCoded goes to the peer's decoder; stored
// is copied by the frame; anything else is a damaged record.
enum class PeerBody : uint32_t { kCoded, kStored, kDamaged };
inline PeerBody peer_body_kind(const uint8_t* body)
{
    return body[0] == kPeerMethodCoded ? PeerBody::kCoded
           : body[0] == kMethodStored  ? PeerBody::kStored
                                       : PeerBody::kDamaged;
}

// What the details say of a peer's memory: the arena's header and the most
// any build and its blocks took from it, and the most taken from the
// overflow.
uint64_t peer_used_bytes(const uint8_t* state);
uint64_t peer_outside_bytes();

// Restore length of every peer: nothing.
uint64_t peer_restore_nothing(const uint8_t* snapshot);

// The state_size and build hooks of a peer (or a direction) that keeps no
// state: an empty arena.
uint64_t peer_no_state_size(const CodecRun& run);
bool peer_build_no_state(uint8_t* state, const CodecRun& run);

// The refusal line of a run whose state would not fit in an arena.
const char* peer_memory_refusal(uint64_t capacity);
