// What the zstd drivers should write for one block, made independently with
// heap-allocated contexts and the library's calls in their documented order.
#pragma once
#include <cstdint>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "support/test_data.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The record body of `block` under a block size: method 1 and the bare
// block, or method 0 and the raw bytes. logs_from_block: windowLog = t,
// chainLog = t + 2, hashLog = t for t = floor(log2 block_size).
inline Bytes reference_body(const Bytes& block, uint32_t block_size, int level, bool logs_from_block,
                            const void* dict = nullptr, size_t dict_size = 0)
{
    uint32_t t = 0;
    while ((2u << t) <= block_size)
        ++t;
    const unsigned long long h = 1ull << t;
    ZSTD_parameters p = ZSTD_getParams(level, h, 0);
    if (logs_from_block) {
        p.cParams.windowLog = t;
        p.cParams.chainLog = t + 2;
        p.cParams.hashLog = t;
    }
    ZSTD_CCtx* c = ZSTD_createCCtx();
    Bytes body(2 * block_size, 0);
    size_t n = ZSTD_compressBegin_advanced(c, dict, dict_size, p, h);
    if (!ZSTD_isError(n))
        n = ZSTD_compressBlock(c, body.data() + 1, body.size() - 1, block.data(), block.size());
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(n) || n == 0) {
        body.assign(1, 0);
        body.insert(body.end(), block.begin(), block.end());
        return body;
    }
    body[0] = 1;
    body.resize(n + 1);
    return body;
}

#pragma GCC diagnostic pop
