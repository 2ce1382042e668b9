// The forward and inverse BWT stages: the transformed stream at its edges.
#include <gtest/gtest.h>

#include <divsufsort.h>

#include <random>
#include <string>

#include "qlfc/bwt_stage.h"
#include "stage_harness.h"

namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A stage over its own buffers of room bytes (g when 0), for transform
// blocks of g bytes.
struct BwtFixture {
    std::unique_ptr<BwtStage> s = make_stage<BwtStage>();
    std::vector<uint8_t> in, out;
    std::vector<int32_t> work;  // the guard entry, then room entries
    explicit BwtFixture(uint32_t g, uint32_t room = 0)
        : in(room ? room : g), out(room ? room : g), work((room ? room : g) + 1)
    {
        coro_init(&s->co, nullptr);
        s->block_limit = g;
        s->block_room = room ? room : g;
        s->in_block = in.data();
        s->out_block = out.data();
        s->work = work.data() + 1;
    }
    StageRun forward(const Bytes& data, size_t room = 1 << 20) { return run_stage(&s->co, bwt_forward, data, room); }
    StageRun inverse(const Bytes& data, size_t room = 1 << 20) { return run_stage(&s->co, bwt_inverse, data, room); }
};

TEST(QlfcBwt, SmallBlocks)
{
    const struct {
        const char* block;
        Bytes stream;
    } cases[] = {
        {"x", {0x00, 0x01, 'x'}},
        {"ab", {0x00, 0x01, 'b', 'a'}},
        {"ba", {0x00, 0x02, 'a', 'b'}},
        {"aa", {0x00, 0x02, 'a', 'a'}},
        {"banana", {0x00, 0x04, 'a', 'n', 'n', 'b', 'a', 'a'}},
    };
    for (const auto& c : cases) {
        BwtFixture f(8192);
        const StageRun fw = f.forward(bytes_of(c.block));
        EXPECT_EQ(fw.out, c.stream) << c.block;
        EXPECT_EQ(fw.codes.back(), 0u);
        EXPECT_EQ(f.inverse(c.stream).out, bytes_of(c.block)) << c.block;
    }
}

TEST(QlfcBwt, EmptyInputWritesNothing)
{
    BwtFixture f(1024);
    const StageRun fw = f.forward({});
    EXPECT_TRUE(fw.out.empty());
    EXPECT_EQ(fw.codes.back(), 0u);
    EXPECT_TRUE(f.inverse({}).out.empty());
}

TEST(QlfcBwt, BlocksOfExactlyGAndOneMore)
{
    const uint32_t g = 1024;
    for (size_t n : {size_t{3} * g, size_t{3} * g + 1}) {
        BwtFixture f(g);
        const Bytes data = text_bytes(n, n);
        const StageRun fw = f.forward(data);
        const size_t blocks = (n + g - 1) / g;
        ASSERT_EQ(fw.out.size(), n + 2 * blocks) << n;
        // Each piece of G + 2 bytes is one transform block with its header.
        for (size_t b = 0; b < blocks; ++b) {
            const size_t at = b * (g + 2);
            const uint32_t len = static_cast<uint32_t>(std::min<size_t>(g, n - b * g));
            const uint32_t index = uint32_t{fw.out[at]} << 8 | fw.out[at + 1];
            EXPECT_GE(index, 1u);
            EXPECT_LE(index, len);
        }
        EXPECT_EQ(f.inverse(fw.out).out, data) << n;
    }
}

TEST(QlfcBwt, InPlaceTransformMatchesSeparateOutput)
{
    for (const NamedInput& in : varied_inputs(20000)) {
        if (in.bytes.empty())
            continue;
        const uint32_t n = static_cast<uint32_t>(in.bytes.size());
        std::vector<int32_t> work(n);
        Bytes separate(n), inplace = in.bytes;
        const int32_t a = divbwt(in.bytes.data(), separate.data(), work.data(), static_cast<saidx_t>(n));
        const uint32_t b = bwt_transform(inplace.data(), inplace.data(), work.data(), n);
        EXPECT_EQ(static_cast<uint32_t>(a), b) << in.name;
        EXPECT_EQ(inplace, separate) << in.name;
    }
}

