// lz4frame: an LZ4 frame per record, as stores that write LZ4 frames keep
// them: LZ4's default 64 KiB blocks, independent, no checksums and no
// content size. One LZ4F_cctx per phase, reused for every frame
// (LZ4F_compressFrame_usingCDict without a dictionary), one LZ4F_dctx reset
// for every record and decoded with LZ4F_decompress. The level is LZ4F's,
// as the lz4 tool's: 1 is lz4 at acceleration 1 (0 and 2 the same), 3 to 12
// lz4hc at that level, -N lz4 at acceleration N + 1.
//
// Both contexts allocate through LZ4F's custom memory from the arena: the
// context when it is made and its working buffers at its first frame, which
// each build codes (or decodes) once so that no record pays for them.
#define LZ4F_STATIC_LINKING_ONLY
#include <lz4.h>
#include <lz4frame.h>
#include <lz4hc.h>

#include <cstdlib>

#include "driver/descriptor.h"
#include "peers/lz4_block.h"
#include "peers/peer_arena.h"

namespace {

// -N runs acceleration N + 1.
constexpr int32_t kLowest = 1 - kLz4AccelerationMax, kHighest = LZ4HC_CLEVEL_MAX;
constexpr char kMeaning[] =
    "the lz4 tool's levels: 1 = lz4 (0 and 2 the same), 3 to 12 = lz4hc, -N = lz4 at acceleration N+1";

LZ4F_preferences_t preferences(int32_t level)
{
    LZ4F_preferences_t p = LZ4F_INIT_PREFERENCES;
    p.frameInfo.blockSizeID = LZ4F_default;  // 64 KiB
    p.frameInfo.blockMode = LZ4F_blockIndependent;
    p.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
    p.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
    p.compressionLevel = level;
    return p;
}

void* arena_alloc(void* opaque, size_t size)
{
    return peer_alloc(static_cast<PeerArena*>(opaque), size);
}

void arena_free(void*, void*) {}

// What the contexts ask for, counted once per level with a heap allocator.
void* counting_alloc(void* opaque, size_t size)
{
    *static_cast<uint64_t*>(opaque) += size + 64;
    return std::malloc(size);
}

void counting_free(void*, void* p)
{
    std::free(p);
}

struct Frame {
    void* context;  // LZ4F_cctx or LZ4F_dctx
    LZ4F_preferences_t preferences;
};

// The first frame: a record's bytes and an empty frame to decode.
constexpr size_t kFirstFrameRoom = 64;
const uint8_t kFirstBytes[1] = {0};

bool code_first_frame(LZ4F_cctx* c, const LZ4F_preferences_t& p)
{
    uint8_t out[kFirstFrameRoom];
    return !LZ4F_isError(LZ4F_compressFrame_usingCDict(c, out, sizeof out, kFirstBytes, 1, nullptr, &p));
}

bool decode_first_frame(LZ4F_dctx* d)
{
    uint8_t frame[kFirstFrameRoom];
    const LZ4F_preferences_t p = preferences(1);
    const size_t n = LZ4F_compressFrame(frame, sizeof frame, kFirstBytes, 0, &p);
    if (LZ4F_isError(n))
        return false;
    uint8_t out[1];
    size_t out_size = sizeof out, in_size = n;
    return LZ4F_decompress(d, out, &out_size, frame, &in_size, nullptr) == 0;
}

uint64_t count_capacity(int32_t level)
{
    uint64_t compressor = 0, decompressor = 0;
    LZ4F_cctx* c = LZ4F_createCompressionContext_advanced({counting_alloc, nullptr, counting_free, &compressor},
                                                          LZ4F_VERSION);
    if (c != nullptr)
        code_first_frame(c, preferences(level));
    LZ4F_freeCompressionContext(c);
    LZ4F_dctx* d = LZ4F_createDecompressionContext_advanced({counting_alloc, nullptr, counting_free, &decompressor},
                                                            LZ4F_VERSION);
    if (d != nullptr)
        decode_first_frame(d);
    LZ4F_freeDecompressionContext(d);
    return (compressor > decompressor ? compressor : decompressor) + sizeof(Frame) + 4096;
}

uint64_t capacity(const CodecRun& run)
{
    static CapacityMemo memo;
    return memo.get(run, [](const CodecRun& r) { return count_capacity(r.level); });
}


uint64_t state_size(const CodecRun& run)
{
    return peer_state_size(capacity(run));
}

Frame* new_frame(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    auto* f = static_cast<Frame*>(peer_alloc(a, sizeof(Frame)));
    if (f != nullptr)
        f->preferences = preferences(run.level);
    a->handle = f;
    return f;
}

LZ4F_CustomMem arena_memory(uint8_t* state)
{
    return {arena_alloc, nullptr, arena_free, as_peer_arena(state)};
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    Frame* f = new_frame(state, run);
    if (f == nullptr)
        return false;
    auto* c = LZ4F_createCompressionContext_advanced(arena_memory(state), LZ4F_VERSION);
    f->context = c;
    return c != nullptr && code_first_frame(c, f->preferences);
}

bool build_decoder(uint8_t* state, const CodecRun& run)
{
    Frame* f = new_frame(state, run);
    if (f == nullptr)
        return false;
    auto* d = LZ4F_createDecompressionContext_advanced(arena_memory(state), LZ4F_VERSION);
    f->context = d;
    return d != nullptr && decode_first_frame(d);
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    const Frame* f = static_cast<const Frame*>(a->handle);
    const size_t p = LZ4F_compressFrame_usingCDict(static_cast<LZ4F_cctx*>(f->context), body + 1,
                                                   peer_payload_room(room), src, n, nullptr, &f->preferences);
    if (LZ4F_isError(p))  // no room for the frame's bound: far larger than the block
        return LZ4F_getErrorCode(p) == LZ4F_ERROR_dstMaxSize_tooSmall ? 0 : peer_encoder_failed("lz4", a);
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* d = static_cast<LZ4F_dctx*>(static_cast<const Frame*>(as_peer_arena(state)->handle)->context);
    LZ4F_resetDecompressionContext(d);
    size_t produced = room, read = len - 1;
    // 0: the frame ended, here where the record ends.
    if (LZ4F_decompress(d, out, &produced, body + 1, &read, nullptr) != 0 || read != len - 1)
        return kPeerFailed;
    return static_cast<uint32_t>(produced);
}

// LZ4F runs lz4 at acceleration 1 for levels 0 to 2.
int32_t level_used(int32_t level)
{
    return level == 0 || level == 2 ? 1 : level;
}

const CodecHooks kLz4FrameHooks = {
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

extern const Descriptor kLz4FrameDescriptor;
const Descriptor kLz4FrameDescriptor = {
    .name = "lz4frame",
    .hooks = &kLz4FrameHooks,
    .summary = "an LZ4 frame per block from a reused context (64 KiB blocks, independent,\n      no checksums): 1 = lz4, 3-12 = "
               "lz4hc, -N = lz4 at acceleration N+1",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // every frame starts its context anew
    .levels = {.min = kLowest, .max = kHighest, .usual = 1, .used = level_used, .meaning = kMeaning},
    .library = {.name = "lz4", .version = LZ4_versionString, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {1}, .count = 1},
};
