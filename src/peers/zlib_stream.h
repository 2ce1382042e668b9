// zlib streams in a peer's arena, for the peers whose records are raw
// deflate that zlib codes or decodes: windowBits 15 (no zlib header or
// checksum) and memLevel 8, zlib's defaults.
#pragma once
#include <zlib.h>

#include <cstdint>

#include "peers/peer_arena.h"

constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemLevel = 8;
constexpr char kZlibLevelMeaning[] = "zlib's levels: 0 = deflate's stored blocks, 9 = smallest";

// zlib's figures: deflate takes 2^(windowBits + 2) + 2^(memLevel + 9) bytes
// and its state, inflate 2^windowBits and about 7 KiB. Both fit with room to
// spare; the rest is the z_stream itself and allocation padding.
constexpr uint64_t kZlibCapacity = 512 * 1024;

// The state_size hook of a peer with one zlib stream.
uint64_t zlib_state_size(const CodecRun& run);

// The build hooks of a raw deflate stream at the run's level, and of a raw
// inflate stream, in the arena (emptied first).
bool zlib_build_deflate(uint8_t* state, const CodecRun& run);
bool zlib_build_inflate(uint8_t* state, const CodecRun& run);

// Codes n bytes at src into a record body, room bytes at most: deflateReset
// (and deflateSetDictionary with a dictionary), then the whole block with
// Z_FINISH; 0 to have the frame store it.
uint32_t zlib_deflate_body(uint8_t* state, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room,
                           const uint8_t* dictionary = nullptr, uint32_t dictionary_size = 0);

// Decodes a record body whose coded form is a raw deflate stream: inflated
// after inflateReset (and inflateSetDictionary with a dictionary) into out,
// room bytes at most, ending exactly with the record; kCopyPayload for a
// stored block, kPeerFailed for anything else.
uint32_t zlib_inflate_body(uint8_t* state, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room,
                           const uint8_t* dictionary = nullptr, uint32_t dictionary_size = 0);
