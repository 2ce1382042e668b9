// lz4dict: the LZ4 block format with a raw-content dictionary
// (raw_dictionary.h; at most LZ4's 64 KiB window), levels as lz4's. The
// dictionary is loaded once per phase into a stream (LZ4_loadDict), which
// every record starts from a copy of: lz4's cheapest reset to a loaded
// dictionary (loading it again would hash the whole dictionary for every
// record). Records decode only with the same dictionary
// (LZ4_decompress_safe_usingDict), which needs no state.
#include <lz4.h>

#include <cstring>

#include "driver/descriptor.h"
#include "peers/lz4_block.h"
#include "peers/peer_arena.h"
#include "peers/raw_dictionary.h"

namespace {

constexpr RawDictionaryLimit kLimit = {64 * 1024, "LZ4's window"};

struct Streams {
    LZ4_stream_t loaded;  // the dictionary loaded, never coded with
    LZ4_stream_t work;    // a copy of it for every record
};

uint64_t capacity(const CodecRun&)
{
    return sizeof(Streams) + 64;
}

const char* refuse(const CodecRun& run)
{
    return raw_dictionary_choose(kLimit, run.dictionary);
}

uint64_t state_size(const CodecRun& run)
{
    return peer_state_size(capacity(run));
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    auto* s = static_cast<Streams*>(peer_alloc(a, sizeof(Streams)));
    if (s == nullptr || LZ4_initStream(&s->loaded, sizeof s->loaded) == nullptr)
        return false;
    const RawDictionary d = raw_dictionary();
    LZ4_loadDict(&s->loaded, reinterpret_cast<const char*>(d.data), static_cast<int>(d.size));
    a->handle = s;
    return true;
}

uint32_t encode(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    auto* s = static_cast<Streams*>(as_peer_arena(state)->handle);
    std::memcpy(&s->work, &s->loaded, sizeof s->work);
    const int p = LZ4_compress_fast_continue(&s->work, reinterpret_cast<const char*>(src),
                                             reinterpret_cast<char*>(body + 1), static_cast<int>(n),
                                             static_cast<int>(peer_payload_room(room)), run.level);
    return lz4_block_body(body, p, n);
}

uint32_t decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const RawDictionary d = raw_dictionary();
    return lz4_block_decode(body, len, out, room, d.data, d.size);
}

const CodecHooks kLz4DictHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = refuse,
    .state_size = state_size,
    .build_encoder = build_encoder,
    .build_decoder = peer_build_no_state,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

}  // namespace

extern const Descriptor kLz4DictDescriptor;
const Descriptor kLz4DictDescriptor = {
    .name = "lz4dict",
    .hooks = &kLz4DictHooks,
    .summary = "LZ4 with a raw dictionary of at most 64 KiB, loaded once: lz4's acceleration;\n      "
               "BLOCKTALLY_DICTIONARY's content, else the built-in's last 64 KiB",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // every record starts from a copy of the loaded stream
    .levels = {.min = 1, .max = kLz4AccelerationMax, .usual = 1, .meaning = kLz4AccelerationMeaning},
    .dictionary_bytes = kLimit.bytes,  // the built-in's last 64 KiB
    .library = {.name = "lz4", .version = LZ4_versionString, .source = VersionSource::kRunTime},
    .partner = "lz4",
    .train_levels = {.values = {1}, .count = 1},
    .dictionary_max_bytes = kLimit.bytes,
};
