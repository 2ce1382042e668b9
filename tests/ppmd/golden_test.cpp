// The coded bytes are fixed: any change to the model, its order of changes
// or the coder shows here as a different hash, even one that encoder and
// decoder share and a round trip cannot see.
#include <gtest/gtest.h>

#include "ppmd_fixture.h"
#include "support/run_cli.h"

namespace {

TEST(PpmGolden, CodedBytesAreUnchanged)
{
    struct Case {
        const char* input;
        size_t size;
        int32_t level;
        uint64_t hash;
    };
    // The megabyte of text at level 16 exhausts the model memory, so the
    // pruning is in its coded bytes too.
    const Case cases[] = {
        {"text", 8192, 2, 0x53aaf5f244fdcf1eull},     {"text", 8192, 5, 0x54826c7235ec89b2ull},
        {"text", 8192, 8, 0xf6bd3009d0f4f2ccull},     {"binary", 8192, 5, 0xd5114d94d96c90a3ull},
        {"binary", 65536, 8, 0x32570f88a9e008dfull},  {"text", 65536, 64, 0xa28c516b9d213ee6ull},
        {"text", 1048576, 16, 0x85a8aed15da7cb04ull}, {"all", 2560, 1, 0x046e8dd215fdc7f2ull},
    };
    for (const Case& c : cases) {
        const std::string name = c.input;
        const Bytes data = name == "text"     ? text_bytes(c.size)
                           : name == "binary" ? binary_bytes(c.size)
                                              : all_byte_values(c.size / 256);
        StagePtr st = make_stage(c.level);
        // The text area is emptied only when the model is pruned or rebuilt.
        uint32_t rebuilds = 0;
        const uint8_t* text_top = st->text_top;
        const Bytes coded = encode_direct(st.get(), data, [&](PpmStage* s, size_t) {
            rebuilds += s->text_top < text_top;
            text_top = s->text_top;
        });
        if (c.size == 1048576) {
            EXPECT_GT(rebuilds, 0u);
        }
        EXPECT_EQ(fnv1a(coded), c.hash) << c.input << " " << c.size << " bytes, level " << c.level;
    }
}

}  // namespace

namespace {

// The varied inputs, and enough of the sample that 256 KiB blocks come out
// whole and in part; built once for every level.
const std::vector<NamedInput>& wide_inputs()
{
    static const std::vector<NamedInput> inputs = [] {
        std::vector<NamedInput> v = varied_inputs(40000);
        v.push_back({"sample", sample_bytes(300000)});
        return v;
    }();
    return inputs;
}

struct WideCase {
    uint32_t kib;
    uint64_t bytes;  // records of all inputs
    uint64_t hash;   // fnv1a over those records, input after input
};

class PpmGoldenWide : public testing::TestWithParam<int32_t> {};

// The records the frame writes, and the bytes it restores from them.
TEST_P(PpmGoldenWide, RecordsAreUnchanged)
{
    const int32_t level = GetParam();
    const struct {
        int32_t level;
        WideCase cases[4];
    } table[] = {
        {1,
         {{1, 237746, 0xDC48BAB7EEA816CBull},
          {8, 199173, 0xA2ACD6C90186D9F9ull},
          {64, 186417, 0x849318421851EB12ull},
          {256, 182371, 0xE9C639BEDE0218A0ull}}},
        {2,
         {{1, 230619, 0x946E202B8A89E485ull},
          {8, 188373, 0x723D4EAC9B322545ull},
          {64, 173164, 0x9D5D74FC01DB490Bull},
          {256, 167404, 0xA82DE7A7B97D38EAull}}},
        {5,
         {{1, 229692, 0x53EC2638D9866C33ull},
          {8, 186832, 0xAE21599B1F56AFF2ull},
          {64, 170599, 0xDF8D7C9B07A8B632ull},
          {256, 164397, 0x6D4684E0F8C0B6BAull}}},
        {8,
         {{1, 230128, 0x7740A92023EBB6C8ull},
          {8, 187303, 0x1E302959D40BC1CFull},
          {64, 170994, 0x5ADACB37082261F6ull},
          {256, 165061, 0xEE07D0BE98F35575ull}}},
        {16,
         {{1, 230624, 0x5F110CDC3BDD2DE3ull},
          {8, 187943, 0xFE9B2961E1EDDB62ull},
          {64, 171651, 0x66E4145985EBF4BDull},
          {256, 166256, 0xBA85598FBD11D0FAull}}},
        {64,
         {{1, 230747, 0xC9E9F40A18E2CFB0ull},
          {8, 188405, 0x96FCBC30FAB9DA32ull},
          {64, 172123, 0x88BC6AA7522E3701ull},
          {256, 167224, 0x19F102E3CF8BCF70ull}}},
    };
    for (const auto& row : table) {
        if (row.level != level)
            continue;
        for (const WideCase& c : row.cases) {
            uint64_t h = kFnv1aOffset, bytes = 0;
            for (const NamedInput& in : wide_inputs()) {
                const FrameResult r = run_frame_on(in.bytes, c.kib * 1024, level, 1, kPpmdHooks);
                ASSERT_EQ(r.rc, kRunComplete) << in.name << " at " << c.kib << " KiB: " << r.err;
                EXPECT_TRUE(r.restored == in.bytes) << in.name << " at " << c.kib << " KiB";
                h = fnv1a(r.compressed, h);
                bytes += r.compressed.size();
            }
            EXPECT_EQ(bytes, c.bytes) << "level " << level << ", " << c.kib << " KiB";
            EXPECT_EQ(h, c.hash) << "level " << level << ", " << c.kib << " KiB: 0x" << std::hex << h;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PpmGoldenWide, testing::Values(1, 2, 5, 8, 16, 64));

}  // namespace
