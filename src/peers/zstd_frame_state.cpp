/*
 * Sizes, builds and runs zstd contexts that live wholly in a peer's arena. The refuse and
 * state_size functions and both builders take their figure from zstd_frame_capacity, so the
 * estimates behind it and the sizes the builders ask for must stay in step. A build leaves the
 * context in the arena's handle and a prepared dictionary in its extra; zstd_frame_decode picks
 * its call by whether extra is null.
 */
#include "peers/zstd_frame_state.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdio>

#include "base/progress.h"
#include "peers/peer_arena.h"
#include "zstd_codecs/dictionary.h"

namespace {

// With a dictionary, the parameters of every frame are the prepared
// dictionary's, chosen for the longest block of the run. Without one, each
// frame's are chosen for its block's own length. Either way a context sized
// for the longest block serves every shorter one.
ZSTD_compressionParameters params(const CodecRun& run, ZstdFrameDictionary dict)
{
    return ZSTD_getCParams(run.level, longest_block(run), dict.size);
}

uint64_t encoder_bytes(const CodecRun& run, ZstdFrameDictionary dict)
{
    const ZSTD_compressionParameters cp = params(run, dict);
    // Each object gets 64 bytes beyond zstd's estimate. By reference, the dictionary's estimate
    // leaves out its content, which stays where dict.data points.
    uint64_t bytes = ZSTD_estimateCCtxSize_usingCParams(cp) + 64;
    if (dict.data != nullptr)
        bytes += ZSTD_estimateCDictSize_advanced(dict.size, cp, ZSTD_dlm_byRef) + 64;
    return bytes;
}

// Takes no run: a frame is decoded in one call straight into the output, so no window buffer is
// counted, whatever the level.
uint64_t decoder_bytes(ZstdFrameDictionary dict)
{
    uint64_t bytes = ZSTD_estimateDCtxSize() + 64;
    if (dict.data != nullptr)
        bytes += ZSTD_estimateDDictSize(dict.size, ZSTD_dlm_byRef) + 64;
    return bytes;
}

// A static object of `size` bytes in the arena: its workspace, or null.
void* workspace(PeerArena* a, uint64_t size)
{
    return peer_alloc(a, static_cast<size_t>(size));
}

}  // namespace

ZstdFrameDictionary zstd_frame_chosen_dictionary()
{
    const ZstdDictionary d = zstd_dictionary();
    return ZstdFrameDictionary{d.data, d.size};
}

uint64_t zstd_frame_capacity(const CodecRun& run, ZstdFrameDictionary dict)
{
    const uint64_t enc = encoder_bytes(run, dict), dec = decoder_bytes(dict);
    // One figure for both directions, so a state sized by it can hold either: needs of 900 and 160
    // KiB give 900.
    return enc > dec ? enc : dec;
}

namespace {

const char* refuse(const CodecRun& run, ZstdFrameDictionary dict)
{
    // A need of exactly kPeerArenaMax is still accepted.
    if (zstd_frame_capacity(run, dict) > kPeerArenaMax)
        return peer_memory_refusal(zstd_frame_capacity(run, dict));
    return nullptr;
}

}  // namespace

const char* zstd_frame_refuse_plain(const CodecRun& run)
{
    return refuse(run, kNoZstdFrameDictionary);
}

uint64_t zstd_frame_size_plain(const CodecRun& run)
{
    return peer_state_size(zstd_frame_capacity(run, kNoZstdFrameDictionary));
}

const char* zstd_frame_refuse_dict(const CodecRun& run)
{
    // Comes before the capacity is computed, because the dictionary's size enters into it.
    if (const char* why = zstd_choose_dictionary(run.dictionary))
        return why;
    return refuse(run, zstd_frame_chosen_dictionary());
}

uint64_t zstd_frame_size_dict(const CodecRun& run)
{
    // Does not choose a dictionary itself; zstd_choose_dictionary must have run first, as the size
    // depends on its result.
    return peer_state_size(zstd_frame_capacity(run, zstd_frame_chosen_dictionary()));
}

