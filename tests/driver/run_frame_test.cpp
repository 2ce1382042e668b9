#include "driver/run_frame.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "driver/state_arena.h"
#include "support/run_cli.h"

namespace {

// Test codecs. Their state is a counter block with an extent word, so the
// frame's rebuild/restore choice is observable.
struct TinyState {
    uint32_t extent;
    uint32_t builds;
    uint32_t blocks;   // blocks coded since the last reset
    uint32_t misses;   // blocks that found a dirty state
};

uint64_t tiny_size(const CodecRun&) { return sizeof(TinyState); }
uint64_t tiny_restore(const uint8_t* snap) { return reinterpret_cast<const TinyState*>(snap)->extent; }
uint32_t g_builds = 0;
uint32_t g_first_builds = 0;  // builds told that the memory may hold anything
bool tiny_build(uint8_t* s, const CodecRun& run)
{
    if (!run.repeat_build)
        ++g_first_builds;
    auto* t = reinterpret_cast<TinyState*>(s);
    t->extent = sizeof(TinyState);
    t->builds = ++g_builds;
    t->blocks = 0;
    t->misses = 0;
    return true;
}
uint32_t g_misses = 0;
void tiny_touch(uint8_t* s)
{
    auto* t = reinterpret_cast<TinyState*>(s);
    if (t->blocks++ != 0)
        ++g_misses;
}

// Stores every block.
uint32_t store_encode(uint8_t* s, const CodecRun&, const uint8_t*, uint32_t, uint8_t*, uint32_t)
{
    tiny_touch(s);
    return 0;
}
uint32_t store_decode(uint8_t* s, const CodecRun&, const uint8_t*, uint32_t, uint8_t*, uint32_t)
{
    tiny_touch(s);
    return kCopyPayload;
}
const CodecHooks kStoreHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = tiny_size,
    .build_encoder = tiny_build,
    .build_decoder = tiny_build,
    .restore_length = tiny_restore,
    .encode = store_encode,
    .decode = store_decode,
};

// Method 7: every byte XOR 0x5A. A bare-stream codec below writes every byte twice.
uint32_t xor_encode(uint8_t* s, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    tiny_touch(s);
    EXPECT_GE(room, n + 1);
    body[0] = 7;
    for (uint32_t i = 0; i < n; ++i)
        body[1 + i] = src[i] ^ 0x5A;
    return n + 1;
}
uint32_t xor_decode(uint8_t* s, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    tiny_touch(s);
    EXPECT_EQ(body[0], 7);
    const uint32_t n = len - 1;
    if (n > room)
        return room + 1;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = body[1 + i] ^ 0x5A;
    return n;
}
const CodecHooks kXorHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = tiny_size,
    .build_encoder = tiny_build,
    .build_decoder = tiny_build,
    .restore_length = tiny_restore,
    .encode = xor_encode,
    .decode = xor_decode,
};

uint32_t bare_encode(uint8_t* s, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t)
{
    tiny_touch(s);
    for (uint32_t i = 0; i < n; ++i)
        body[2 * i] = body[2 * i + 1] = src[i];
    return 2 * n;
}
uint32_t bare_decode(uint8_t* s, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t)
{
    tiny_touch(s);
    for (uint32_t i = 0; i < len / 2; ++i)
        out[i] = body[2 * i];
    return len / 2;
}
const CodecHooks kBareHooks = {
    .form = BodyForm::kBareStream,
    .state_size = tiny_size,
    .build_encoder = tiny_build,
    .build_decoder = tiny_build,
    .restore_length = tiny_restore,
    .encode = bare_encode,
    .decode = bare_decode,
};

uint32_t le32(const Bytes& b, size_t off)
{
    return record_length(b.data() + off);
}

uint32_t crc_of(const Bytes& b)
{
    crc32_init();
    return ~crc32_update(0xFFFFFFFFu, b.data(), static_cast<uint32_t>(b.size()));
}

