/*
 * Runs zstd on contexts whose memory all comes from the caller's arena. A build zeroes the arena's
 * counter, hands its address to zstd as the allocator's argument, then creates and begins a
 * context there, which ends the life of any context the arena held before. The encode and decode
 * calls need a context that a build has begun, and they fold every failure into a result of 0.
 */
#include "zstd_codecs/zstd_blocks.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "driver/state_arena.h"

const char kZstdLevelMeaning[] = "zstd's levels 1 to 22; 0 runs its default (3), a level above 22 runs 22";

int32_t zstd_level_used(int32_t level)
{
    // Negative levels pass both tests unchanged.
    if (level == 0)
        return ZSTD_CLEVEL_DEFAULT;
    return level > ZSTD_maxCLevel() ? ZSTD_maxCLevel() : level;
}

const char* zstd_library_version()
{
    return ZSTD_versionString();
}

namespace {

ZSTD_customMem arena_memory(uint32_t* used)
{
    // The third member is zstd's opaque pointer, which it passes to both callbacks on each call;
    // that is how they find this arena.
    return ZSTD_customMem{arena_alloc, arena_free, used};
}

}  // namespace

// The block-level calls are deprecated in zstd 1.5 but are what this codec
// measures.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

bool zstd_build_cctx(void** context, uint32_t* used, int32_t level, uint32_t block_size, ZstdLogs logs,
                     ZstdDictionary dict)
{
    *used = 0;
    const uint32_t t = floor_log2(block_size);
    const unsigned long long hint = 1ull << t;
    ZSTD_parameters params = ZSTD_getParams(level, hint, 0);
    // Example: a 12 KiB block (12288 bytes) gives t = 13 and h = 8192, so windowLog is 13,
    // chainLog 15 and hashLog 13.
    if (logs == ZstdLogs::kFromBlockSize) {
        params.cParams.windowLog = t;
        params.cParams.chainLog = t + 2;
        params.cParams.hashLog = t;
    }
    ZSTD_CCtx* cctx = ZSTD_createCCtx_advanced(arena_memory(used));
    *context = cctx;
    if (cctx == nullptr)
        return false;
    if (ZSTD_isError(ZSTD_compressBegin_advanced(cctx, dict.data, dict.size, params, hint))) {
        *context = nullptr;
        // The context is dropped without a free: its memory is the arena's, which the next build
        // empties.
        return false;
    }
    return true;
}

bool zstd_build_dctx(void** context, uint32_t* used, ZstdDictionary dict)
{
    *used = 0;
    ZSTD_DCtx* dctx = ZSTD_createDCtx_advanced(arena_memory(used));
    *context = dctx;
    if (dctx == nullptr)
        return false;
    const size_t r = dict.data != nullptr ? ZSTD_decompressBegin_usingDict(dctx, dict.data, dict.size)
                                          : ZSTD_decompressBegin(dctx);
    if (ZSTD_isError(r)) {
        *context = nullptr;
        return false;
    }
    return true;
}

uint32_t zstd_encode_block(void* cctx, uint8_t* dst, uint32_t capacity, const uint8_t* src, uint32_t n)
{
    auto* c = static_cast<ZSTD_CCtx*>(cctx);
    if (c == nullptr)
        return 0;
    // Drops the pledge of h bytes made at begin, which a block longer than h would break.
    ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
    const size_t p = ZSTD_compressBlock(c, dst, capacity, src, n);
    return ZSTD_isError(p) ? 0 : static_cast<uint32_t>(p);
}

void zstd_reset_dctx(void* dctx)
{
    if (dctx != nullptr)
        ZSTD_DCtx_reset(static_cast<ZSTD_DCtx*>(dctx), ZSTD_reset_session_only);
}

uint32_t zstd_decode_block(void* dctx, uint8_t* dst, uint32_t capacity, const uint8_t* src, uint32_t n)
{
    auto* d = static_cast<ZSTD_DCtx*>(dctx);
    if (d == nullptr)
        return 0;
    const size_t r = ZSTD_decompressBlock(d, dst, capacity, src, n);
    return ZSTD_isError(r) ? 0 : static_cast<uint32_t>(r);
}

#pragma GCC diagnostic pop
