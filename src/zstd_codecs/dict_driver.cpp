#include "zstd_codecs/dict_driver.h"

#include <cstdio>

#include "base/progress.h"
#include "driver/descriptor.h"
#include "driver/state_arena.h"
#include "zstd_codecs/dictionary.h"
#include "zstd_codecs/zstd_blocks.h"
#include "zstd_codecs/zstd_driver.h"

namespace {

StateArena* as_arena(uint8_t* p)
{
    return reinterpret_cast<StateArena*>(p);
}

ZstdDictionary dictionary()
{
    return zstd_dictionary();
}

// The dictionary, which a run names before its report lines.
const char* refuse(const CodecRun& run)
{
    return zstd_choose_dictionary(run.dictionary);
}

// Loading a large dictionary of the user's into the tables can take long:
// the phase's build says so on a terminal (a rebuild before a block, inside
// the timed passes, does not).
bool build_encoder(uint8_t* state, const CodecRun& run)
{
    StateArena* a = as_arena(state);
    if (!run.repeat_build) {
        char what[96];
        std::snprintf(what, sizeof what, "zstddict: loading the dictionary (%zu bytes)", dictionary().size);
        slow_step_begin(what);
    }
    const bool built = zstd_build_cctx(&a->context, &a->used, run.level, run.block_size, ZstdLogs::kFromBlockSize,
                                       dictionary());
    if (!run.repeat_build)
        slow_step_end();
    return built;
}

bool build_decoder(uint8_t* state, const CodecRun&)
{
    StateArena* a = as_arena(state);
    return zstd_build_dctx(&a->context, &a->used, dictionary());
}

}  // namespace

const CodecHooks kZstdDictHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = refuse,
    .state_size = zstd_state_size,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = zstd_restore_length,
    .encode = zstd_encode,
    .decode = zstd_decode,
    .used_bytes = zstd_restore_length,  // the arena's use
};

extern const Descriptor kZstdDictDescriptor;
const Descriptor kZstdDictDescriptor = {
    .name = "zstddict",
    .hooks = &kZstdDictHooks,
    .summary = "same, but uses a prebuilt zstd --train dictionary",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kFrame,
    .levels = kZstdLevels,
    .fuzz = kZstdFuzzLevels,
    // What one ZSTD_compressBlock call takes.
    .blocks = {.min_kib = 1, .max_kib = kZstdBlockMax / 1024, .powers_of_two = true},
    .dictionary_bytes = kBuiltinDictionarySize,
    .library = kZstdLibrary,
    .partner = "zstd",
    .sweep_levels = kZstdSweepLevels,
    .train_levels = kZstdSweepLevels,
    .dictionary_max_bytes = kDictionaryFileMax,
};
