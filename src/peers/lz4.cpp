// lz4 and lz4hc: the LZ4 block format, one block per record. The
// compressors work in a state that lies in the arena: lz4's (LZ4_sizeofState)
// is reset by every LZ4_compress_fast_extState call; lz4hc's is a stream
// (LZ4_initStreamHC once per phase) that LZ4_resetStreamHC_fast starts anew
// before every block, which gives the bytes of LZ4_compress_HC_extStateHC
// without clearing its 256 KiB of tables each time. (lz4's own fast reset
// gave larger records and no speed.) The decoder needs no state at all.
#include <lz4.h>
#include <lz4hc.h>

#include "peers/lz4_block.h"
#include "peers/peer_arena.h"
#include "peers/peers.h"

namespace {



// The state with room for its alignment.
uint64_t size_fast(const CodecRun&)
{
    return peer_state_size(static_cast<uint64_t>(LZ4_sizeofState()) + 64);
}

uint64_t size_hc(const CodecRun&)
{
    return peer_state_size(static_cast<uint64_t>(LZ4_sizeofStateHC()) + 64);
}

// Takes the whole compressor state as one arena allocation, which must come after the emptying
// because that sets the capacity. The bytes are left unset; a null handle means the state did not
// fit and the build fails.
bool build_state(uint8_t* state, uint64_t capacity, int size)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity);
    a->handle = peer_alloc(a, static_cast<size_t>(size));
    return a->handle != nullptr;
}

bool build_fast(uint8_t* state, const CodecRun& run)
{
    // size_fast counts the PeerArena header, but an arena's capacity is only the bytes after it,
    // so the header comes off again: a state of S bytes gets a capacity of S + 64.
    return build_state(state, size_fast(run) - sizeof(PeerArena), LZ4_sizeofState());
}

bool build_hc(uint8_t* state, const CodecRun& run)
{
    if (!build_state(state, size_hc(run) - sizeof(PeerArena), LZ4_sizeofStateHC()))
        return false;
    PeerArena* a = as_peer_arena(state);
    a->handle = LZ4_initStreamHC(a->handle, sizeof(LZ4_streamHC_t));
    return a->handle != nullptr;
}

uint32_t encode_fast(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body,
                     uint32_t room)
{
    const int p = LZ4_compress_fast_extState(as_peer_arena(state)->handle, reinterpret_cast<const char*>(src),
                                             reinterpret_cast<char*>(body + 1), static_cast<int>(n),
                                             static_cast<int>(peer_payload_room(room)), run.level);
    return lz4_block_body(body, p, n);
}

uint32_t encode_hc(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body,
                   uint32_t room)
{
    auto* stream = static_cast<LZ4_streamHC_t*>(as_peer_arena(state)->handle);
    LZ4_resetStreamHC_fast(stream, run.level);
    const int p = LZ4_compress_HC_continue(stream, reinterpret_cast<const char*>(src),
                                           reinterpret_cast<char*>(body + 1), static_cast<int>(n),
                                           static_cast<int>(peer_payload_room(room)));
    if (p <= 0)  // lz4hc.h: after a failure the stream must be initialised again.
        LZ4_initStreamHC(stream, sizeof(LZ4_streamHC_t));
    return lz4_block_body(body, p, n);
}

uint32_t decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    return lz4_block_decode(body, len, out, room);
}

}  // namespace

const CodecHooks kLz4Hooks = {
    .form = BodyForm::kMethodByte,
    .state_size = size_fast,
    .build_encoder = build_fast,
    .build_decoder = peer_build_no_state,
    .restore_length = peer_restore_nothing,
    .encode = encode_fast,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

extern const Descriptor kLz4Descriptor;
const Descriptor kLz4Descriptor = {
    .name = "lz4",
    .hooks = &kLz4Hooks,
    .summary = "LZ4: the acceleration, 1 = default, higher is faster and larger",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // each *_extState call resets the state
    .levels = {.min = 1, .max = kLz4AccelerationMax, .usual = 1, .meaning = kLz4AccelerationMeaning},
    .library = {.name = "lz4", .version = LZ4_versionString, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {1}, .count = 1},
    .train_levels = {.values = {1}, .count = 1},  // beside lz4dict
};

const CodecHooks kLz4hcHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = size_hc,
    .build_encoder = build_hc,
    .build_decoder = peer_build_no_state,
    .restore_length = peer_restore_nothing,
    .encode = encode_hc,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

extern const Descriptor kLz4hcDescriptor;
const Descriptor kLz4hcDescriptor = {
    .name = "lz4hc",
    .hooks = &kLz4hcHooks,
    .summary = "LZ4 HC: 9 = default, 10-12 optimal parsing",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,
    .levels = {.min = 1, .max = LZ4HC_CLEVEL_MAX, .usual = LZ4HC_CLEVEL_DEFAULT,
               .meaning = "lz4hc's levels: 9 = default, 10 to 12 optimal parsing"},
    .library = {.name = "lz4", .version = LZ4_versionString, .source = VersionSource::kRunTime},
};
