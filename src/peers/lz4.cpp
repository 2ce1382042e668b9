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

const char* refuse_fast(const CodecRun& run)
{
    if (run.level < 1 || run.level > kLz4AccelerationMax)
        return peer_level_refusal(1, kLz4AccelerationMax, kLz4AccelerationMeaning);
    return nullptr;
}

const char* refuse_hc(const CodecRun& run)
{
    if (run.level < 1 || run.level > LZ4HC_CLEVEL_MAX)
        return peer_level_refusal(1, LZ4HC_CLEVEL_MAX, "lz4hc's levels: 9 = default, 10 to 12 optimal parsing");
    return nullptr;
}

// The state with room for its alignment.
uint64_t size_fast(const CodecRun&)
{
    return peer_state_size(static_cast<uint64_t>(LZ4_sizeofState()) + 64);
}

uint64_t size_hc(const CodecRun&)
{
    return peer_state_size(static_cast<uint64_t>(LZ4_sizeofStateHC()) + 64);
}

bool build_state(uint8_t* state, uint64_t capacity, int size)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity);
    a->handle = peer_alloc(a, static_cast<size_t>(size));
    return a->handle != nullptr;
}

bool build_fast(uint8_t* state, const CodecRun& run)
{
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
    BodyForm::kMethodByte, refuse_fast, size_fast, build_fast, peer_build_no_state, peer_restore_nothing, encode_fast,
    decode, peer_used_bytes, peer_outside_bytes,
};

extern const Descriptor kLz4Descriptor;
const Descriptor kLz4Descriptor = {
    "lz4", &kLz4Hooks, "LZ4: the acceleration, 1 = default, higher is faster and larger",
    ResetRule::kRestore, ResetWork::kInsideCoding,  // each *_extState call resets the state
    {1, kLz4AccelerationMax, 1, nullptr, kLz4AccelerationMeaning},
    kNoFuzzTargets,
    kAnyBlockSize,
    kNoDictionary,
    {"lz4", LZ4_versionString, VersionSource::kRunTime},
    nullptr,
    nullptr,
    {{1}, 1},  // sweep levels
    {{1}, 1},  // train levels: beside lz4dict
};

const CodecHooks kLz4hcHooks = {
    BodyForm::kMethodByte, refuse_hc, size_hc, build_hc, peer_build_no_state, peer_restore_nothing, encode_hc,
    decode, peer_used_bytes, peer_outside_bytes,
};

extern const Descriptor kLz4hcDescriptor;
const Descriptor kLz4hcDescriptor = {
    "lz4hc", &kLz4hcHooks, "LZ4 HC: 9 = default, 10-12 optimal parsing",
    ResetRule::kRestore, ResetWork::kInsideCoding,
    {1, LZ4HC_CLEVEL_MAX, LZ4HC_CLEVEL_DEFAULT, nullptr, "lz4hc's levels: 9 = default, 10 to 12 optimal parsing"},
    kNoFuzzTargets,
    kAnyBlockSize,
    kNoDictionary,
    {"lz4", LZ4_versionString, VersionSource::kRunTime},
};
