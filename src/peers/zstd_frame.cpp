// zstdframe and zstdframedict: zstd as most programs call it, a whole frame
// per block from one reused context (ZSTD_compressCCtx, or
// ZSTD_compress_usingCDict with the dictionary prepared once per phase: the
// built-in one, or BLOCKTALLY_DICTIONARY's as for zstddict), decoded with ZSTD_decompressDCtx / ZSTD_decompress_usingDDict.
// Frames carry zstd's default header (content size, no checksum; the
// dictionary's ID with a dictionary), which is what such programs store.
// Their states: zstd_frame_state.h.
#include <zstd.h>

#include "peers/peer_arena.h"
#include "peers/peers.h"
#include "peers/zstd_frame_state.h"
#include "zstd_codecs/dictionary.h"

namespace {

uint32_t encode(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    auto* cctx = static_cast<ZSTD_CCtx*>(a->handle);
    const size_t p = a->extra == nullptr
                         ? ZSTD_compressCCtx(cctx, body + 1, peer_payload_room(room), src, n, run.level)
                         : ZSTD_compress_usingCDict(cctx, body + 1, peer_payload_room(room), src, n,
                                                    static_cast<const ZSTD_CDict*>(a->extra));
    return zstd_frame_body(state, body, p, n);
}

// The two hook sets differ only in their dictionary.
bool encoder_plain(uint8_t* state, const CodecRun& run)
{
    return zstd_frame_build_encoder(state, run, kNoZstdFrameDictionary, "zstdframe");
}
bool decoder_plain(uint8_t* state, const CodecRun& run)
{
    return zstd_frame_build_decoder(state, run, kNoZstdFrameDictionary);
}
bool encoder_dict(uint8_t* state, const CodecRun& run)
{
    return zstd_frame_build_encoder(state, run, zstd_frame_chosen_dictionary(), "zstdframedict");
}
bool decoder_dict(uint8_t* state, const CodecRun& run)
{
    return zstd_frame_build_decoder(state, run, zstd_frame_chosen_dictionary());
}

}  // namespace

const CodecHooks kZstdFrameHooks = {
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

// The context resets itself for every frame; levels from the library.
extern const Descriptor kZstdFrameDescriptor;
const Descriptor kZstdFrameDescriptor = {
    .name = "zstdframe",
    .hooks = &kZstdFrameHooks,
    .summary = "zstd, a frame per block from a reused context: zstd's levels,\n      0 = its default (3), negative = its fast levels",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,
    .levels = {.min = ZSTD_minCLevel(), .max = ZSTD_maxCLevel(), .usual = ZSTD_CLEVEL_DEFAULT,
               .used = zstd_level_used, .meaning = kZstdFrameLevelMeaning},
    .library = kZstdLibrary,
    .sweep_levels = {.values = {1, 3, 19}, .count = 3},
    .train_levels = {.values = {1, 3, 9, 19}, .count = 4},  // beside zstdframedict
};

const CodecHooks kZstdFrameDictHooks = {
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

extern const Descriptor kZstdFrameDictDescriptor;
const Descriptor kZstdFrameDictDescriptor = {
    .name = "zstdframedict",
    .hooks = &kZstdFrameDictHooks,
    .summary = "the same with zstddict's dictionary, prepared once: blocktally's\n"
               "      built-in one, or the zstd dictionary in the file that BLOCKTALLY_DICTIONARY names",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,
    .levels = {.min = ZSTD_minCLevel(), .max = ZSTD_maxCLevel(), .usual = ZSTD_CLEVEL_DEFAULT,
               .used = zstd_level_used, .meaning = kZstdFrameLevelMeaning},
    .dictionary_bytes = kBuiltinDictionarySize,
    .library = kZstdLibrary,
    .partner = "zstdframe",
    .train_levels = {.values = {1, 3, 9, 19}, .count = 4},
    .dictionary_max_bytes = kDictionaryFileMax,
};
