// zstdmin and zstdmindict: the least frame zstd writes, for a store that
// keeps its records' lengths itself: ZSTD_f_zstd1_magicless (no magic
// number), no content size, no checksum and no dictionary ID, so that a
// frame is its two header bytes and its blocks. Contexts and the prepared
// dictionary are kept as zstdframe and zstdframedict keep them
// (zstd_frame_state.h), the frame parameters set once per build; frames are
// coded with ZSTD_compress2, which keeps them (ZSTD_compressCCtx would reset
// them), the dictionary referenced once (ZSTD_CCtx_refCDict), and decoded by
// a context set to the magicless format.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "driver/descriptor.h"
#include "peers/peer_arena.h"
#include "peers/zstd_frame_state.h"
#include "zstd_codecs/dictionary.h"

namespace {

bool set(ZSTD_CCtx* c, ZSTD_cParameter p, int value)
{
    return !ZSTD_isError(ZSTD_CCtx_setParameter(c, p, value));
}

bool build_encoder(uint8_t* state, const CodecRun& run, ZstdFrameDictionary dict, const char* peer)
{
    if (!zstd_frame_build_encoder(state, run, dict, peer))
        return false;
    PeerArena* a = as_peer_arena(state);
    auto* c = static_cast<ZSTD_CCtx*>(a->handle);
    // With a dictionary its prepared parameters (the level's, for the
    // longest block) take the place of the level's for each frame.
    return set(c, ZSTD_c_format, ZSTD_f_zstd1_magicless) && set(c, ZSTD_c_contentSizeFlag, 0) &&
           set(c, ZSTD_c_checksumFlag, 0) && set(c, ZSTD_c_dictIDFlag, 0) &&
           set(c, ZSTD_c_compressionLevel, run.level) &&
           (a->extra == nullptr || !ZSTD_isError(ZSTD_CCtx_refCDict(c, static_cast<const ZSTD_CDict*>(a->extra))));
}

bool build_decoder(uint8_t* state, const CodecRun& run, ZstdFrameDictionary dict)
{
    if (!zstd_frame_build_decoder(state, run, dict))
        return false;
    auto* d = static_cast<ZSTD_DCtx*>(as_peer_arena(state)->handle);
    return !ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_format, ZSTD_f_zstd1_magicless));
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    auto* cctx = static_cast<ZSTD_CCtx*>(as_peer_arena(state)->handle);
    return zstd_frame_body(state, body, ZSTD_compress2(cctx, body + 1, peer_payload_room(room), src, n), n);
}

// The two hook sets differ only in their dictionary.
bool encoder_plain(uint8_t* state, const CodecRun& run)
{
    return build_encoder(state, run, kNoZstdFrameDictionary, "zstdmin");
}
bool decoder_plain(uint8_t* state, const CodecRun& run)
{
    return build_decoder(state, run, kNoZstdFrameDictionary);
}
bool encoder_dict(uint8_t* state, const CodecRun& run)
{
    return build_encoder(state, run, zstd_frame_chosen_dictionary(), "zstdmindict");
}
bool decoder_dict(uint8_t* state, const CodecRun& run)
{
    return build_decoder(state, run, zstd_frame_chosen_dictionary());
}

const CodecHooks kZstdMinHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = zstd_frame_refuse_plain,
    .state_size = zstd_frame_size_plain,
    .build_encoder = encoder_plain,
    .build_decoder = decoder_plain,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = zstd_frame_decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

const CodecHooks kZstdMinDictHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = zstd_frame_refuse_dict,
    .state_size = zstd_frame_size_dict,
    .build_encoder = encoder_dict,
    .build_decoder = decoder_dict,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = zstd_frame_decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

}  // namespace

// The context resets itself for every frame and keeps its parameters.
extern const Descriptor kZstdMinDescriptor;
const Descriptor kZstdMinDescriptor = {
    .name = "zstdmin",
    .hooks = &kZstdMinHooks,
    .summary = "zstd frames at their least (no magic number, content size, checksum or\n      dictionary ID) from a reused "
               "context: zstd's levels",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,
    .levels = {.min = ZSTD_minCLevel(), .max = ZSTD_maxCLevel(), .usual = ZSTD_CLEVEL_DEFAULT,
               .used = zstd_level_used, .meaning = kZstdFrameLevelMeaning},
    .library = kZstdLibrary,
    .sweep_levels = {.values = {3}, .count = 1},
    .train_levels = {.values = {3}, .count = 1},  // beside zstdmindict
};

extern const Descriptor kZstdMinDictDescriptor;
const Descriptor kZstdMinDictDescriptor = {
    .name = "zstdmindict",
    .hooks = &kZstdMinDictHooks,
    .summary = "the same with zstddict's dictionary, prepared once: blocktally's\n"
               "      built-in one, or the zstd dictionary in the file that BLOCKTALLY_DICTIONARY names",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,
    .levels = {.min = ZSTD_minCLevel(), .max = ZSTD_maxCLevel(), .usual = ZSTD_CLEVEL_DEFAULT,
               .used = zstd_level_used, .meaning = kZstdFrameLevelMeaning},
    .dictionary_bytes = kBuiltinDictionarySize,
    .library = kZstdLibrary,
    .partner = "zstdmin",
    .train_levels = {.values = {3}, .count = 1},
    .dictionary_max_bytes = kDictionaryFileMax,
};
