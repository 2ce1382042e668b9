#include "zstd_codecs/zstd_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/state_arena.h"
#include "support/run_cli.h"
#include "support/test_data.h"
#include "zstd_codecs/zstd_blocks.h"
#include "zstd_reference.h"

namespace {

constexpr uint32_t kKiB = 1024;
const uint32_t kSupportedSizes[] = {1 * kKiB, 2 * kKiB, 4 * kKiB, 8 * kKiB, 16 * kKiB, 32 * kKiB, 64 * kKiB,
                                    128 * kKiB};

bool build_sets_block_logs()
{
    return kZstdBuildLogs == ZstdLogs::kFromBlockSize;
}

// Runs the codec as the entry function does (rebuild before every block) and
// checks the round trip byte for byte and the shape of every record.
void expect_zstd_round_trip(const Bytes& data, uint32_t block_size, int32_t level, const std::string& what)
{
    SCOPED_TRACE(what + ", block " + std::to_string(block_size) + ", level " + std::to_string(level));
    const std::vector<Bytes> records = expect_round_trip(data, block_size, level, kZstdHooks);
    for (size_t i = 0; i < records.size(); ++i) {
        const size_t n = std::min<size_t>(block_size, data.size() - i * block_size);
        ASSERT_GE(records[i].size(), 2u);
        if (records[i][0] == kMethodStored)
            EXPECT_EQ(records[i].size(), n + 1) << "record " << i;
        else
            EXPECT_EQ(records[i][0], kZstdMethodBlock) << "record " << i;
    }
}

TEST(ZstdDriver, RoundTripsEverySupportedBlockSizeAtLevels1_3_19_22)
{
    // At least two full blocks and a shorter last one at every size.
    const Bytes whole = sample_bytes(2 * 128 * kKiB + 777);
    const std::vector<NamedInput> mix = varied_inputs(10 * kKiB);
    for (const uint32_t bs : kSupportedSizes)
        for (const int32_t level : {1, 3, 19, 22}) {
            const size_t n = std::max(80 * kKiB, 2 * bs) + 777;
            const Bytes sample(whole.begin(), whole.begin() + static_cast<long>(n));
            expect_zstd_round_trip(sample, bs, level, "sample");
            for (const NamedInput& in : mix)
                expect_zstd_round_trip(in.bytes, bs, level, in.name);
        }
}

// A random block does not shrink and is stored; a run of one byte value is a
// short zstd block. Both come back unchanged.
TEST(ZstdDriver, StoresWhatDoesNotShrinkAndCodesRuns)
{
    struct Case {
        const char* name;
        Bytes block;
        uint32_t block_size;
        uint8_t method;
    };
    const Case cases[] = {
        {"random", random_bytes(8 * kKiB, 5), 8 * kKiB, kMethodStored},
        {"random, largest block", random_bytes(128 * kKiB, 7), 128 * kKiB, kMethodStored},
        {"one repeated byte", Bytes(8 * kKiB, 0x61), 8 * kKiB, kZstdMethodBlock},
        {"one repeated byte, largest block", Bytes(128 * kKiB, 0), 128 * kKiB, kZstdMethodBlock},
        {"short random tail", random_bytes(300, 6), 8 * kKiB, kMethodStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameResult r = run_frame_on(c.block, c.block_size, 3, 1, kZstdHooks);
        ASSERT_EQ(r.rc, kRunComplete) << r.err;
        const std::vector<Bytes> records = split_records(r.compressed);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0][0], c.method);
        if (c.method == kMethodStored)
            EXPECT_EQ(records[0].size(), c.block.size() + 1);
        else
            EXPECT_LT(records[0].size(), 40u);
        EXPECT_TRUE(r.restored == c.block);
    }
}

// Records are exactly what the library writes for a freshly begun context
// with this build's parameters, full blocks and the shorter last one alike;
// level 0 is the library's default level and levels above its maximum are
// its maximum.
TEST(ZstdDriver, RecordsMatchTheLibraryForThisBuildsParameters)
{
    const Bytes sample = sample_bytes(3 * 128 * kKiB + 5000);
    for (const uint32_t bs : {8 * kKiB, 128 * kKiB})
        for (const int32_t level : {0, 1, 3, 19, 22, 40}) {
            SCOPED_TRACE("block " + std::to_string(bs) + ", level " + std::to_string(level));
            const Bytes data(sample.begin(), sample.begin() + static_cast<long>(bs + bs / 3));
            const FrameResult r = run_frame_on(data, bs, level, 1, kZstdHooks);
            ASSERT_EQ(r.rc, kRunComplete) << r.err;
            const std::vector<Bytes> records = split_records(r.compressed);
            ASSERT_EQ(records.size(), 2u);
            const int lib_level = level == 0 ? ZSTD_CLEVEL_DEFAULT : std::min(level, ZSTD_maxCLevel());
            const Bytes first(data.begin(), data.begin() + bs);
            const Bytes last(data.begin() + bs, data.end());
            EXPECT_TRUE(records[0] == reference_body(first, bs, lib_level, build_sets_block_logs()));
            EXPECT_TRUE(records[1] == reference_body(last, bs, lib_level, build_sets_block_logs()));
        }
}

// The driver is compiled with the second build's option exactly when the
// tests are, and runs on the zstd it was compiled against (a build pointed at
// another zstd must not load the system's at run time).
TEST(ZstdDriver, BuildOptionAndLibraryVersionAreThoseOfThisBuild)
{
    EXPECT_EQ(build_sets_block_logs(), BLOCKTALLY_EXPECT_ZSTD_BLOCK_PARAMS != 0);
    EXPECT_EQ(ZSTD_versionNumber(), static_cast<unsigned>(ZSTD_VERSION_NUMBER));
}

