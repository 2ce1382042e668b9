// deflatedict: zlib's raw deflate with a raw-content dictionary
// (raw_dictionary.h; at most deflate's 32 KiB window), levels as the
// deflate peer's. One stream per phase; every record starts with
// deflateReset and deflateSetDictionary (zlib has no cheaper way back to a
// stream with a dictionary: deflateCopy allocates a new state), and decodes
// after inflateReset and inflateSetDictionary, only with the same
// dictionary.
#include "driver/descriptor.h"
#include "peers/raw_dictionary.h"
#include "peers/zlib_stream.h"

namespace {

constexpr RawDictionaryLimit kLimit = {32 * 1024, "deflate's window"};

const char* refuse(const CodecRun& run)
{
    return raw_dictionary_choose(kLimit, run.dictionary);
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    const RawDictionary d = raw_dictionary();
    return zlib_deflate_body(state, src, n, body, room, d.data, d.size);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const RawDictionary d = raw_dictionary();
    return zlib_inflate_body(state, body, len, out, room, d.data, d.size);
}

const CodecHooks kDeflateDictHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = refuse,
    .state_size = zlib_state_size,
    .build_encoder = zlib_build_deflate,
    .build_decoder = zlib_build_inflate,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

}  // namespace

extern const Descriptor kDeflateDictDescriptor;
const Descriptor kDeflateDictDescriptor = {
    .name = "deflatedict",
    .hooks = &kDeflateDictHooks,
    .summary = "zlib's raw deflate with a raw dictionary of at most 32 KiB, set for every block:\n      zlib's levels; "
               "BLOCKTALLY_DICTIONARY's content, else the built-in's last 32 KiB",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // deflateReset and deflateSetDictionary in every record step
    .levels = {.min = 0, .max = 9, .usual = 6, .meaning = kZlibLevelMeaning},
    .dictionary_bytes = kLimit.bytes,  // the built-in's last 32 KiB
    .library = {.name = "zlib", .version = zlibVersion, .source = VersionSource::kRunTime},
    .partner = "deflate",
    .train_levels = {.values = {6}, .count = 1},
    .dictionary_max_bytes = kLimit.bytes,
};