bool zstd_frame_build_encoder(uint8_t* state, const CodecRun& run, ZstdFrameDictionary dict, const char* peer)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, zstd_frame_capacity(run, dict));
    // The same parameters as in encoder_bytes; different ones could ask for more than the arena
    // was sized for.
    const ZSTD_compressionParameters cp = params(run, dict);
    const size_t cctx_size = ZSTD_estimateCCtxSize_usingCParams(cp);
    void* cctx_space = workspace(a, cctx_size);
    // ZSTD_initStaticCCtx gives null for a workspace that is too small or misaligned. The context
    // lies inside the workspace, so it is not freed on its own.
    if (cctx_space == nullptr || (a->handle = ZSTD_initStaticCCtx(cctx_space, cctx_size)) == nullptr)
        return false;
    if (dict.data == nullptr)
        return true;
    const size_t cdict_size = ZSTD_estimateCDictSize_advanced(dict.size, cp, ZSTD_dlm_byRef);
    void* cdict_space = workspace(a, cdict_size);
    if (cdict_space == nullptr)
        return false;
    // Preparing a large dictionary of the user's can take long; on a
    // terminal the run says so.
    char what[112];
    // A longer line is cut to 111 characters and the terminator.
    std::snprintf(what, sizeof what, "%s: preparing the dictionary (%zu bytes) for level %d", peer, dict.size,
                  static_cast<int>(run.level));
    slow_step_begin(what);
    // The prepared dictionary refers to dict.data instead of copying it, so those bytes must stay
    // in place and unchanged while the state is in use.
    a->extra = const_cast<ZSTD_CDict*>(
        ZSTD_initStaticCDict(cdict_space, cdict_size, dict.data, dict.size, ZSTD_dlm_byRef, ZSTD_dct_auto, cp));
    slow_step_end();
    // Tested only after slow_step_end, so the step is closed on failure as well.
    return a->extra != nullptr;
}

bool zstd_frame_build_decoder(uint8_t* state, const CodecRun& run, ZstdFrameDictionary dict)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, zstd_frame_capacity(run, dict));
    const size_t dctx_size = ZSTD_estimateDCtxSize();
    void* dctx_space = workspace(a, dctx_size);
    if (dctx_space == nullptr || (a->handle = ZSTD_initStaticDCtx(dctx_space, dctx_size)) == nullptr)
        return false;
    if (dict.data == nullptr)
        return true;
    const size_t ddict_size = ZSTD_estimateDDictSize(dict.size, ZSTD_dlm_byRef);
    void* ddict_space = workspace(a, ddict_size);
    a->extra = ddict_space == nullptr ? nullptr
                                      : const_cast<ZSTD_DDict*>(ZSTD_initStaticDDict(
                                            ddict_space, ddict_size, dict.data, dict.size, ZSTD_dlm_byRef,
                                            ZSTD_dct_auto));
    // A null extra would be read by zstd_frame_decode as no dictionary, so a failed preparation
    // has to fail the build.
    return a->extra != nullptr;
}

uint32_t zstd_frame_body(uint8_t* state, uint8_t* body, size_t p, uint32_t n)
{
    if (ZSTD_isError(p))
        return ZSTD_getErrorCode(p) == ZSTD_error_dstSize_tooSmall ? 0 : peer_encoder_failed("zstd", as_peer_arena(state));
    // The caller has already had the frame written from body + 1; only the method byte in front of
    // it is missing.
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t zstd_frame_decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out,
                           uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    PeerArena* a = as_peer_arena(state);
    auto* dctx = static_cast<ZSTD_DCtx*>(a->handle);
    // The method byte is skipped: a body of 100 bytes holds a frame of 99. A frame that decodes to
    // more than room bytes comes back as an error, and so as kPeerFailed.
    const size_t r = a->extra == nullptr ? ZSTD_decompressDCtx(dctx, out, room, body + 1, len - 1)
                                         : ZSTD_decompress_usingDDict(dctx, out, room, body + 1, len - 1,
                                                                      static_cast<const ZSTD_DDict*>(a->extra));
    return ZSTD_isError(r) ? kPeerFailed : static_cast<uint32_t>(r);
}