TEST(RunFrame, StoredBlocksAndShorterLastBlock)
{
    const Bytes data = text_bytes(2500);
    const FrameResult r = run_frame_on(data, 1024, 3, 1, kStoreHooks);
    ASSERT_EQ(r.rc, kRunComplete) << r.err;
    const std::vector<Bytes> recs = split_records(r.compressed);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(r.compressed.size(), 2500u + 3 * 5);
    const uint32_t sizes[] = {1024, 1024, 452};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recs[i].size(), sizes[i] + 1u);
        EXPECT_EQ(recs[i][0], kMethodStored);
        EXPECT_TRUE(std::equal(recs[i].begin() + 1, recs[i].end(), data.begin() + 1024 * i));
    }
    EXPECT_EQ(r.restored, data);
    const Report rep = parse_report(r.err);
    ASSERT_TRUE(rep.ok) << r.err;
    EXPECT_EQ(rep.block_size, 1024u);
    EXPECT_EQ(rep.input_crc, crc_of(data));
    EXPECT_EQ(rep.restored_crc, rep.input_crc);
    EXPECT_EQ(rep.decompressed_from, 2515);
}

TEST(RunFrame, CodedRecordsInBothBodyForms)
{
    const Bytes data = binary_bytes(3000);
    const FrameResult m = run_frame_on(data, 2048, 1, 1, kXorHooks);
    ASSERT_EQ(m.rc, kRunComplete) << m.err;
    const std::vector<Bytes> recs = split_records(m.compressed);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(le32(m.compressed, 0), 2048 + 1u);
    EXPECT_EQ(recs[0][0], 7);
    EXPECT_EQ(recs[1].size(), 952 + 1u);
    EXPECT_EQ(m.restored, data);

    const FrameResult b = run_frame_on(data, 2048, 1, 1, kBareHooks);
    ASSERT_EQ(b.rc, kRunComplete) << b.err;
    EXPECT_EQ(b.compressed.size(), 2 * 3000 + 2 * 4u);
    EXPECT_EQ(le32(b.compressed, 0), 4096u);
    EXPECT_EQ(b.restored, data);
}

