// deflate: zlib's raw deflate (no zlib header or checksum), windowBits 15 and
// memLevel 8, zlib's defaults. One z_stream per phase, reset for every block
// with deflateReset / inflateReset, as a program that keeps a stream does.
#include <zlib.h>

#include <cstring>

#include "peers/peer_arena.h"
#include "peers/peers.h"

namespace {

constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// zlib's figures: deflate takes 2^(windowBits + 2) + 2^(memLevel + 9) bytes
// and its state, inflate 2^windowBits and about 7 KiB. Both fit with room to
// spare; the rest is the z_stream itself and allocation padding.
constexpr uint64_t kCapacity = 512 * 1024;

voidpf zlib_alloc(voidpf opaque, uInt items, uInt size)
{
    return peer_alloc(static_cast<PeerArena*>(opaque), size_t{items} * size);
}

void zlib_free(voidpf, voidpf) {}

const char* refuse(const CodecRun& run)
{
    if (run.level < 0 || run.level > 9)
        return peer_level_refusal(0, 9, "zlib's levels: 0 = deflate's stored blocks, 9 = smallest");
    return nullptr;
}

uint64_t state_size(const CodecRun&)
{
    return peer_state_size(kCapacity);
}

z_stream* new_stream(PeerArena* a)
{
    peer_arena_empty(a, kCapacity);
    auto* s = static_cast<z_stream*>(peer_alloc(a, sizeof(z_stream)));
    if (s == nullptr)
        return nullptr;
    std::memset(s, 0, sizeof *s);
    s->zalloc = zlib_alloc;
    s->zfree = zlib_free;
    s->opaque = a;
    return s;
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    z_stream* s = new_stream(a);
    if (s == nullptr ||
        deflateInit2(s, run.level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    a->handle = s;
    return true;
}

bool build_decoder(uint8_t* state, const CodecRun&)
{
    PeerArena* a = as_peer_arena(state);
    z_stream* s = new_stream(a);
    if (s == nullptr || inflateInit2(s, -kWindowBits) != Z_OK)
        return false;
    a->handle = s;
    return true;
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    auto* s = static_cast<z_stream*>(a->handle);
    deflateReset(s);
    s->next_in = const_cast<Bytef*>(src);
    s->avail_in = n;
    s->next_out = body + 1;
    s->avail_out = peer_payload_room(room);
    const int r = deflate(s, Z_FINISH);
    if (r == Z_OK || r == Z_BUF_ERROR)  // out of room: far larger than the block
        return 0;
    if (r != Z_STREAM_END)
        return peer_encoder_failed("zlib", a);
    body[0] = kPeerMethodCoded;
    return peer_body_length(s->total_out, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* s = static_cast<z_stream*>(as_peer_arena(state)->handle);
    inflateReset(s);
    s->next_in = const_cast<Bytef*>(body + 1);
    s->avail_in = len - 1;
    s->next_out = out;
    s->avail_out = room;
    if (inflate(s, Z_FINISH) != Z_STREAM_END || s->avail_in != 0)
        return kPeerFailed;
    return static_cast<uint32_t>(s->total_out);
}

}  // namespace

const CodecHooks kDeflateHooks = {
    BodyForm::kMethodByte, refuse, state_size, build_encoder, build_decoder, peer_restore_nothing, encode, decode,
    peer_used_bytes, peer_outside_bytes,
};

extern const Descriptor kDeflateDescriptor;
const Descriptor kDeflateDescriptor = {
    "deflate", &kDeflateHooks, "zlib, raw deflate: zlib's levels, 0 = stored deflate blocks, 9 = smallest",
    ResetRule::kRestore, ResetWork::kInsideCoding,  // deflateReset in every record step
    {0, 9, 6, nullptr, "zlib's levels: 0 = deflate's stored blocks, 9 = smallest"},
    kNoFuzzTargets,
    kAnyBlockSize,
    kNoDictionary,
    {"zlib", zlibVersion, VersionSource::kRunTime},
    nullptr,
    nullptr,
    {{6}, 1},  // sweep levels
};
