// The qlfc codec end to end: codec state layout, the pipeline over the two
// init modes, round trips over real, varied data at every block size, and
// the command line.
#include <gtest/gtest.h>

#include <fstream>

#include "driver/state_arena.h"
#include "qlfc/decoder.h"
#include "qlfc/pipeline.h"
#include "stage_harness.h"
#include "support/run_cli.h"

// Declared by hand with C linkage: the name has to match the definition for the link to succeed,
// and the type has to match too, though the linker does not check it.
extern "C" const unsigned int qlfc_context_maps_size;

namespace {

// Owns one allocation holding two equal halves, the live codec state at mem and its snapshot one
// snapshot_distance further on. size is declared before mem because members initialise in that
// order and mem is computed from it.
struct CodecMemory {
    uint64_t size;
    uint8_t* mem;
    explicit CodecMemory(uint32_t block_size, uint64_t input_length = kUnknownLength)
        : size(qlfc_state_size(block_size, input_length)), mem(alloc_aligned(2 * snapshot_distance(size)))
    {
    }
    ~CodecMemory() { free_aligned(mem); }
    // Where state_snapshot(mem, size) puts its copy; restore lengths are read from here and not
    // from the live state.
    uint8_t* snapshot() const { return mem + snapshot_distance(size); }
};

TEST(QlfcState, ArenaCarvingAndRestoreLength)
{
    EXPECT_EQ(qlfc_context_maps_size, kContextMapsSize);
    // Compression takes 7 * G plus two index widths: 7 * 1024 + 2 * 2 = 7172, or + 2 * 4 once G
    // reaches 65536. Decompression takes 6 * G + 4 at either width. The 12288 row rounds down to G
    // = 8192 and so repeats the figures of the row above it.
    const struct {
        uint32_t block_size, g;
        uint64_t compress_used, decompress_used;
    } cases[] = {
        {1024, 1024, 7172, 6148},
        {8192, 8192, 57348, 49156},
        {12288, 8192, 57348, 49156},
        {65536, 65536, 7 * 65536 + 8, 6 * 65536 + 4},
        {1048576, 1048576, 7 * 1048576 + 8, 6 * 1048576 + 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transform_block_size(c.block_size), c.g);
        CodecMemory m(c.block_size);
        ASSERT_NE(m.mem, nullptr);
        EXPECT_GE(m.size - kArenaDataOffset, c.compress_used) << c.block_size;
        // The data area never goes below 4 MiB. Only the 1 MiB row, at 7340040 bytes, exceeds that
        // floor.
        EXPECT_EQ(m.size - kArenaDataOffset, c.compress_used > 4194304 ? c.compress_used : 4194304) << c.block_size;

        qlfc_build_compress(m.mem, c.block_size);
        EXPECT_EQ(codec_arena(m.mem)->used, c.compress_used) << c.block_size;
        // Each transform block travels with its index, 2 or 4 bytes, so the QLFC stage's limit is
        // that much larger than the BWT stage's.
        EXPECT_EQ(compress_qlfc_stage(m.mem)->block_limit, c.g + (c.g >= 65536 ? 4 : 2));
        EXPECT_EQ(compress_bwt_stage(m.mem)->block_limit, c.g);
        // The snapshot has to follow the build, since the restore length is worked out from the
        // arena use recorded in it, plus 8 bytes.
        state_snapshot(m.mem, m.size);
        EXPECT_EQ(qlfc_restore_length(m.snapshot()), c.compress_used + 8) << c.block_size;

        // Built over the compressor's memory on purpose: the arena must start again from zero, as
        // the lower total shows (57348 falls to 49156 for G = 8192).
        qlfc_build_decompress(m.mem, c.block_size);
        EXPECT_EQ(codec_arena(m.mem)->used, c.decompress_used) << c.block_size;
        state_snapshot(m.mem, m.size);
        EXPECT_EQ(qlfc_restore_length(m.snapshot()), c.decompress_used + 8) << c.block_size;
    }
}

// Buffers follow the largest block the input has: an input shorter than G
// gets its length in whole pages, the index width stays that of G.
TEST(QlfcState, BuffersForTheInputsLargestBlock)
{
    // Lengths round up to 4096-byte pages and are capped at G: 30000 needs 8 pages, 32768, and
    // 100000 needs 25, 102400. An empty input still gets one page, and an unknown length gets the
    // full G.
    const struct {
        uint32_t block_size;
        uint64_t input_length;
        uint32_t room;
    } cases[] = {
        {8192, 100000, 8192},
        {8192, 5000, 8192},  // G is smaller already
        {65536, 30000, 32768},
        {65536, 0, 4096},
        {1048576, 1048576, 1048576},
        {1048576, 102400, 102400},
        {1073741824, 100000, 102400},
        {1073741824, kUnknownLength, 1073741824},
    };
    for (const auto& c : cases) {
        const uint32_t g = transform_block_size(c.block_size);
        EXPECT_EQ(transform_block_room(c.block_size, c.input_length), c.room) << c.block_size << " " << c.input_length;
        // The room has been checked by now; building the 1 GiB case would take about 7 GiB for the
        // state and as much again for its snapshot.
        if (c.room > 1048576)
            continue;
        CodecMemory m(c.block_size, c.input_length);
        // The width comes from G and not from the room: a 30000-byte input at 65536 has room for
        // 32768 but still uses 4-byte indexes.
        const uint64_t index = g >= 65536 ? 4 : 2;
        EXPECT_EQ(m.size - kArenaDataOffset, std::max<uint64_t>(7 * uint64_t{c.room} + 2 * index, 4194304));
        qlfc_build_compress(m.mem, c.block_size, c.input_length);
        EXPECT_EQ(codec_arena(m.mem)->used, 7 * uint64_t{c.room} + 2 * index);
        // The limit stays at G although the buffers shrink to block_room, so the two fields must
        // not be used interchangeably.
        EXPECT_EQ(compress_bwt_stage(m.mem)->block_limit, g);
        EXPECT_EQ(compress_bwt_stage(m.mem)->block_room, c.room);
        EXPECT_EQ(compress_qlfc_stage(m.mem)->block_limit, c.room + index);
        qlfc_build_decompress(m.mem, c.block_size, c.input_length);
        EXPECT_EQ(codec_arena(m.mem)->used, 6 * uint64_t{c.room} + 4);
    }
}

TEST(QlfcContextMaps, GivenRowsAndTheRule)
{
    // Both maps lie in one array, with the run map directly after the rank map.
    const uint8_t* rank = qlfc_builtin_context_maps();
    const uint8_t* run = rank + kRankMapSize;
    EXPECT_EQ(rank[0], 224);
    EXPECT_EQ(rank[8], 205);
    EXPECT_EQ(rank[16], 173);
    EXPECT_EQ(rank[24], 255);
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(rank[i], 0) << i;
    const uint8_t run_rows[8] = {80, 168, 115, 59, 51, 58, 99, 250};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(run[i], run_rows[i]) << i;
    // Beyond them: rank class 1 + [newest rank > 1] + 2 [second newest > 1];
    // run class 1 + min(rh, 7) + 8 [rank > 1].
    const auto rank_index = [](uint32_t flags, uint32_t history, uint32_t le) {
        return flags << 11 | history << 3 | le;
    };
    // Adding 2048 sets the lowest flags bit. Without it the index would be 3, one of the given
    // rows that hold 0, and the rule would not be tested.
    EXPECT_EQ(rank[rank_index(0, 0b0000, 3) + 2048], 1);
    // The low two history bits stand for the newest rank and the next two for the second newest; a
    // non-zero pair counts as a rank above 1. So 0b0001 gives 1 + 1 = 2 and 0b1100 gives 1 + 2 =
    // 3.
    EXPECT_EQ(rank[rank_index(5, 0b0001, 0)], 2);
    EXPECT_EQ(rank[rank_index(0, 0b1100, 7)], 3);
    EXPECT_EQ(rank[rank_index(15, 0xFF, 7)], 4);
    const auto run_index = [](uint32_t one, uint32_t flags, uint32_t r1, uint32_t rh) {
        return one << 10 | flags << 6 | r1 << 3 | rh;
    };
    // A non-zero field above rh moves the index past the eight given rows. The third lookup, with
    // r1 = 1 and rh = 3, gives 1 + 3 + 8 = 12.
    EXPECT_EQ(run[run_index(1, 0, 0, 0)], 1);
    EXPECT_EQ(run[run_index(7, 15, 0, 7)], 8);
    EXPECT_EQ(run[run_index(0, 3, 1, 3)], 12);
    EXPECT_EQ(run[run_index(2, 0, 7, 7)], 16);
}

// The transformed stream inside a record, read back with the QLFC decoder alone.
Bytes transformed_stream(const Bytes& record, uint32_t g)
{
    std::unique_ptr<QlfcStage> s = make_stage<QlfcStage>();
    coro_init(&s->co, nullptr);
    // The limit, maps and model must equal those the compressor started with: the model adapts as
    // it decodes, so any difference at the start would derail everything after it.
    s->block_limit = g + (g >= 65536 ? 4 : 2);
    s->context_maps = qlfc_builtin_context_maps();
    model_reset(&s->model);  // as a first build does
    return run_stage(&s->co, qlfc_decode, record).out;
}

Bytes compress_one(uint32_t block_size, const Bytes& block)
{
    // Fresh memory for each call and no input length, so the result is a reference from buffers
    // carved for the full G, untouched by earlier blocks.
    CodecMemory m(block_size);
    qlfc_build_compress(m.mem, block_size);
    Bytes out(2 * block_size + 64);
    // The call writes into the full-size buffer first, and then the resize trims it to the
    // returned length.
    out.resize(qlfc_compress_block(m.mem, block.data(), static_cast<uint32_t>(block.size()), out.data(),
                                   static_cast<uint32_t>(out.size())));
    return out;
}

// The records of an input shorter than G are those of buffers carved for G,
// and the same at any G of the same index width.
TEST(QlfcState, RecordsDoNotDependOnTheBuffers)
{
    // The first row uses 2-byte indexes and the other two 4-byte ones; each input is shorter than
    // its block, so it forms a single record.
    const struct {
        uint32_t block_size;
        size_t n;
    } cases[] = {{16384, 5000}, {65536, 30001}, {1048576, 100000}};
    for (const auto& c : cases) {
        const Bytes data = sample_bytes(c.n);
        const Bytes want = compress_one(c.block_size, data);
        for (int level = 1; level <= 2; ++level) {
            const FrameResult r = run_frame_on(data, c.block_size, level, level & 1, kQlfcHooks, 1, "qlfc");
            ASSERT_EQ(r.rc, kRunComplete) << r.err;
            const std::vector<Bytes> records = split_records(r.compressed);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_TRUE(records[0] == want) << c.block_size << " level " << level;
            EXPECT_TRUE(r.restored == data);
        }
    }
    const Bytes data = sample_bytes(100000);
    const FrameResult huge = run_frame_on(data, 1073741824, 2, 0, kQlfcHooks, 1, "qlfc");
    ASSERT_EQ(huge.rc, kRunComplete) << huge.err;
    // The reference is built at 1 MiB because that shares the 4-byte index width, and compress_one
    // at 1 GiB would carve buffers for the whole block.
    EXPECT_TRUE(split_records(huge.compressed)[0] == compress_one(1048576, data));
    EXPECT_TRUE(huge.restored == data);
}

TEST(QlfcPipeline, TransformBlocksInsideOneRecord)
{
    const struct {
        uint32_t block_size;
        size_t n;
        std::vector<size_t> pieces;  // transform block lengths
    } cases[] = {
        {12288, 12288, {8192, 4096}},
        {12288, 8192, {8192}},  // exactly G: no empty second block
        {8192, 1, {1}},
        {65536, 65536, {65536}},
        {131072 + 4096, 131072 + 4096, {131072, 4096}},
    };
    for (const auto& c : cases) {
        const uint32_t g = transform_block_size(c.block_size);
        const Bytes block = sample_bytes(c.n);
        const Bytes stream = transformed_stream(compress_one(c.block_size, block), g);
        // The width depends on G alone, so a short last piece keeps it. 12288 bytes at G = 8192
        // become 2 + 8192 + 2 + 4096 = 12292 bytes of stream.
        const size_t header = g >= 65536 ? 4 : 2;
        size_t at = 0;
        for (size_t len : c.pieces) {
            ASSERT_LE(at + header, stream.size());
            // The index is stored high byte first and counts from 1, so a one-byte block can only
            // have index 1.
            uint64_t index = 0;
            for (size_t i = 0; i < header; ++i)
                index = index * 256 + stream[at + i];
            EXPECT_GE(index, 1u);
            EXPECT_LE(index, len);
            at += header + len;
        }
        // Ending exactly here rules out an extra empty block or trailing bytes.
        EXPECT_EQ(at, stream.size()) << c.block_size << " / " << c.n;
    }
}

TEST(QlfcPipeline, AStateLeftFullIsResetByBothInitModes)
{
    const uint32_t bs = 8192;
    const Bytes block = text_bytes(bs);
    const Bytes want = compress_one(bs, block);
    for (int rebuild = 0; rebuild <= 1; ++rebuild) {
        CodecMemory m(bs);
        qlfc_build_compress(m.mem, bs);
        state_snapshot(m.mem, m.size);
        // Taken while the snapshot is clean, before the failed block below disturbs the live
        // state.
        const uint64_t r = qlfc_restore_length(m.snapshot());
        // Too little room: the pipeline stops with its stages suspended.
        Bytes tiny(40);
        // A return value equal to the capacity is how a full output buffer shows; no separate
        // error is given.
        EXPECT_EQ(qlfc_compress_block(m.mem, block.data(), bs, tiny.data(), 40), 40u);
        if (rebuild)
            qlfc_build_compress(m.mem, bs, kUnknownLength, true);
        else
            state_restore(m.mem, m.size, r);
        Bytes out(2 * bs);
        out.resize(qlfc_compress_block(m.mem, block.data(), bs, out.data(), 2 * bs));
        // The reference comes from a state that never ran another block, so any leftover from the
        // interrupted one would change these bytes.
        EXPECT_EQ(out, want) << (rebuild ? "normal init" : "memcpy init");
    }
}

// Every input at one block size, both levels: exact bytes back, and the two
// levels write identical records.
void round_trips(uint32_t kib, const std::vector<NamedInput>& inputs)
{
    for (const NamedInput& in : inputs) {
        const FrameResult one = run_frame_on(in.bytes, kib * 1024, 1, 1, kQlfcHooks, 1, "qlfc");
        ASSERT_EQ(one.rc, kRunComplete) << in.name << " at " << kib << " KiB: " << one.err;
        EXPECT_TRUE(one.restored == in.bytes) << in.name << " at " << kib << " KiB";
        // One record per started block: 40000 bytes at 12 KiB make 4, and an empty input makes
        // none.
        EXPECT_EQ(split_records(one.compressed).size(), (in.bytes.size() + kib * 1024 - 1) / (kib * 1024));
        const FrameResult two = run_frame_on(in.bytes, kib * 1024, 2, 0, kQlfcHooks, 1, "qlfc");
        ASSERT_EQ(two.rc, kRunComplete) << in.name << " at " << kib << " KiB: " << two.err;
        EXPECT_TRUE(two.compressed == one.compressed) << in.name << " at " << kib << " KiB: level 2 records differ";
        EXPECT_TRUE(two.restored == in.bytes) << in.name << " at " << kib << " KiB, level 2";
    }
}

TEST(QlfcRoundTrip, SmallBlocks)
{
    // At 12 KiB a full record holds two transform blocks, 8192 and 4096 bytes, which the
    // power-of-two sizes do not exercise.
    for (uint32_t kib : {1u, 8u, 12u})
        round_trips(kib, varied_inputs(kib == 1 ? 6000 : 40000));
}

TEST(QlfcRoundTrip, Blocks64KiB) { round_trips(64, varied_inputs(100000)); }

TEST(QlfcRoundTrip, Blocks256KiB)
{
    // The lengths probe the block edge: the random input leaves a second record of a single byte,
    // while the runs fill exactly two blocks and must not produce a third.
    round_trips(256, {{"sample", sample_bytes(600000)},
                      {"text", text_bytes(262144 + 40000)},
                      {"random", random_bytes(262144 + 1)},
                      {"runs", runs_bytes(262144 * 2)}});
}

// The second record holds 65537 bytes, far less than G, yet it is coded with the settings of a 1
// MiB block.
TEST(QlfcRoundTrip, Blocks1024KiB) { round_trips(1024, {{"sample", sample_bytes(1048576 + 65537)}}); }

TEST(QlfcCli, BothLevelsRoundTripWithMatchingCrcs)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/input", sample_bytes(200000));
    double sizes[2] = {0, 0};
    for (int level = 1; level <= 2; ++level) {
        const CliResult r = run_cli({"input", "64", "qlfc", std::to_string(level), "3"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Report rep = parse_report(r.err);
        ASSERT_TRUE(rep.ok) << r.err;
        EXPECT_EQ(rep.restored_crc, rep.input_crc);
        EXPECT_EQ(rep.decompressed_to, 200000);
        sizes[level - 1] = rep.compressed;
    }
    EXPECT_EQ(sizes[0], sizes[1]);
    // A bound of 120000 bytes, so a codec that merely stored its input would fail even with
    // matching checksums.
    EXPECT_LT(sizes[0], 200000 * 0.6);
    // Both files have to go first, since rmdir removes only an empty directory.
    std::remove((dir + "/input").c_str());
    std::remove((dir + "/log.txt").c_str());
    rmdir(dir.c_str());
}

// A small file at the largest block size: the codec's memory follows the
// file, not the 1 GiB block (buffers for the whole block would be 14 GiB).
TEST(QlfcCli, ASmallFileAtTheLargestBlockSizeNeedsLittleMemory)
{
    const std::string dir = scratch_dir();
    const Bytes data = sample_bytes(100000);
    write_file(dir + "/input", data);
    for (int level = 1; level <= 2; ++level) {
        // The size argument is in KiB, so 1048576 asks for 1 GiB.
        const CliResult r = run_cli({"input", "1048576", "qlfc", std::to_string(level)}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Report rep = parse_report(r.err);
        ASSERT_TRUE(rep.ok) << r.err;
        // Confirms that the full block size was really in effect, without which the memory check
        // below would prove nothing.
        EXPECT_EQ(rep.block_size, 1073741824u);
        EXPECT_EQ(rep.restored_crc, rep.input_crc);
        EXPECT_EQ(rep.decompressed_to, 100000);
        // 100000 bytes get room for 102400, and 7 * 102400 + 8 = 716808 is under the 4 MiB floor,
        // so a state and its snapshot come to little over 8 MiB.
        EXPECT_LT(r.max_rss_kib, 256 * 1024) << "level " << level;  // about 16 MiB
    }
    std::remove((dir + "/input").c_str());
    std::remove((dir + "/log.txt").c_str());
    rmdir(dir.c_str());
}

}  // namespace
