// Prints the speed of crc32_update over the whole of a buffer.
#include <cstdio>
#include <vector>

#include "driver/crc32.h"
#include "driver/run_frame.h"

int main()
{
    crc32_init();
    std::vector<uint8_t> buf(64u << 20);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    uint32_t best = 0xFFFFFFFFu, crc = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const uint32_t t0 = monotonic_ms();
        crc ^= crc32_update(0xFFFFFFFFu, buf.data(), static_cast<uint32_t>(buf.size()));
        const uint32_t t = monotonic_ms() - t0;
        best = t < best ? t : best;
    }
    std::printf("crc32_update: %.0f MB/s over 64 MiB (best of 5, %u ms) [%08X]\n",
                64.0 * 1000.0 / (best ? best : 1), best, crc);
    return 0;
}
