// The states of the peers that code a zstd frame per record (zstdframe,
// zstdmin and their dictionary forms): zstd's static objects laid out in the
// arena at the sizes zstd estimates for the longest block and the level, a
// context and, with a dictionary, the dictionary prepared once. Nothing is
// allocated after the build, and a context resets itself for every frame.
//
// The arena's handle is the context (ZSTD_CCtx or ZSTD_DCtx), its extra the
// prepared dictionary (ZSTD_CDict or ZSTD_DDict), null without one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/codec_hooks.h"

// What a level of these peers means (their levels are the library's own).
inline constexpr char kZstdFrameLevelMeaning[] = "zstd's levels: 0 = its default (3), below 0 its fast levels";

// A dictionary in zstd's format, or {nullptr, 0} for none.
struct ZstdFrameDictionary {
    const void* data;
    size_t size;
};
constexpr ZstdFrameDictionary kNoZstdFrameDictionary = {nullptr, 0};

// zstddict's dictionary, as zstd_choose_dictionary made it.
ZstdFrameDictionary zstd_frame_chosen_dictionary();

// Bytes of the arena for the run, encoder's or decoder's, whichever is more.
uint64_t zstd_frame_capacity(const CodecRun& run, ZstdFrameDictionary dict);

// The refuse and state_size hooks of a peer without a dictionary, and of
// one with zstddict's (refusing first what zstd_choose_dictionary refuses);
// the refusals are those of the input: the memory the longest block needs.
const char* zstd_frame_refuse_plain(const CodecRun& run);
uint64_t zstd_frame_size_plain(const CodecRun& run);
const char* zstd_frame_refuse_dict(const CodecRun& run);
uint64_t zstd_frame_size_dict(const CodecRun& run);

// Builds the context, and the dictionary prepared for the longest block at
// the level (a line on a terminal names `peer` while that takes long).
bool zstd_frame_build_encoder(uint8_t* state, const CodecRun& run, ZstdFrameDictionary dict, const char* peer);
bool zstd_frame_build_decoder(uint8_t* state, const CodecRun& run, ZstdFrameDictionary dict);

// The record body of a coded frame of p bytes (or zstd's error code p):
// its length, 0 to store the block when the frame did not fit the room, or
// the peer's failure for another error.
uint32_t zstd_frame_body(uint8_t* state, uint8_t* body, size_t p, uint32_t n);

// The decode hook of every zstd frame peer: the frame in the record body
// decoded by the arena's context, with its prepared dictionary if it has
// one, in whatever format the context was set to.
uint32_t zstd_frame_decode(uint8_t* state, const CodecRun& run, const uint8_t* body, uint32_t len, uint8_t* out,
                           uint32_t room);
