// The forward and inverse BWT stages: the transformed stream at its edges.
#include <gtest/gtest.h>

#include <divsufsort.h>

#include <random>
#include <string>

#include "qlfc/bwt_stage.h"
#include "qlfc/suffix_sort.h"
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
        std::vector<int32_t> scratch(65536);
        const uint32_t b = bwt_transform(inplace.data(), inplace.data(), work.data(), n, scratch.data(), 65536);
        EXPECT_EQ(static_cast<uint32_t>(a), b) << in.name;
        EXPECT_EQ(inplace, separate) << in.name;
    }
}

// One block of n bytes of a kind the induced sort has to get right: its
// reduced strings come out long or short, with few names or all unique,
// nested deep (repeats) or not at all.
Bytes sort_block(uint32_t kind, uint32_t n, std::mt19937& rng)
{
    Bytes b(n);
    switch (kind) {
    case 0:  // random over 1 to 4 values, or all 256
    case 1: {
        const uint32_t alphabet = kind == 0 ? 1 + rng() % 4 : 256;
        for (uint8_t& x : b)
            x = static_cast<uint8_t>(rng() % alphabet);
        return b;
    }
    case 2:
        return text_bytes(n, rng());
    case 3:
        return runs_bytes(n, rng());
    case 4:
        return binary_bytes(n, rng());
    case 5: {  // one byte, or a period of 2 to 12 bytes of few values or many, now and then with one byte off
        const uint32_t period = 1 + rng() % 12, values = rng() % 2 ? 3 : 200;
        for (uint32_t i = 0; i < n; ++i)
            b[i] = i < period ? static_cast<uint8_t>(rng() % values) : b[i - period];
        if (rng() % 2)
            b[rng() % n] ^= 1;
        return b;
    }
    case 6: {  // one long repeat of a piece of the sample, or of random bytes
        const Bytes piece = rng() % 2 ? sample_bytes(1 + rng() % 3000) : random_bytes(1 + rng() % 3000, rng());
        for (uint32_t i = 0; i < n; ++i)
            b[i] = piece[i % piece.size()];
        return b;
    }
    case 7: {  // up and down by turns (an LMS suffix at every other byte), over many values or few
        const uint32_t spread = rng() % 2 ? 128 : 2;
        for (uint32_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(i % 2 ? rng() % spread : 128 + rng() % spread);
        return b;
    }
    case 10: {  // steps round a small alphabet, a few of them one further
        const uint32_t step = 1 + rng() % 11, alphabet = 2 + rng() % 40;
        for (uint32_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>((i * step + (rng() % 3 == 0)) % alphabet);
        return b;
    }
    case 11: {  // one run and one other byte, over and over: few LMS suffixes, all alike far down
        const uint32_t run = 100 + rng() % 2000;
        for (uint32_t i = 0; i < n; ++i)
            b[i] = i % (run + 1) == run ? 'b' : 'a';
        return b;
    }
    case 8: {  // a piece of the sample
        static const Bytes sample = sample_bytes(1 << 20);
        const auto at = sample.begin() + static_cast<std::ptrdiff_t>(rng() % (sample.size() - n));
        return Bytes(at, at + n);
    }
    default:  // all 256 values rising, or falling, round and round
        for (uint32_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(kind == 9 ? i : 255 - i);
        return b;
    }
}

// The induced sort against divbwt, index and every byte, in place, with
// garbage in the suffix array and whatever the last block left in the
// scratch space (garbage to begin with): every kind at the
// small sizes, and around every power of two up to 256 KiB. Up to twice
// the scratch space's entries it never gives up; past that a block may be
// left to divbwt, and the stage's transform is checked instead.
TEST(QlfcBwt, InducedSortGivesTheLibrarysTransform)
{
    const uint32_t kinds = 13;
    std::mt19937 rng(29);
    std::vector<int32_t> scratch(65536);
    for (int32_t& v : scratch)
        v = static_cast<int32_t>(rng());
    const auto check = [&](uint32_t kind, uint32_t n) {
        const Bytes block = sort_block(kind, n, rng);
        std::vector<int32_t> lib_sa(n), sa(n, -5);
        Bytes want(n), got = block;
        const int32_t lib = divbwt(block.data(), want.data(), lib_sa.data(), static_cast<saidx_t>(n));
        uint32_t index = 0;
        if (n <= 2 * scratch.size()) {
            ASSERT_TRUE(induced_bwt(got.data(), got.data(), sa.data(), n, scratch.data(), 65536, &index))
                << "kind " << kind << ", n " << n;
        } else {
            index = bwt_transform(got.data(), got.data(), sa.data(), n, scratch.data(), 65536);
        }
        ASSERT_EQ(index, static_cast<uint32_t>(lib)) << "kind " << kind << ", n " << n;
        ASSERT_TRUE(got == want) << "kind " << kind << ", n " << n;
    };
    for (uint32_t n = 1; n <= 70; ++n)
        for (uint32_t kind = 0; kind < kinds; ++kind)
            check(kind, n);
    // Short blocks over a few values reach the end of the text in the
    // middle of comparisons, and nest deep.
    const uint32_t short_kinds[] = {0, 3, 5, 7, 8, 10};
    for (int trial = 0; trial < 2000; ++trial)
        check(short_kinds[trial % 6], 2 + rng() % 300);
    for (uint32_t k = 7; k <= 18; ++k) {
        const uint32_t p = 1u << k;
        for (uint32_t n : {p - 1, p, p + 1}) {
            // Large blocks take turns over the kinds, small ones take all.
            const uint32_t step = k <= 12 ? 1 : k <= 15 ? 4 : 6;
            for (uint32_t kind = (n + k) % step; kind < kinds; kind += step)
                check(kind, n);
        }
    }
}

// Without bucket space for a reduced string the induced sort gives up
// before it writes anything, and the stage's transform takes divbwt's.
TEST(QlfcBwt, InducedSortWithoutRoomLeavesTheBlockToTheLibrary)
{
    // "bacada" repeated: an LMS suffix at every other byte (so no spare room
    // in the suffix array) and four names, so a reduced string to sort.
    Bytes block(60);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>("bacada"[i % 6]);
    const uint32_t n = static_cast<uint32_t>(block.size());
    std::vector<int32_t> sa(n), scratch(2);
    Bytes got = block;
    uint32_t index = 0;
    EXPECT_FALSE(induced_bwt(got.data(), got.data(), sa.data(), n, scratch.data(), 2, &index));
    EXPECT_EQ(got, block);
    Bytes want(n);
    const int32_t lib = divbwt(block.data(), want.data(), sa.data(), static_cast<saidx_t>(n));
    EXPECT_EQ(bwt_transform(got.data(), got.data(), sa.data(), n, scratch.data(), 2), static_cast<uint32_t>(lib));
    EXPECT_EQ(got, want);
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
        // With room for the checkpoints of a walk in many chains (used
        // from 16 KiB on), and with too little.
        std::vector<int32_t> scratch(n / 32 + 200, 0x5A5A5A5A);
        std::fill(got.begin(), got.end(), 0);
        bwt_invert(t.data(), got.data(), work.data() + 1, n, index, scratch.data(),
                   static_cast<uint32_t>(scratch.size()));
        ASSERT_EQ(got, want) << "chains: trial " << trial << ", n " << n << ", index " << index;
        std::fill(got.begin(), got.end(), 0);
        bwt_invert(t.data(), got.data(), work.data() + 1, n, index, scratch.data(), n / 32);
        ASSERT_EQ(got, want) << "no room: trial " << trial << ", n " << n << ", index " << index;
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
