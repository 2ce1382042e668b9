// zstdframe and zstdframedict: zstd as most programs call it, a whole frame
// per block from one reused context (ZSTD_compressCCtx, or
// ZSTD_compress_usingCDict with the dictionary prepared once per phase: the
// built-in one, or BLOCKTALLY_DICTIONARY's as for zstddict), decoded with ZSTD_decompressDCtx / ZSTD_decompress_usingDDict.
// Frames carry zstd's default header (content size, no checksum; the
// dictionary's ID with a dictionary), which is what such programs store.
//
// Contexts and dictionaries are zstd's static objects, laid out in the
// arena at the sizes zstd estimates for the block size and level: nothing
// is allocated after the build, and the context resets itself per frame.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdio>

#include "driver/progress.h"
#include "peers/peer_arena.h"
#include "peers/peers.h"
#include "zstd_codecs/dict_driver.h"
#include "zstd_codecs/dictionary.h"

namespace {

struct Dictionary {
    const void* data;
    size_t size;
};

Dictionary none()
{
    return Dictionary{nullptr, 0};
}

Dictionary chosen()
{
    const ZstdDictionary d = zstd_dictionary();
    return Dictionary{d.data, d.size};
}

// With a dictionary, the parameters of every frame are the prepared
// dictionary's, chosen for the longest block of the run. Without one,
// ZSTD_compressCCtx chooses them for each block's own length. Either way a
// context sized for the longest block serves every shorter one.
ZSTD_compressionParameters params(const CodecRun& run, Dictionary dict)
{
    return ZSTD_getCParams(run.level, longest_block(run), dict.size);
}

uint64_t encoder_bytes(const CodecRun& run, Dictionary dict)
{
    const ZSTD_compressionParameters cp = params(run, dict);
    uint64_t bytes = ZSTD_estimateCCtxSize_usingCParams(cp) + 64;
    if (dict.data != nullptr)
        bytes += ZSTD_estimateCDictSize_advanced(dict.size, cp, ZSTD_dlm_byRef) + 64;
    return bytes;
}

uint64_t decoder_bytes(Dictionary dict)
{
    uint64_t bytes = ZSTD_estimateDCtxSize() + 64;
    if (dict.data != nullptr)
        bytes += ZSTD_estimateDDictSize(dict.size, ZSTD_dlm_byRef) + 64;
    return bytes;
}

uint64_t capacity(const CodecRun& run, Dictionary dict)
{
    const uint64_t enc = encoder_bytes(run, dict), dec = decoder_bytes(dict);
    return enc > dec ? enc : dec;
}

const char* refuse(const CodecRun& run, Dictionary dict)
{
    if (run.level < ZSTD_minCLevel() || run.level > ZSTD_maxCLevel())
        return peer_level_refusal(ZSTD_minCLevel(), ZSTD_maxCLevel(),
                                  "zstd's levels: 0 = its default (3), below 0 its fast levels");
    if (capacity(run, dict) > kPeerArenaMax)
        return peer_memory_refusal(capacity(run, dict));
    return nullptr;
}

// A static object of `size` bytes in the arena: its workspace, or null.
void* workspace(PeerArena* a, uint64_t size)
{
    return peer_alloc(a, static_cast<size_t>(size));
}

bool build_encoder(uint8_t* state, const CodecRun& run, Dictionary dict)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run, dict));
    const ZSTD_compressionParameters cp = params(run, dict);
    const size_t cctx_size = ZSTD_estimateCCtxSize_usingCParams(cp);
    void* cctx_space = workspace(a, cctx_size);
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
    std::snprintf(what, sizeof what, "zstdframedict: preparing the dictionary (%zu bytes) for level %d", dict.size,
                  static_cast<int>(run.level));
    slow_step_begin(what);
    a->extra = const_cast<ZSTD_CDict*>(
        ZSTD_initStaticCDict(cdict_space, cdict_size, dict.data, dict.size, ZSTD_dlm_byRef, ZSTD_dct_auto, cp));
    slow_step_end();
    return a->extra != nullptr;
}

bool build_decoder(uint8_t* state, const CodecRun& run, Dictionary dict)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run, dict));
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
    return a->extra != nullptr;
}

