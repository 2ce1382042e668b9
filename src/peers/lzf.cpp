// lzf: liblzf's one level, one LZF block per record. lzf_compress is given
// room for one byte less than the block, as liblzf advises: a block it
// cannot shrink makes it stop early and is stored. No state lives between
// calls: the compressor keeps its hash table on the stack of every call,
// and lzf_decompress checks every read and write against its buffers.
#include <lzf.h>

#include "driver/descriptor.h"
#include "peers/peer_arena.h"

namespace {

constexpr char kMeaning[] = "lzf has no levels";


uint32_t encode(uint8_t*, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    const uint32_t most = n - 1 < peer_payload_room(room) ? n - 1 : peer_payload_room(room);
    const unsigned p = n > 1 ? lzf_compress(src, n, body + 1, most) : 0;
    if (p == 0)  // did not shrink
        return 0;
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    // 0: a damaged stream (EINVAL) or one longer than the room (E2BIG); a
    // coded record is never empty.
    const unsigned produced = lzf_decompress(body + 1, len - 1, out, room);
    return produced == 0 ? kPeerFailed : produced;
}

const CodecHooks kLzfHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = peer_no_state_size,
    .build_encoder = peer_build_no_state,
    .build_decoder = peer_build_no_state,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,  // its stack it does not say, the descriptor notes it
};

// lzf.h states only its API version (LZF_VERSION): the build records the
// version of the package it found.
const char* lzf_version()
{
    return BT_LZF_PACKAGE_VERSION;
}

}  // namespace

extern const Descriptor kLzfDescriptor;
const Descriptor kLzfDescriptor = {
    .name = "lzf",
    .hooks = &kLzfHooks,
    .summary = "liblzf has no levels",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // no state between calls
    .levels = {.min = 1, .max = 1, .usual = 1, .meaning = kMeaning},
    .library = {.name = "liblzf", .version = lzf_version, .source = VersionSource::kPackage},
    .memory_note = "lzf_compress keeps its hash table (256 KiB in Debian's build) on the stack of every call, "
                   "outside codec memory",
};
