/*
 * Keeps one raw deflate or inflate stream in a peer's arena and runs a block through it in a
 * single Z_FINISH call. A build function empties the arena, initialises the stream and leaves it
 * in the arena's handle; the body functions take it from there and reset it before coding, so no
 * history passes from one record to the next.
 */
#include "peers/zlib_stream.h"

#include <cstring>

namespace {

voidpf zlib_alloc(voidpf opaque, uInt items, uInt size)
{
    // Widened before multiplying: 65536 items of 65536 bytes would wrap to 0 in a 32-bit uInt.
    return peer_alloc(static_cast<PeerArena*>(opaque), size_t{items} * size);
}

// Nothing is given back singly; the space is reclaimed when the next build empties the arena.
void zlib_free(voidpf, voidpf) {}

// Empties the arena and makes a z_stream there that allocates from it;
// null when the arena cannot hold one.
z_stream* zlib_stream(PeerArena* a)
{
    peer_arena_empty(a, kZlibCapacity);
    auto* s = static_cast<z_stream*>(peer_alloc(a, sizeof(z_stream)));
    if (s == nullptr)
        return nullptr;
    std::memset(s, 0, sizeof *s);
    // Set before the init calls, since zlib puts its own heap allocator in place of a null zalloc.
    s->zalloc = zlib_alloc;
    s->zfree = zlib_free;
    s->opaque = a;
    return s;
}

}  // namespace

uint64_t zlib_state_size(const CodecRun&)
{
    return peer_state_size(kZlibCapacity);
}

bool zlib_build_deflate(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    z_stream* s = zlib_stream(a);
    if (s == nullptr ||
        deflateInit2(s, run.level, Z_DEFLATED, -kZlibWindowBits, kZlibMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    a->handle = s;
    return true;
}

uint32_t zlib_deflate_body(uint8_t* state, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room,
                           const uint8_t* dictionary, uint32_t dictionary_size)
{
    PeerArena* a = as_peer_arena(state);
    auto* s = static_cast<z_stream*>(a->handle);
    // Keeps the level and the memory but drops the history, total_out and any dictionary, which is
    // why the dictionary is set again after it.
    deflateReset(s);
    if (dictionary != nullptr && deflateSetDictionary(s, dictionary, dictionary_size) != Z_OK)
        return peer_encoder_failed("zlib", a);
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
    // total_out counts from the reset, so it is this block's coded size, without the method byte.
    return peer_body_length(s->total_out, n);
}

bool zlib_build_inflate(uint8_t* state, const CodecRun&)
{
    PeerArena* a = as_peer_arena(state);
    z_stream* s = zlib_stream(a);
    if (s == nullptr || inflateInit2(s, -kZlibWindowBits) != Z_OK)
        return false;
    a->handle = s;
    return true;
}

uint32_t zlib_inflate_body(uint8_t* state, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room,
                           const uint8_t* dictionary, uint32_t dictionary_size)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* s = static_cast<z_stream*>(as_peer_arena(state)->handle);
    inflateReset(s);
    // A raw stream takes its dictionary at any time before it refers to it.
    if (dictionary != nullptr && inflateSetDictionary(s, dictionary, dictionary_size) != Z_OK)
        return kPeerFailed;
    s->next_in = const_cast<Bytef*>(body + 1);
    s->avail_in = len - 1;
    s->next_out = out;
    s->avail_out = room;
    // Z_STREAM_END alone would accept bytes left over behind the stream, so the input must be used
    // up too.
    if (inflate(s, Z_FINISH) != Z_STREAM_END || s->avail_in != 0)
        return kPeerFailed;
    return static_cast<uint32_t>(s->total_out);
}