// Restoring the snapshot in place of a rebuild gives the same records: the
// whole context lies in the arena's used prefix.
TEST(ZstdDriver, RestoredContextCodesLikeAFreshOne)
{
    const Bytes data = sample_bytes(96 * kKiB + 33);
    for (const int32_t level : {1, 5, 19}) {
        SCOPED_TRACE(level);
        const FrameResult fresh = run_frame_on(data, 8 * kKiB, level, 1, kZstdHooks);
        const FrameResult restored = run_frame_on(data, 8 * kKiB, level, 0, kZstdHooks);
        ASSERT_EQ(fresh.rc, kRunComplete);
        ASSERT_EQ(restored.rc, kRunComplete);
        EXPECT_TRUE(fresh.compressed == restored.compressed);
        EXPECT_TRUE(restored.restored == data);
    }
}

TEST(ZstdDriver, RefusesUnsupportedBlockSizesBeforeTheLog)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(20000));
    for (const char* codec : {"zstd", "zstddict"})
        for (const char* kib : {"3", "6", "12", "256", "1048576"}) {
            SCOPED_TRACE(std::string(codec) + " " + kib);
            const CliResult r = run_cli({"in", kib, codec, "3"}, dir);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string(codec) +
                                 ": the block size must be a power of two from 1 to 128 KiB (1, 2, 4, 8, 16, 32, 64 "
                                 "or 128)\n");
            EXPECT_EQ(read_text(dir + "/log.txt"), "");
        }
}

TEST(ZstdDriver, CommandLineRunsReportMatchingCrcsAndAppendRows)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", sample_bytes(200 * kKiB + 1));
    const CliResult a = run_cli({"in", "8", "zstd", "19", "3"}, dir);
    const CliResult b = run_cli({"in", "8", "zstddict", "3", "3"}, dir);
    for (const CliResult* r : {&a, &b}) {
        EXPECT_EQ(r->status, 0) << r->err;
        const Report rep = parse_report(r->err);
        ASSERT_TRUE(rep.ok) << r->err;
        EXPECT_EQ(rep.block_size, 8 * kKiB);
        EXPECT_EQ(rep.restored_crc, rep.input_crc);
        EXPECT_EQ(rep.decompressed_to, rep.read_bytes);
        EXPECT_LT(rep.compressed, rep.read_bytes);
    }
    const std::string log = read_text(dir + "/log.txt");
    EXPECT_EQ(log.rfind("{ 19, ", 0), 0u) << log;
    EXPECT_NE(log.find("\n{  3, "), std::string::npos) << log;
}

// The shared steps never take an error result for a length.
TEST(ZstdBlocks, ErrorResultsAreNeverLengths)
{
    uint8_t* memory = alloc_aligned(sizeof(StateArena));
    auto* a = reinterpret_cast<StateArena*>(memory);
    const Bytes big(16 * kKiB, 0x33);
    Bytes out(64 * kKiB, 0);

    // A block larger than the window: zstd refuses it, so it reads as "store".
    ASSERT_TRUE(zstd_build_cctx(&a->context, &a->used, 3, 8 * kKiB, ZstdLogs::kLibrary, {nullptr, 0}));
    EXPECT_GT(a->used, 0u);
    EXPECT_GE(static_cast<uint8_t*>(a->context), a->data);
    EXPECT_LT(static_cast<uint8_t*>(a->context), a->data + a->used);
    EXPECT_EQ(zstd_encode_block(a->context, out.data(), 2 * 8 * kKiB - 1, big.data(), 8 * kKiB + 1), 0u);
    EXPECT_GT(zstd_encode_block(a->context, out.data(), 2 * 8 * kKiB - 1, big.data(), 8 * kKiB), 0u);
    const CodecRun run{8 * kKiB, 3};
    EXPECT_EQ(kZstdHooks.encode(memory, run, big.data(), 8 * kKiB + 1, out.data(), 16 * kKiB), 0u);

    // Parameters zstd rejects (a 256-byte window) fail the build, leaving no
    // context; a null context codes nothing.
    EXPECT_FALSE(zstd_build_cctx(&a->context, &a->used, 3, 256, ZstdLogs::kFromBlockSize, {nullptr, 0}));
    EXPECT_EQ(a->context, nullptr);
    EXPECT_EQ(zstd_encode_block(nullptr, out.data(), 1000, big.data(), 100), 0u);

    // Garbage is no block: nothing produced.
    ASSERT_TRUE(zstd_build_dctx(&a->context, &a->used, {nullptr, 0}));
    const Bytes junk = {kZstdMethodBlock, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
    EXPECT_EQ(kZstdHooks.decode(memory, run, junk.data(), static_cast<uint32_t>(junk.size()), out.data(), 8 * kKiB),
              0u);
    EXPECT_EQ(zstd_decode_block(nullptr, out.data(), 100, junk.data() + 1, 6), 0u);
    free_aligned(memory);
}

// Each block starts a new session: the size pledged at the build (one block)
// is never checked against what earlier blocks consumed.
TEST(ZstdBlocks, EveryBlockForgetsThePledgedSize)
{
    uint8_t* memory = alloc_aligned(sizeof(StateArena));
    auto* a = reinterpret_cast<StateArena*>(memory);
    const Bytes block = text_bytes(4 * kKiB, 9);
    Bytes out(8 * kKiB, 0);
    ASSERT_TRUE(zstd_build_cctx(&a->context, &a->used, 3, 4 * kKiB, kZstdBuildLogs, {nullptr, 0}));
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(zstd_encode_block(a->context, out.data(), 8 * kKiB - 1, block.data(), 4 * kKiB), 0u) << i;
    free_aligned(memory);
}

}  // namespace
