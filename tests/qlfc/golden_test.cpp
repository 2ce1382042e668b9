// The exact records the codec writes, pinned by hash: a change that is meant
// to leave the output alone (a faster layout, fewer branches) must keep every
// one of these. Sizes ride along so that a failure shows which way it went.
#include <gtest/gtest.h>

#include "qlfc/pipeline.h"
#include "support/run_cli.h"

namespace {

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
        uint64_t h = kFnv1aOffset, bytes = 0;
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

// Blocks of different kinds one after another, so that whatever a block
// leaves in the codec state meets a block that codes differently.
Bytes mixed_bytes()
{
    Bytes out;
    const Bytes parts[] = {text_bytes(30011, 3), random_bytes(9000, 5), runs_bytes(41000, 9),
                           all_byte_values(40), binary_bytes(23000, 21), sample_bytes(60000),
                           dates_bytes(17000, 23), Bytes(5000, 0xFF), text_bytes(12000, 29)};
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Per input and block size, the hash of the records; levels 1 ("normal
// init") and 2 ("memcpy init") must both give exactly these.
TEST(QlfcGolden, RecordsOfEveryInputAtBothLevels)
{
    std::vector<NamedInput> inputs = varied_inputs(50000);
    inputs.push_back({"sample 300000", sample_bytes(300000)});
    inputs.push_back({"mixed", mixed_bytes()});
    const uint32_t kibs[] = {1, 8, 64, 256};
    const struct {
        const char* name;
        uint64_t hash[4];  // by block size, as kibs
    } expected[] = {
        {"empty", {0xCBF29CE484222325ull, 0xCBF29CE484222325ull, 0xCBF29CE484222325ull, 0xCBF29CE484222325ull}},
        {"one byte", {0xF2EC955EEA63C59Bull, 0xF2EC955EEA63C59Bull, 0xBCEA2028C7B231F8ull, 0xBCEA2028C7B231F8ull}},
        {"all 256 values", {0x368191033A24C51ull, 0x368191033A24C51ull, 0xFF97045E7C546F3Aull, 0xFF97045E7C546F3Aull}},
        {"text", {0x51850264CA538537ull, 0x8538002A4B33F63Dull, 0xE5A10A61EDDFA6E7ull, 0xE5A10A61EDDFA6E7ull}},
        {"sample", {0xDB240112D666EBEAull, 0x23AC4309D654E4ECull, 0x824B0C7C5939E891ull, 0x824B0C7C5939E891ull}},
        {"binary", {0xB376879CD02AA559ull, 0xCED8876A3550D376ull, 0x3CFBCDC4EAF8FA89ull, 0x3CFBCDC4EAF8FA89ull}},
        {"random", {0xEBDFE3B38B0DA0ECull, 0x9C7698B07DA46D70ull, 0xA3D8FCBA844B84DEull, 0xA3D8FCBA844B84DEull}},
        {"runs", {0x5AF4732F6A586830ull, 0x5D95252FE5D59BA7ull, 0xA8CF6E9BE317E0D6ull, 0xA8CF6E9BE317E0D6ull}},
        {"dates", {0xDDDA3E66023DF1C9ull, 0xAC5A28CC60A27DD4ull, 0xE7C286D8FA5D0145ull, 0xE7C286D8FA5D0145ull}},
        {"zeros", {0x86ED62044E508938ull, 0x1C5454360A1927B9ull, 0xD15679286470633Cull, 0xD15679286470633Cull}},
        {"sample 300000", {0x7A5DE3A38F8FA07Bull, 0x6F5C091D9B532322ull, 0x9BC04C674DC2ECE4ull, 0xA4C30932D76780B2ull}},
        {"mixed", {0xF64AFB0C7BEA959Cull, 0x8A00B7022BB78E35ull, 0x55F5A9FBC4016371ull, 0x49499F3315635865ull}},
    };
    ASSERT_EQ(inputs.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const NamedInput& in = inputs[i];
        ASSERT_EQ(in.name, expected[i].name);
        for (int k = 0; k < 4; ++k) {
            for (int32_t level = 1; level <= 2; ++level) {
                const FrameResult r =
                    run_frame_on(in.bytes, kibs[k] * 1024, level, level & 1, kQlfcHooks, 1, "qlfc");
                ASSERT_EQ(r.rc, kRunComplete) << in.name << " at " << kibs[k] << " KiB: " << r.err;
                EXPECT_TRUE(r.restored == in.bytes) << in.name << " at " << kibs[k] << " KiB, level " << level;
                const uint64_t h = fnv1a(r.compressed);
                EXPECT_EQ(h, expected[i].hash[k]) << in.name << " at " << kibs[k] << " KiB, level " << level
                                                  << ": 0x" << std::hex << std::uppercase << h;
            }
        }
    }
}

}  // namespace
