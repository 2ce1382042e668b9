// zstd block steps shared by the zstd drivers: contexts built inside a bump
// arena, and one block coded or decoded with zstd's block-level interface.
//
// Contract of every function here:
// - An arena is given by the address of its `used` counter; its
//   kArenaDataSize bytes of data follow that counter directly (StateArena, or
//   any state laid out the same way). zstd allocates everything, contexts
//   included, from there (arena_alloc / arena_free).
// - No zstd result that is an error code is ever taken for a length: a
//   compression error reads as "did not shrink" (the caller stores the block),
//   a decompression error as "nothing produced".
// - A null context is accepted everywhere and codes nothing.
//
// The header does not include <zstd.h>; contexts are passed as void*.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/descriptor.h"

// The most ZSTD_compressBlock accepts in one call.
constexpr uint32_t kZstdBlockMax = 131072;

// floor(log2 v), v >= 1.
inline uint32_t floor_log2(uint32_t v)
{
    return 31u - static_cast<uint32_t>(__builtin_clz(v));
}

// What a level of the zstd codecs means, in a line.
extern const char kZstdLevelMeaning[];

// The level the library runs for `level`: its default for 0, its top level
// for any above that; others are themselves.
int32_t zstd_level_used(int32_t level);

// The library's version (ZSTD_versionString): the one loaded, not the headers'.
const char* zstd_library_version();

// What the descriptors of zstd, zstddict and zstddate share: zstd's levels
// as blocktally's command line gives them, the levels their fuzz targets
// draw from (a little past zstd's top level, which it clamps to), the
// library, and the levels a sweep runs.
inline constexpr Levels kZstdLevels = {
    .min = 0, .max = kCommandLineLevelMax, .usual = 3, .used = zstd_level_used, .meaning = kZstdLevelMeaning};
inline constexpr FuzzLevels kZstdFuzzLevels = {.lo = 0, .hi = 24};
inline constexpr Library kZstdLibrary = {
    .name = "zstd", .version = zstd_library_version, .source = VersionSource::kRunTime};
inline constexpr LevelList kZstdSweepLevels = {.values = {1, 3, 9, 19}, .count = 4};

// A dictionary in zstd's format, or {nullptr, 0} for none. Both contexts
// refer to its content by address: it must stay in place, unchanged, for as
// long as any context (or snapshot of one) begun with it is used.
struct ZstdDictionary {
    const void* data;
    size_t size;
};

// Which compression parameters a build uses, for t = floor(log2 block size)
// and hint h = 2^t: the library's for (level, h, no dictionary), or those
// with windowLog = t, chainLog = t + 2, hashLog = t.
enum class ZstdLogs : uint32_t { kLibrary, kFromBlockSize };

// Empties the arena, creates a compression context in it and begins it with
// the parameters above, the dictionary and pledged size h; the level goes to
// the library unchanged (0 = its default, above its maximum = its maximum).
// Stores the context at *context, or null when it could not be created or
// begun, and returns whether it is ready.
bool zstd_build_cctx(void** context, uint32_t* used, int32_t level, uint32_t block_size, ZstdLogs logs,
                     ZstdDictionary dict);

// Empties the arena, creates a decompression context in it and begins it
// (with the dictionary when one is given). Same result rules.
bool zstd_build_dctx(void** context, uint32_t* used, ZstdDictionary dict);

// Forgets the session (pledged size included) and compresses n bytes of src
// as one bare block into dst, at most capacity bytes. Returns the block's
// length, or 0 when it did not shrink or zstd refused it: store it then.
uint32_t zstd_encode_block(void* cctx, uint8_t* dst, uint32_t capacity, const uint8_t* src, uint32_t n);

// Forgets the decompression session; run it for every record, stored ones too.
void zstd_reset_dctx(void* dctx);

// Decodes one bare block of n bytes into dst, at most capacity bytes.
// Returns the bytes produced, 0 when the block is not a valid one.
uint32_t zstd_decode_block(void* dctx, uint8_t* dst, uint32_t capacity, const uint8_t* src, uint32_t n);