uint32_t encode(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    auto* cctx = static_cast<ZSTD_CCtx*>(a->handle);
    const size_t p = a->extra == nullptr
                         ? ZSTD_compressCCtx(cctx, body + 1, peer_payload_room(room), src, n, run.level)
                         : ZSTD_compress_usingCDict(cctx, body + 1, peer_payload_room(room), src, n,
                                                    static_cast<const ZSTD_CDict*>(a->extra));
    if (ZSTD_isError(p))
        return ZSTD_getErrorCode(p) == ZSTD_error_dstSize_tooSmall ? 0 : peer_encoder_failed("zstd", a);
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    PeerArena* a = as_peer_arena(state);
    auto* dctx = static_cast<ZSTD_DCtx*>(a->handle);
    const size_t r = a->extra == nullptr ? ZSTD_decompressDCtx(dctx, out, room, body + 1, len - 1)
                                         : ZSTD_decompress_usingDDict(dctx, out, room, body + 1, len - 1,
                                                                      static_cast<const ZSTD_DDict*>(a->extra));
    return ZSTD_isError(r) ? kPeerFailed : static_cast<uint32_t>(r);
}

// The two hook sets differ only in their dictionary.
const char* refuse_plain(const CodecRun& run) { return refuse(run, none()); }
uint64_t size_plain(const CodecRun& run) { return peer_state_size(capacity(run, none())); }
bool encoder_plain(uint8_t* state, const CodecRun& run) { return build_encoder(state, run, none()); }
bool decoder_plain(uint8_t* state, const CodecRun& run) { return build_decoder(state, run, none()); }

const char* refuse_dict(const CodecRun& run)
{
    if (const char* why = zstd_choose_dictionary())
        return why;
    return refuse(run, chosen());
}
uint64_t size_dict(const CodecRun& run) { return peer_state_size(capacity(run, chosen())); }
bool encoder_dict(uint8_t* state, const CodecRun& run) { return build_encoder(state, run, chosen()); }
bool decoder_dict(uint8_t* state, const CodecRun& run) { return build_decoder(state, run, chosen()); }

}  // namespace

const CodecHooks kZstdFrameHooks = {
    BodyForm::kMethodByte, refuse_plain, size_plain, encoder_plain, decoder_plain, peer_restore_nothing, encode, decode,
    peer_used_bytes, peer_outside_bytes,
};

// The context resets itself for every frame; levels from the library.
extern const Descriptor kZstdFrameDescriptor;
const Descriptor kZstdFrameDescriptor = {
    "zstdframe", &kZstdFrameHooks,
    "zstd, a frame per block from a reused context: zstd's levels,\n      0 = its default (3), negative = its fast levels",
    ResetRule::kRestore, ResetWork::kInsideCoding,
    {ZSTD_minCLevel(), ZSTD_maxCLevel(), ZSTD_CLEVEL_DEFAULT, zstd_level_used,
     "zstd's levels: 0 = its default (3), below 0 its fast levels"},
    kNoFuzzTargets,
    kAnyBlockSize,
    kNoDictionary,
    {"zstd", zstd_library_version, VersionSource::kRunTime},
    nullptr,
    nullptr,
    {{1, 3, 19}, 3},     // sweep levels
    {{1, 3, 9, 19}, 4},  // train levels: beside zstdframedict
};

const CodecHooks kZstdFrameDictHooks = {
    BodyForm::kMethodByte, refuse_dict, size_dict, encoder_dict, decoder_dict, peer_restore_nothing, encode, decode,
    peer_used_bytes, peer_outside_bytes,
};

extern const Descriptor kZstdFrameDictDescriptor;
const Descriptor kZstdFrameDictDescriptor = {
    "zstdframedict", &kZstdFrameDictHooks,
    "the same with zstddict's dictionary, prepared once: blocktally's\n"
    "      built-in one, or the zstd dictionary in the file that BLOCKTALLY_DICTIONARY names",
    ResetRule::kRestore, ResetWork::kInsideCoding,
    {ZSTD_minCLevel(), ZSTD_maxCLevel(), ZSTD_CLEVEL_DEFAULT, zstd_level_used,
     "zstd's levels: 0 = its default (3), below 0 its fast levels"},
    kNoFuzzTargets,
    kAnyBlockSize,
    kBuiltinDictionarySize,
    {"zstd", zstd_library_version, VersionSource::kRunTime},
    nullptr,
    "zstdframe",
    kNoLevels,
    {{1, 3, 9, 19}, 4},  // train levels
    kDictionaryFileMax,
};