TEST(QlfcBwt, LargeBlocksCarryAFourByteIndex)
{
    // The suffix "baaa..." sorts last, so the index is n: 65536, beyond 16 bits.
    const uint32_t g = 65536;
    Bytes block(g, 'a');
    block[0] = 'b';
    BwtFixture f(g);
    const StageRun fw = f.forward(block);
    ASSERT_EQ(fw.out.size(), g + 4u);
    EXPECT_EQ(Bytes(fw.out.begin(), fw.out.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(f.inverse(fw.out).out, block);
}

TEST(QlfcBwt, InverseEdges)
{
    BwtFixture f(1024);
    // A header and then the end of the input.
    EXPECT_TRUE(f.inverse({0x00, 0x03}).out.empty());
    EXPECT_TRUE(f.inverse({0x00}).out.empty());

    // An index the inverse refuses (0, or beyond the block) writes nothing
    // for that block; the blocks around it are restored.
    const Bytes good = {0x00, 0x04, 'a', 'n', 'n', 'b', 'a', 'a'};
    for (const Bytes& bad_header : {Bytes{0x00, 0x00}, Bytes{0x00, 0x07}, Bytes{0xFF, 0xFF}}) {
        BwtFixture g6(6);
        Bytes stream = good;
        stream.insert(stream.end(), bad_header.begin(), bad_header.end());
        stream.insert(stream.end(), {'a', 'n', 'n', 'b', 'a', 'a'});
        stream.insert(stream.end(), good.begin(), good.end());
        EXPECT_EQ(g6.inverse(stream).out, bytes_of("bananabanana"));
    }

    // A block that exactly fills the output window ends with 0, not 2.
    BwtFixture g6(6);
    const StageRun exact = g6.inverse(good, 6);
    EXPECT_EQ(exact.out, bytes_of("banana"));
    EXPECT_EQ(exact.codes, (std::vector<uint32_t>{0}));
}

TEST(QlfcBwt, InverseOfBytesNoTransformMadeStaysInBounds)
{
    // Such bytes lead inverse_bw_transform to its guard entry; a guard left
    // unset would send it far outside its work array.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t n = 2 + rng() % 300;
        Bytes stream = {0, 0};
        for (uint32_t i = 0; i < n; ++i)
            stream.push_back(static_cast<uint8_t>("abc"[rng() % 3]));
        const uint32_t index = 1 + rng() % n;
        stream[0] = static_cast<uint8_t>(index >> 8);
        stream[1] = static_cast<uint8_t>(index);
        BwtFixture f(512);
        f.work[0] = 0x20000000;
        EXPECT_EQ(f.inverse(stream).out.size(), n) << "trial " << trial;
    }
}

// bwt_invert against inverse_bw_transform: the same bytes for transforms of
// real blocks and for bytes no transform made (which send both walks
// through the guard entry), over alphabets from one value to all 256 and
// every index.
TEST(QlfcBwt, InvertGivesTheLibrarysBytes)
{
    std::mt19937 rng(23);
    for (int trial = 0; trial < 2000; ++trial) {
        const uint32_t n = 2 + (trial % 20 == 0 ? rng() % 70000 : rng() % 300);
        const uint32_t alphabet = 1 + rng() % (trial % 3 == 0 ? 256 : 4);
        Bytes t(n);
        uint32_t index;
        if (trial % 2 == 0) {
            Bytes block(n);
            for (uint8_t& b : block)
                b = static_cast<uint8_t>(rng() % alphabet);
            std::vector<int32_t> sa(n);
            index = static_cast<uint32_t>(divbwt(block.data(), t.data(), sa.data(), static_cast<saidx_t>(n)));
        } else {
            for (uint8_t& b : t)
                b = static_cast<uint8_t>((rng() % alphabet) * (trial % 5 == 0 ? 37 : 1));
            index = 1 + rng() % n;
        }
        std::vector<int32_t> lib_work(n + 1), work(n + 1, 0x5A5A5A5A);
        lib_work[0] = 1;
        Bytes want(n), got(n);
        ASSERT_EQ(inverse_bw_transform(t.data(), want.data(), lib_work.data() + 1, static_cast<saidx_t>(n),
                                       static_cast<saidx_t>(index)),
                  0);
        bwt_invert(t.data(), got.data(), work.data() + 1, n, index);
        ASSERT_EQ(got, want) << "trial " << trial << ", n " << n << ", index " << index;
    }
}

// Buffers carved for a short input (room < G): a block that fits comes back
// whole, and a stream no such input gives, with a longer block, is cut at
// the room instead of overrunning it.
TEST(QlfcBwt, BuffersSmallerThanGHoldTheirBlocksAndNoMore)
{
    const Bytes block = text_bytes(4096);
    BwtFixture wide(8192);
    const Bytes stream = wide.forward(block).out;
    BwtFixture narrow(8192, 4096);
    EXPECT_EQ(narrow.forward(block).out, stream);
    EXPECT_EQ(narrow.inverse(stream).out, block);

    const Bytes longer = wide.forward(text_bytes(6000)).out;
    const StageRun cut = narrow.inverse(longer);
    EXPECT_LE(cut.out.size(), 6000u);
}

}  // namespace
