// lzo: LZO1X at lzop's levels, one LZO1X block per record: level 1 is
// LZO1X-1 with its 32768-entry dictionary (lzo1x_1_15_compress), 2 to 6 are
// LZO1X-1 (lzop's default 3; the five give the same bytes), 7 to 9
// LZO1X-999 at that level followed by lzo1x_optimize, as lzop codes a block
// it keeps. The compressors' work memory lies in the arena and is set up by
// every call; records are decoded with lzo1x_decompress_safe, which checks
// every read and write against its buffers.
#include <lzo1x.h>

#include "driver/descriptor.h"
#include "peers/peer_arena.h"

namespace {

constexpr int32_t kLowest = 1, kHighest = 9, kDefault = 3;
constexpr int32_t kFirst999 = 7;
constexpr char kMeaning[] = "lzop's levels: 1 = LZO1X-1(15), 2 to 6 = LZO1X-1, 7 to 9 = LZO1X-999, optimised";

// The most an LZO1X compressor writes for n bytes (lzo1x.h's rule); it
// writes without checking its room, so no smaller room is ever given.
uint64_t worst_case(uint32_t n)
{
    return uint64_t{n} + n / 16 + 64 + 3;
}

uint64_t work_memory(int32_t level)
{
    return level == 1 ? LZO1X_1_15_MEM_COMPRESS : level < kFirst999 ? LZO1X_1_MEM_COMPRESS : LZO1X_999_MEM_COMPRESS;
}

// The work memory, and for LZO1X-999 the block that lzo1x_optimize
// decodes into while it rewrites the record.
uint64_t capacity(const CodecRun& run)
{
    const uint64_t scratch = run.level >= kFirst999 ? longest_block(run) : 0;
    return work_memory(run.level) + scratch + 64;
}

struct Work {
    void* memory;
    uint8_t* scratch;  // LZO1X-999 only
};


uint64_t state_size(const CodecRun& run)
{
    return peer_state_size(capacity(run));
}

bool library_ready()
{
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    if (!library_ready())
        return false;
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    auto* w = static_cast<Work*>(peer_alloc(a, sizeof(Work)));
    if (w == nullptr)
        return false;
    w->memory = peer_alloc(a, work_memory(run.level));
    w->scratch = run.level >= kFirst999 ? static_cast<uint8_t*>(peer_alloc(a, longest_block(run))) : nullptr;
    a->handle = w;
    return w->memory != nullptr && (run.level < kFirst999 || w->scratch != nullptr);
}

bool build_decoder(uint8_t* state, const CodecRun& run)
{
    return library_ready() && peer_build_no_state(state, run);
}

uint32_t encode(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    if (worst_case(n) > peer_payload_room(room))
        return 0;
    PeerArena* a = as_peer_arena(state);
    const Work* w = static_cast<const Work*>(a->handle);
    uint8_t* out = body + 1;
    lzo_uint p = peer_payload_room(room);
    const int r = run.level == 1         ? lzo1x_1_15_compress(src, n, out, &p, w->memory)
                  : run.level < kFirst999 ? lzo1x_1_compress(src, n, out, &p, w->memory)
                                         : lzo1x_999_compress_level(src, n, out, &p, w->memory, nullptr, 0, nullptr,
                                                                    run.level);
    if (r != LZO_E_OK)
        return peer_encoder_failed("lzo", a);
    if (p >= n)  // stored: not worth optimising
        return 0;
    if (run.level >= kFirst999) {
        lzo_uint restored = n;
        if (lzo1x_optimize(out, p, w->scratch, &restored, nullptr) != LZO_E_OK || restored != n)
            return peer_encoder_failed("lzo", a);
    }
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    lzo_uint produced = room;
    // LZO_E_INPUT_NOT_CONSUMED (bytes after the stream) fails it too.
    if (lzo1x_decompress_safe(body + 1, len - 1, out, &produced, nullptr) != LZO_E_OK)
        return kPeerFailed;
    return static_cast<uint32_t>(produced);
}

// LZO1X-1 has no levels of its own: lzop's 2 to 6 are its default 3.
int32_t level_used(int32_t level)
{
    return level >= 2 && level < kFirst999 ? kDefault : level;
}

const CodecHooks kLzoHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = state_size,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

}  // namespace

extern const Descriptor kLzoDescriptor;
const Descriptor kLzoDescriptor = {
    .name = "lzo",
    .hooks = &kLzoHooks,
    .summary = "LZO1X as lzop's levels: 1 = LZO1X-1(15), 2-6 = LZO1X-1,\n      7-9 = LZO1X-999 then lzo1x_optimize; decoded by "
               "lzo1x_decompress_safe",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // every compressor call sets up its work memory
    .levels = {.min = kLowest, .max = kHighest, .usual = kDefault, .used = level_used, .meaning = kMeaning},
    .library = {.name = "lzo", .version = lzo_version_string, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {1}, .count = 1},
};
