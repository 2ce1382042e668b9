// brotli: qualities 0 to 11, the window fitted to the longest block of the
// run (the smallest that reaches back over a whole block), that length as
// the size hint. A brotli encoder or decoder codes one stream and cannot be
// reset, so the peer is rebuilt before every block, allocating through the
// arena. Its encoder ends the process when an allocation fails; what it asks
// beyond the arena comes from the overflow (peer_arena.h).
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdio>

#include "peers/peer_arena.h"
#include "peers/peers.h"

namespace {

void* br_alloc(void* opaque, size_t size)
{
    return peer_alloc(static_cast<PeerArena*>(opaque), size);
}

void br_free(void*, void*) {}

int window_bits(uint32_t block_size)
{
    // A window of 2^w reaches back 2^w - 16 bytes.
    int w = BROTLI_MIN_WINDOW_BITS;
    while (w < BROTLI_MAX_WINDOW_BITS && (uint64_t{1} << w) - 16 < block_size)
        ++w;
    return w;
}

// What brotli takes depends on the data as well as on the quality and the
// block, and the arena keeps what brotli frees until the next block: 1.4 to
// 2 times the most measured on text, logs, records, random bytes and runs
// at 1 KiB to 1 MiB. That is no bound: at qualities 10 and 11 a table of
// 16-bit values takes up to 3.5 times as much, which the overflow serves.
// Its hash tables grow with the window up to 2^16 and then jump to their
// large forms; the rest grows with the bytes coded. The decoder's ring
// buffer is at most about twice the block.
uint64_t estimate_capacity(const CodecRun& run)
{
    const uint64_t n = longest_block(run);
    const int32_t q = run.level;
    const bool large_window = window_bits(longest_block(run)) > 16;
    const uint64_t mib = 1u << 20;
    uint64_t tables = 2 * mib, per_byte = 12;
    if (large_window)
        tables = q <= 1 ? 2 * mib : q <= 6 ? 16 * mib : q <= 9 ? 48 * mib : 8 * mib;
    if (q >= 2)
        per_byte = q <= 9 ? 40 : 150;
    const uint64_t encoder = tables + per_byte * n;
    const uint64_t decoder = 3 * n + 256 * 1024;
    return (encoder > decoder ? encoder : decoder) + 65536;
}

uint64_t capacity(const CodecRun& run)
{
    static CapacityMemo memo;
    return memo.get(run, estimate_capacity);
}

const char* refuse(const CodecRun& run)
{
    if (capacity(run) > kPeerArenaMax)
        return peer_memory_refusal(capacity(run));
    return nullptr;
}

uint64_t state_size(const CodecRun& run)
{
    return peer_state_size(capacity(run));
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    BrotliEncoderState* s = BrotliEncoderCreateInstance(br_alloc, br_free, a);
    if (s == nullptr)
        return false;
    BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(run.level));
    BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, static_cast<uint32_t>(window_bits(longest_block(run))));
    BrotliEncoderSetParameter(s, BROTLI_PARAM_SIZE_HINT, longest_block(run));
    a->handle = s;
    return true;
}

bool build_decoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    a->handle = BrotliDecoderCreateInstance(br_alloc, br_free, a);
    return a->handle != nullptr;
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    auto* s = static_cast<BrotliEncoderState*>(a->handle);
    if (s == nullptr)
        return peer_encoder_failed("brotli", a);
    size_t avail_in = n, avail_out = peer_payload_room(room);
    const uint8_t* next_in = src;
    uint8_t* next_out = body + 1;
    while (!BrotliEncoderIsFinished(s)) {
        if (!BrotliEncoderCompressStream(s, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out,
                                         nullptr))
            return peer_encoder_failed("brotli", a);
        if (avail_out == 0 && !BrotliEncoderIsFinished(s))  // out of room: far larger than the block
            return 0;
    }
    body[0] = kPeerMethodCoded;
    return peer_body_length(peer_payload_room(room) - avail_out, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* s = static_cast<BrotliDecoderState*>(as_peer_arena(state)->handle);
    if (s == nullptr)
        return kPeerFailed;
    size_t avail_in = len - 1, avail_out = room;
    const uint8_t* next_in = body + 1;
    uint8_t* next_out = out;
    if (BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        avail_in != 0)
        return kPeerFailed;
    return room - static_cast<uint32_t>(avail_out);
}

}  // namespace

const CodecHooks kBrotliHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = refuse,
    .state_size = state_size,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

namespace {
// BrotliEncoderVersion() is (major << 24) | (minor << 12) | patch.
const char* brotli_version()
{
    static char text[32];
    const uint32_t v = BrotliEncoderVersion();
    std::snprintf(text, sizeof text, "%u.%u.%u", v >> 24, (v >> 12) & 0xFFF, v & 0xFFF);
    return text;
}
}  // namespace

extern const Descriptor kBrotliDescriptor;
const Descriptor kBrotliDescriptor = {
    .name = "brotli",
    .hooks = &kBrotliHooks,
    .summary = "brotli's quality, the window fitted to the longest block",
    .reset = ResetRule::kRebuild,
    .reset_work = ResetWork::kFrame,
    .levels = {.min = BROTLI_MIN_QUALITY, .max = BROTLI_MAX_QUALITY, .usual = BROTLI_DEFAULT_QUALITY,
               .meaning = "brotli's qualities: 0 fastest, 10 and 11 the slow optimal parsing"},
    .library = {.name = "brotli", .version = brotli_version, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {1, 5, 11}, .count = 3},
};
