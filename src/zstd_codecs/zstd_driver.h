// Entry of the zstd codec: zstd's block-level coder on independent blocks,
// its whole state one StateArena, rebuilt before every block.
//
// Record body: method 1 = one bare zstd block (ZSTD_compressBlock), method 0
// = stored. Block sizes: powers of two from 1 to 128 KiB; others are refused.
#pragma once
#include "driver/codec_hooks.h"
#include "zstd_codecs/zstd_blocks.h"

constexpr uint8_t kZstdMethodBlock = 1;

extern const CodecHooks kZstdHooks;

// Hook steps of every codec whose state is one StateArena holding a zstd
// context (zstd, zstddict): state size, restore length,
// and the record steps (method 1 or stored; the decoder resets its session
// for every record, stored ones too).
uint64_t zstd_state_size(const CodecRun& run);
uint64_t zstd_restore_length(const uint8_t* snapshot);
uint32_t zstd_encode(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body,
                     uint32_t room);
uint32_t zstd_decode(uint8_t* state, const CodecRun& run, const uint8_t* body, uint32_t len, uint8_t* out,
                     uint32_t room);

// The compression parameters of this build: the library's for the block-size
// hint, or (second build) windowLog, chainLog and hashLog from the block size.
extern const ZstdLogs kZstdBuildLogs;

