// The exact records the codec writes, pinned by hash: a change that is meant
// to leave the output alone (a faster layout, fewer branches) must keep every
// one of these. Sizes ride along so that a failure shows which way it went.
#include <gtest/gtest.h>

#include "qlfc/pipeline.h"
#include "support/run_cli.h"

namespace {

uint64_t fnv1a(const Bytes& b, uint64_t h)
{
    for (uint8_t x : b)
        h = (h ^ x) * 0x100000001B3ull;
    return h;
}

TEST(QlfcGolden, RecordsAtEveryBlockSize)
{
    std::vector<NamedInput> inputs = varied_inputs(70000);
    inputs.push_back({"sample", sample_bytes(600000)});
    const struct {
        uint32_t kib;
        uint64_t bytes;
        uint64_t hash;
    } cases[] = {
        {1, 518920, 0xE34A5D1CC3EE154Dull},
        {8, 357703, 0xC89FD1B2EBE2A534ull},
        {12, 363756, 0x4ED0989938E178B9ull},
        {64, 307306, 0xEE44075DC2604E7Dull},
        {256, 288320, 0x5DC7B77846C64E70ull},
    };
    for (const auto& c : cases) {
        uint64_t h = 0xCBF29CE484222325ull, bytes = 0;
        for (const NamedInput& in : inputs) {
            const FrameResult r = run_frame_on(in.bytes, c.kib * 1024, 1, 1, kQlfcHooks, 1, "qlfc");
            ASSERT_EQ(r.rc, kRunComplete) << in.name << " at " << c.kib << " KiB: " << r.err;
            EXPECT_TRUE(r.restored == in.bytes) << in.name << " at " << c.kib << " KiB";
            h = fnv1a(r.compressed, h);
            bytes += r.compressed.size();
        }
        EXPECT_EQ(bytes, c.bytes) << c.kib << " KiB";
        EXPECT_EQ(h, c.hash) << c.kib << " KiB: 0x" << std::hex << h;
    }
}

}  // namespace
