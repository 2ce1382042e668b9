// Prints the speed of crc32_update over the whole of a buffer.
#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "base/crc32.h"

// Times five passes over one 64 MiB buffer and keeps the fastest, the one least disturbed by other
// load.
int main()
{
    crc32_init();
    std::vector<uint8_t> buf(64u << 20);
    // Takes bits 24 to 31 of the product: i = 1 gives 0x9E.
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    uint64_t best = UINT64_MAX;
    uint32_t crc = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const uint64_t t0 = monotonic_ns();
        // Printing crc keeps the calls from being optimised away; an odd pass count stops equal
        // results cancelling to zero.
        crc ^= crc32_update(0xFFFFFFFFu, buf.data(), static_cast<uint32_t>(buf.size()));
        const uint64_t t = monotonic_ns() - t0;
        best = t < best ? t : best;
    }
    std::printf("crc32_update: %.0f MB/s over 64 MiB (best of 5, %.2f ms) [%08X]\n",
                64.0 * 1e9 / static_cast<double>(best), static_cast<double>(best) * 1e-6, crc);
    return 0;
}
