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

// The block size first, as for zstd; then the dictionary, which a run names
// before its report lines.
const char* refuse(const CodecRun& run)
{
    if (const char* why = zstd_refuse(run))
        return why;
    return zstd_choose_dictionary();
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
    BodyForm::kMethodByte, refuse, zstd_state_size, build_encoder, build_decoder, zstd_restore_length,
    zstd_encode, zstd_decode,
    zstd_restore_length,  // the arena's use
};

extern const Descriptor kZstdDictDescriptor;
const Descriptor kZstdDictDescriptor = {
    "zstddict", &kZstdDictHooks, "same, but uses a prebuilt zstd --train dictionary",
    ResetRule::kRestore, ResetWork::kFrame,
    {0, kCommandLineLevelMax, 3, zstd_level_used, kZstdLevelMeaning},
    {0, 24},  // a little past zstd's top level, which it clamps to
    {1, 128, true},
    kBuiltinDictionarySize,
    {"zstd", zstd_library_version, VersionSource::kRunTime},
    nullptr,
    "zstd",
    {{1, 3, 9, 19}, 4},  // sweep levels
    {{1, 3, 9, 19}, 4},  // train levels
    kDictionaryFileMax,
};