TEST(RunFrame, EmptyInput)
{
    const FrameResult r = run_frame_on({}, 8192, 5, 1, kXorHooks);
    ASSERT_EQ(r.rc, kRunComplete);
    EXPECT_NE(r.err.find("read 0 bytes to inpbuf; blksize=8192; crc32=00000000\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("compress 0 to 0,"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("decompress 0 to 0,"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("crc32=00000000\n"), std::string::npos);
    EXPECT_EQ(r.log.substr(0, 9), "{  5, 0, ");
}

TEST(RunFrame, ResetBeforeEveryBlockByRebuildOrRestore)
{
    const Bytes data = runs_bytes(10000);
    for (uint32_t rebuild : {0u, 1u}) {
        g_builds = 0;
        g_first_builds = 0;
        g_misses = 0;
        const FrameResult r = run_frame_on(data, 1024, 1, rebuild, kXorHooks, 2);
        ASSERT_EQ(r.rc, kRunComplete);
        EXPECT_EQ(g_misses, 0u) << rebuild;
        // One build per phase, plus one per block and pass when rebuilding;
        // only the phases' first builds are not told they rebuild.
        EXPECT_EQ(g_builds, rebuild ? 2 + 2 * 2 * 10u : 2u) << rebuild;
        EXPECT_EQ(g_first_builds, 2u) << rebuild;
        EXPECT_EQ(r.restored, data);
    }
}

// A fake clock: the frame reads it at the start and the end of every pass.
uint64_t g_ticks[12];
uint32_t g_tick;
uint64_t fake_clock() { return g_ticks[g_tick++]; }

FrameResult run_with_passes(const uint64_t (&compress_ns)[3], const uint64_t (&decompress_ns)[3])
{
    uint64_t t = 5000000000u;
    for (int i = 0; i < 6; ++i) {
        g_ticks[2 * i] = t;
        t += i < 3 ? compress_ns[i] : decompress_ns[i - 3];
        g_ticks[2 * i + 1] = t;
        t += 777;
    }
    g_tick = 0;
    FrameOptions options;
    options.clock = fake_clock;
    return run_frame_on(text_bytes(1 << 20), 65536, 4, 1, kStoreHooks, 3, "store", options);
}

TEST(RunFrame, TimeAndSpeedBothComeFromTheBestPass)
{
    // Compress 30, 10, 20 ms; decompress 5, 40, 8 ms: 1 MiB in 10 ms and in 5 ms.
    const FrameResult r = run_with_passes({30000000, 10000000, 20000000}, {5000000, 40000000, 8000000});
    ASSERT_EQ(r.rc, kRunComplete);
    EXPECT_NE(r.err.find("\"store\" level 4: time=0.010s; compress 1048576 to 1048656, 100.0MB/s\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"store\" level 4: time=0.005s; decompress 1048656 to 1048576, 200.0MB/s; crc32="),
              std::string::npos) << r.err;
    EXPECT_EQ(r.log, "{  4, 1048656, 100.0, 200.0 },\n");
}

TEST(RunFrame, PassesUnderAMillisecondHaveFiniteSpeeds)
{
    // The best passes take 250 and 125 microseconds: 4000 and 8000 MiB/s.
    const FrameResult r = run_with_passes({900000, 250000, 300000}, {125000, 126000, 2000000});
    ASSERT_EQ(r.rc, kRunComplete);
    EXPECT_NE(r.err.find("time=0.000s; compress 1048576 to 1048656, 4000.0MB/s\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("time=0.000s; decompress 1048656 to 1048576, 8000.0MB/s;"), std::string::npos) << r.err;
    EXPECT_EQ(r.log, "{  4, 1048656, 4000.0, 8000.0 },\n");
}

TEST(RunFrame, APassTheClockCannotSeePrintsInfinity)
{
    FrameOptions options;
    options.clock = [] { return uint64_t{42}; };
    const FrameResult r = run_frame_on(text_bytes(100), 8192, 1, 1, kStoreHooks, 1, "test", options);
    ASSERT_EQ(r.rc, kRunComplete);
    EXPECT_NE(r.err.find("time=0.000s; compress 100 to 105, infMB/s\n"), std::string::npos) << r.err;
    EXPECT_NE(r.log.find("inf"), std::string::npos);
}

TEST(RunFrame, LogRowsAreAppended)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(5000));
    write_file(dir + "/log.txt", Bytes{'o', 'l', 'd', '\n'});
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (int i = 0; i < 2; ++i) {
        FILE* in = std::fopen("in", "rb");
        BufferSet b{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_frame(b, in, FrameJob{"t", 1024, 1, 9, 1}, kXorHooks, FrameOptions{}), kRunComplete);
        testing::internal::GetCapturedStderr();
        free_aligned(b.codec_memory);
        free_aligned(b.input);
        free_aligned(b.compressed);
        free_aligned(b.restored);
    }
    ASSERT_EQ(chdir(old), 0);
    const std::string log = read_text(dir + "/log.txt");
    const std::string row = "{  9, 5025, ";
    ASSERT_EQ(log.substr(0, 4 + row.size()), "old\n" + row) << log;
    EXPECT_EQ(log.find(row, 5) != std::string::npos, true) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

// A refusing codec and an unwritable log stop the run before anything is measured.
const char* refuse_all(const CodecRun&) { return "block size not supported"; }

TEST(RunFrame, RefusalAndUnwritableLog)
{
    CodecHooks refusing = kStoreHooks;
    refusing.refuse = refuse_all;
    const FrameResult r = run_frame_on(text_bytes(10), 8192, 1, 1, refusing, 1, "codec");
    EXPECT_EQ(r.rc, kRunFailed);
    EXPECT_EQ(r.err, "codec: block size not supported\n");
    EXPECT_EQ(r.log, "");

    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(10));
    ASSERT_EQ(mkdir((dir + "/log.txt").c_str(), 0755), 0);
    const CliResult c = run_cli({"in", "8", "zstd", "1"}, dir);
    // The codec may refuse first while it is not built; either way nothing is measured.
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err.find("read "), std::string::npos) << c.err;
}

// A decoder that breaks the record stream: the frame's guards end the pass.
// Its records carry a payload of 2n - 1 bytes (the block and zero padding).
uint32_t g_hostile;
uint32_t padded_encode(uint8_t* s, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    xor_encode(s, run, src, n, body, room);
    std::memset(body + 1 + n, 0, n - 1);
    return 2 * n;
}
uint32_t hostile_decode(uint8_t* s, const CodecRun& run, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    if (g_hostile == 1) {
        // Make the next record's length reach past the compressed data.
        record_set_length(const_cast<uint8_t*>(body) + len, 0x7FFFFFFFu);
    }
    if (g_hostile == 2)
        return kCopyPayload;  // the payload is almost twice the room
    return xor_decode(s, run, body, len / 2 + 1, out, room);  // without the padding
}

TEST(RunFrame, DecodeGuardsStopAtBrokenRecords)
{
    const Bytes data = text_bytes(4096);
    CodecHooks hostile = kXorHooks;
    hostile.encode = padded_encode;
    hostile.decode = hostile_decode;
    g_hostile = 1;
    FrameResult r = run_frame_on(data, 1024, 1, 1, hostile);
    EXPECT_EQ(r.rc, kRunFailed);
    EXPECT_EQ(r.restored.size(), 1024u);
    EXPECT_TRUE(std::equal(r.restored.begin(), r.restored.end(), data.begin()));
    EXPECT_NE(r.err.find("test: round trip failed: 1024 of 4096 bytes restored"), std::string::npos) << r.err;
    EXPECT_EQ(r.log, "");
    g_hostile = 2;
    r = run_frame_on(data, 1024, 1, 1, hostile);
    EXPECT_EQ(r.rc, kRunFailed);
    EXPECT_EQ(r.restored.size(), 0u);
    EXPECT_NE(parse_report(r.err).restored_crc, parse_report(r.err).input_crc);
    EXPECT_EQ(r.log, "");
}

// A round trip that restores the right length but wrong bytes fails too.
uint32_t corrupt_decode(uint8_t* s, const CodecRun& run, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const uint32_t n = xor_decode(s, run, body, len, out, room);
    out[n / 2] ^= 1;
    return n;
}

TEST(RunFrame, WrongBytesFailTheRunAndLeaveTheLogAlone)
{
    CodecHooks corrupt = kXorHooks;
    corrupt.decode = corrupt_decode;
    const FrameResult r = run_frame_on(text_bytes(3000), 1024, 1, 1, corrupt);
    EXPECT_EQ(r.rc, kRunFailed);
    const Report rep = parse_report(r.err);
    ASSERT_TRUE(rep.ok) << r.err;  // all three report lines are still there
    EXPECT_NE(rep.restored_crc, rep.input_crc);
    EXPECT_NE(r.err.find("round trip failed: 3000 of 3000 bytes restored"), std::string::npos) << r.err;
    EXPECT_EQ(r.log, "");
}

// A codec that expands every block to its whole room runs out of compressed
// buffer: the pass stops at the buffer's end instead of writing past it.
TEST(RunFrame, CompressionStopsAtTheEndOfTheBuffer)
{
    const Bytes data = random_bytes(65536);  // capacity 2 * 65536; 64 records of 2052 bytes do not fit
    const FrameResult r = run_frame_on(data, 1024, 1, 1, kBareHooks);
    EXPECT_EQ(r.rc, kRunFailed);
    const Report rep = parse_report(r.err);
    ASSERT_TRUE(rep.ok) << r.err;
    EXPECT_LE(rep.compressed, 131072);
    EXPECT_EQ(rep.decompressed_to, 63 * 1024);
    EXPECT_TRUE(std::equal(r.restored.begin(), r.restored.end(), data.begin()));
}

// A state that restores nothing (a peer that is rebuilt, or resets itself)
// gets no snapshot: the snapshot half of codec memory is never touched. One
// that restores gets its snapshot as before.
uint64_t large_state(const CodecRun&) { return uint64_t{48} << 20; }
uint64_t restores_nothing(const uint8_t*) { return 0; }

uint64_t resident_pages(const uint8_t* p, uint64_t n)
{
    std::vector<unsigned char> in_core(n / 4096);
    if (mincore(const_cast<uint8_t*>(p), n, in_core.data()) != 0)
        return UINT64_MAX;
    return static_cast<uint64_t>(std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return c & 1; }));
}

TEST(RunFrame, AStateThatRestoresNothingGetsNoSnapshot)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(5000));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (bool restores : {false, true}) {
        CodecHooks hooks = kXorHooks;
        hooks.state_size = large_state;  // mapped afresh, far above malloc's heap sizes
        hooks.restore_length = restores ? tiny_restore : restores_nothing;
        FILE* in = std::fopen("in", "rb");
        BufferSet b{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_frame(b, in, FrameJob{"t", 1024, 2, 1, restores ? 0u : 1u}, hooks, FrameOptions{}),
                  kRunComplete);
        testing::internal::GetCapturedStderr();
        const uint64_t size = large_state(CodecRun{});
        EXPECT_EQ(resident_pages(b.codec_memory + snapshot_distance(size), size), restores ? size / 4096 : 0)
            << restores;
        free_aligned(b.codec_memory);
        free_aligned(b.input);
        free_aligned(b.compressed);
        free_aligned(b.restored);
    }
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
