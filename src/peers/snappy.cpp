// snappy: one snappy block per record, through snappy's C interface. Snappy
// has no levels (1 is the only one) and takes no allocator: its compressor
// allocates its working memory on the heap for every call, the one
// allocation per block among the peers (from malloc's free lists once the
// first block has freed it). The decoder allocates nothing.
#include <snappy-c.h>
#include <snappy-stubs-public.h>

#include <cstdio>

#include "peers/peer_arena.h"
#include "peers/peers.h"

namespace {


uint32_t encode(uint8_t*, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    if (snappy_max_compressed_length(n) > peer_payload_room(room))
        return 0;
    size_t p = peer_payload_room(room);
    if (snappy_compress(reinterpret_cast<const char*>(src), n, reinterpret_cast<char*>(body + 1), &p) != SNAPPY_OK)
        return 0;
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    // snappy_uncompress refuses a block whose stated length passes the room.
    size_t produced = room;
    if (snappy_uncompress(reinterpret_cast<const char*>(body + 1), len - 1, reinterpret_cast<char*>(out),
                          &produced) != SNAPPY_OK)
        return kPeerFailed;
    return static_cast<uint32_t>(produced);
}

}  // namespace

const CodecHooks kSnappyHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = peer_no_state_size,
    .build_encoder = peer_build_no_state,
    .build_decoder = peer_build_no_state,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,  // its heap use it does not say, the descriptor notes it
};

namespace {
const char* snappy_version()
{
    static char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", SNAPPY_MAJOR, SNAPPY_MINOR, SNAPPY_PATCHLEVEL);
    return text;
}
}  // namespace

extern const Descriptor kSnappyDescriptor;
const Descriptor kSnappyDescriptor = {
    .name = "snappy",
    .hooks = &kSnappyHooks,
    .summary = "snappy has no levels; it allocates its working memory on the heap for every block",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // no state at all
    .levels = {.min = 1, .max = 1, .usual = 1, .meaning = "snappy has no levels"},
    .library = {.name = "snappy", .version = snappy_version, .source = VersionSource::kCompiledAgainst},
    .memory_note = "snappy takes no allocator: its compressor allocates its working memory on the heap for every block, "
                   "outside codec memory",
};
