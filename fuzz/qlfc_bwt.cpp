// The qlfc stage's own transforms against the library's, on the same bytes.
#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "harness.h"
#include "qlfc/bwt_stage.h"
#include "qlfc/suffix_sort.h"

namespace {

// What the stage carries as the sort's scratch (its bucket_b).
constexpr uint32_t kScratchEntries = 65536;

// The block: the bytes after the header, repeated (byte 0 bits 0-3, 1 to 16
// times) up to kFuzzCodecMaxLen, so that long repeats and deep recursions
// come cheaply.
std::vector<uint8_t> block_of(const uint8_t* data, size_t size, size_t header)
{
    std::vector<uint8_t> t;
    if (size <= header)
        return t;
    const uint32_t copies = (data[0] & 15u) + 1;
    for (uint32_t c = 0; c < copies && t.size() < kFuzzCodecMaxLen; ++c)
        t.insert(t.end(), data + header, data + size);
    if (t.size() > kFuzzCodecMaxLen)
        t.resize(kFuzzCodecMaxLen);
    return t;
}

const char* forward(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> t = block_of(data, size, 1);
    const uint32_t n = static_cast<uint32_t>(t.size());
    if (n == 0)
        return nullptr;
    std::vector<uint8_t> mine(n), theirs(n);
    std::vector<int32_t> sa(n), scratch(kScratchEntries, -7), lib_sa(n);
    uint32_t index = 0;
    if (!induced_bwt(t.data(), mine.data(), sa.data(), n, scratch.data(), kScratchEntries, &index)) {
        if (n <= 2 * kScratchEntries)
            return fuzz_util::fail("the induced sort gave up on a block of %u bytes", n);
        return nullptr;  // the stage hands such a block to the library
    }
    const int32_t lib_index = divbwt(t.data(), theirs.data(), lib_sa.data(), static_cast<saidx_t>(n));
    if (static_cast<int64_t>(index) != lib_index)
        return fuzz_util::fail("index %u, the library's %d, for %u bytes", index, lib_index, n);
    if (mine != theirs)
        return fuzz_util::fail("the transformed bytes of %u bytes differ from the library's", n);
    return nullptr;
}

// Bytes 1-3: the index (little-endian, taken into 1..n: the stage refuses
// the others before the walk).
const char* inverse(const uint8_t* data, size_t size)
{
    if (size < 4)
        return nullptr;
    const std::vector<uint8_t> t = block_of(data, size, 4);
    const uint32_t n = static_cast<uint32_t>(t.size());
    if (n < 2)
        return nullptr;
    const uint32_t raw = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16;
    const uint32_t index = raw % n + 1;
    std::vector<uint8_t> mine(n, 0x5A), theirs(n, 0x5A);
    std::vector<int32_t> work(n + 1), lib_work(n + 1);
    work[0] = 1;
    lib_work[0] = 1;
    bwt_invert(t.data(), mine.data(), work.data() + 1, n, index);
    inverse_bw_transform(t.data(), theirs.data(), lib_work.data() + 1, static_cast<saidx_t>(n),
                         static_cast<saidx_t>(index));
    if (mine != theirs)
        return fuzz_util::fail("the inverse of %u bytes at index %u differs from the library's", n, index);
    // With the stage's scratch (the walk in many chains from 16 KiB on).
    std::vector<int32_t> scratch(kScratchEntries, -7);
    std::fill(mine.begin(), mine.end(), 0x5A);
    bwt_invert(t.data(), mine.data(), work.data() + 1, n, index, scratch.data(), kScratchEntries);
    if (mine != theirs)
        return fuzz_util::fail("the inverse of %u bytes at index %u with scratch differs from the library's", n,
                               index);
    return nullptr;
}

}  // namespace

const char* fuzz_qlfc_bwt(const uint8_t* data, size_t size)
{
    if (size == 0)
        return nullptr;
    return (data[0] & 0x80) ? inverse(data, size) : forward(data, size);
}
