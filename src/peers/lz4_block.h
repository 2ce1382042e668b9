// What the peers that code LZ4 blocks share: lz4's levels, and a record
// body's LZ4 block written and read.
#pragma once
#include <lz4.h>

#include <cstdint>

#include "peers/peer_arena.h"

// lz4's acceleration runs from 1 (its default) to 65537: higher values act
// as that one (lz4.h).
constexpr int32_t kLz4AccelerationMax = 65537;
constexpr char kLz4AccelerationMeaning[] = "lz4's acceleration: 1 = default, higher is faster and larger";

// The body of a block that an lz4 compressor coded into p bytes after the
// method byte (0 or less: it did not fit, the frame stores the block).
inline uint32_t lz4_block_body(uint8_t* body, int p, uint32_t n)
{
    if (p <= 0)
        return 0;
    body[0] = kPeerMethodCoded;
    return peer_body_length(static_cast<uint64_t>(p), n);
}

// Decodes a record body's LZ4 block into out, room bytes at most, with the
// dictionary it was coded with (none: null).
inline uint32_t lz4_block_decode(const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room,
                                 const uint8_t* dictionary = nullptr, uint32_t dictionary_size = 0)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    const int r = LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(body + 1), reinterpret_cast<char*>(out),
                                                static_cast<int>(len - 1), static_cast<int>(room),
                                                reinterpret_cast<const char*>(dictionary),
                                                static_cast<int>(dictionary_size));
    return r < 0 ? kPeerFailed : static_cast<uint32_t>(r);
}
