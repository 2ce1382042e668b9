// bzip2: one bzip2 stream per block. A bzip2 stream cannot be reset, so the
// peer is rebuilt before every block: BZ2_bzCompressInit (or
// BZ2_bzDecompressInit) in the emptied arena. The level is bzip2's block
// size in 100 kB steps; its work arrays are sized by it, whatever the block.
#include <bzlib.h>

#include <cstdlib>
#include <cstring>

#include "peers/peer_arena.h"
#include "peers/peers.h"

namespace {

void* bz_alloc(void* opaque, int items, int size)
{
    return peer_alloc(static_cast<PeerArena*>(opaque), size_t(items) * size_t(size));
}

void bz_free(void*, void*) {}

// A heap allocator that counts what bzip2 asks for, padding included.
void* counting_alloc(void* opaque, int items, int size)
{
    *static_cast<uint64_t*>(opaque) += size_t(items) * size_t(size) + 16;
    return std::malloc(size_t(items) * size_t(size));
}

void counting_free(void*, void* p)
{
    std::free(p);
}

// What bzip2 asks for: the compressor all at its init (counted by a dry
// run), the decompressor its state at init and then, at the stream's
// header, 100000 * level 32-bit entries.
uint64_t count_capacity(int32_t level)
{
    uint64_t compressor = 0, decompressor = 0;
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    s.bzalloc = counting_alloc;
    s.bzfree = counting_free;
    s.opaque = &compressor;
    if (BZ2_bzCompressInit(&s, level, 0, 0) == BZ_OK)
        BZ2_bzCompressEnd(&s);
    std::memset(&s, 0, sizeof s);
    s.bzalloc = counting_alloc;
    s.bzfree = counting_free;
    s.opaque = &decompressor;
    if (BZ2_bzDecompressInit(&s, 0, 0) == BZ_OK)
        BZ2_bzDecompressEnd(&s);
    decompressor += uint64_t{100000} * static_cast<uint64_t>(level) * 4 + 16;
    return (compressor > decompressor ? compressor : decompressor) + sizeof(bz_stream) + 4096;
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

bz_stream* new_stream(PeerArena* a, const CodecRun& run)
{
    peer_arena_empty(a, capacity(run));
    auto* s = static_cast<bz_stream*>(peer_alloc(a, sizeof(bz_stream)));
    if (s == nullptr)
        return nullptr;
    std::memset(s, 0, sizeof *s);
    s->bzalloc = bz_alloc;
    s->bzfree = bz_free;
    s->opaque = a;
    return s;
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    bz_stream* s = new_stream(a, run);
    if (s == nullptr || BZ2_bzCompressInit(s, run.level, 0, 0) != BZ_OK)
        return false;
    a->handle = s;
    return true;
}

bool build_decoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    bz_stream* s = new_stream(a, run);
    if (s == nullptr || BZ2_bzDecompressInit(s, 0, 0) != BZ_OK)
        return false;
    a->handle = s;
    return true;
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    auto* s = static_cast<bz_stream*>(a->handle);
    if (s == nullptr)
        return peer_encoder_failed("bzip2", a);
    s->next_in = const_cast<char*>(reinterpret_cast<const char*>(src));
    s->avail_in = n;
    s->next_out = reinterpret_cast<char*>(body + 1);
    s->avail_out = peer_payload_room(room);
    int r;
    do
        r = BZ2_bzCompress(s, BZ_FINISH);
    while (r == BZ_FINISH_OK && s->avail_out != 0);
    if (r == BZ_FINISH_OK)  // out of room: far larger than the block
        return 0;
    if (r != BZ_STREAM_END)
        return peer_encoder_failed("bzip2", a);
    body[0] = kPeerMethodCoded;
    return peer_body_length(peer_payload_room(room) - s->avail_out, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* s = static_cast<bz_stream*>(as_peer_arena(state)->handle);
    if (s == nullptr)
        return kPeerFailed;
    s->next_in = const_cast<char*>(reinterpret_cast<const char*>(body + 1));
    s->avail_in = len - 1;
    s->next_out = reinterpret_cast<char*>(out);
    s->avail_out = room;
    // One call runs until the stream ends or either side runs out.
    if (BZ2_bzDecompress(s) != BZ_STREAM_END || s->avail_in != 0)
        return kPeerFailed;
    return room - s->avail_out;
}

}  // namespace

const CodecHooks kBzip2Hooks = {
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

extern const Descriptor kBzip2Descriptor;
const Descriptor kBzip2Descriptor = {
    .name = "bzip2",
    .hooks = &kBzip2Hooks,
    .summary = "bzip2's block size in 100 kB steps (blocks below 100 kB code alike at every level)",
    .reset = ResetRule::kRebuild,
    .reset_work = ResetWork::kFrame,
    .levels = {.min = 1, .max = 9, .usual = 9, .meaning = "bzip2's block size in 100 kB steps",
               .refusal = "the level must be from 1 to 9 (bzip2's block size in 100 kB steps; smaller blocks code "
                          "alike at every level)"},
    .library = {.name = "bzip2", .version = BZ2_bzlibVersion, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {9}, .count = 1},
};
