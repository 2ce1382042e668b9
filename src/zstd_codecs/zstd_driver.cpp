/*
 * Fits the zstd block functions to the codec hooks and describes the codec to the driver. The
 * state bytes are read as one StateArena: a build leaves the context's address in it, and encode
 * and decode fetch it from there, so a build has to come first. A method byte heads each coded
 * body; encode writes it and decode reads it to choose between decoding and copying.
 */
#include "zstd_codecs/zstd_driver.h"

#include "driver/descriptor.h"
#include "driver/state_arena.h"

#ifdef BLOCKTALLY_ZSTD_BLOCK_PARAMS
const ZstdLogs kZstdBuildLogs = ZstdLogs::kFromBlockSize;
#else
const ZstdLogs kZstdBuildLogs = ZstdLogs::kLibrary;
#endif

namespace {

StateArena* as_arena(uint8_t* p)
{
    // The state bytes must be aligned and laid out as a StateArena, since nothing is converted
    // here.
    return reinterpret_cast<StateArena*>(p);
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    StateArena* a = as_arena(state);
    return zstd_build_cctx(&a->context, &a->used, run.level, run.block_size, kZstdBuildLogs, {nullptr, 0});
}

// The run is ignored: neither level nor block size is needed to decode.
bool build_decoder(uint8_t* state, const CodecRun&)
{
    StateArena* a = as_arena(state);
    return zstd_build_dctx(&a->context, &a->used, {nullptr, 0});
}

}  // namespace

uint64_t zstd_state_size(const CodecRun&)
{
    return sizeof(StateArena);
}

uint64_t zstd_restore_length(const uint8_t* snapshot)
{
    return arena_restore_length(reinterpret_cast<const StateArena*>(snapshot));
}

uint32_t zstd_encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body,
                     uint32_t room)
{
    // Written before the outcome is known; a return of 0 voids it. With room 100 zstd may use 99
    // bytes, and a 40-byte block returns 41.
    body[0] = kZstdMethodBlock;
    const uint32_t p = zstd_encode_block(as_arena(state)->context, body + 1, room - 1, src, n);
    return p == 0 ? 0 : p + 1;
}

uint32_t zstd_decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out,
                     uint32_t room)
{
    void* dctx = as_arena(state)->context;
    zstd_reset_dctx(dctx);
    // Any method but 1 counts as stored and leaves the copying to the caller.
    if (body[0] != kZstdMethodBlock)
        return kCopyPayload;
    return zstd_decode_block(dctx, out, room, body + 1, len - 1);
}

const CodecHooks kZstdHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = zstd_state_size,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = zstd_restore_length,
    .encode = zstd_encode,
    .decode = zstd_decode,
    .used_bytes = zstd_restore_length,  // the arena's use: the same at every build
};

extern const Descriptor kZstdDescriptor;
// The largest block is 131072 / 1024 = 128 KiB. With powers of two floor_log2 is exact, so the
// size hint equals the block size: 8 KiB gives t = 13 and h = 8192.
const Descriptor kZstdDescriptor = {
    .name = "zstd",
    .hooks = &kZstdHooks,
    .summary = "supports level 1-22",
    .reset = ResetRule::kRebuild,
    .reset_work = ResetWork::kFrame,
    .levels = kZstdLevels,
    .fuzz = kZstdFuzzLevels,
    // What one ZSTD_compressBlock call takes.
    .blocks = {.min_kib = 1, .max_kib = kZstdBlockMax / 1024, .powers_of_two = true},
    .library = kZstdLibrary,
    .sweep_levels = kZstdSweepLevels,
    .train_levels = kZstdSweepLevels,  // where dictionaries are trained: beside zstddict
};
