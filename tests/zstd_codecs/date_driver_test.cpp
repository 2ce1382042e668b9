#include "zstd_codecs/date_driver.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/run_cli.h"
#include "support/test_data.h"

// Defined beside the codec's hooks.
extern const Descriptor kZstdDateDescriptor;

namespace {

Bytes str(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// One codec state for the hook-level tests, built as the frame builds it.
struct Codec {
    // Holds the encoder or the decoder, whichever was built last. The destructor frees it, so pass
    // a Codec by reference: a copy would free the same memory twice.
    uint8_t* memory = alloc_aligned(sizeof(DateZstdState));
    ~Codec() { free_aligned(memory); }
    CodecRun run{8192, 3};
};

// The body still includes the method byte at index 0, so it can go straight to decode_record;
// method is a copy of that byte.
struct Record {
    uint8_t method;
    Bytes body;
};

Record encode_block(Codec& c, const Bytes& block)
{
    Bytes body(2 * c.run.block_size, 0);
    EXPECT_TRUE(kZstdDateHooks.build_encoder(c.memory, c.run));
    const uint32_t len = kZstdDateHooks.encode(c.memory, c.run, block.data(), static_cast<uint32_t>(block.size()),
                                               body.data(), static_cast<uint32_t>(body.size()));
    // Even a raw record carries its method byte, so a length of 0 is never valid here, and body[0]
    // is read below.
    EXPECT_GE(len, 1u);
    body.resize(len);
    return {body[0], body};
}

Bytes decode_record(Codec& c, const Bytes& body, uint32_t room)
{
    // The 16 extra bytes are a guard: the hook is told only about room, and a changed 0xA5 shows a
    // write beyond it.
    Bytes out(room + 16, 0xA5);
    EXPECT_TRUE(kZstdDateHooks.build_decoder(c.memory, c.run));
    const uint32_t n = kZstdDateHooks.decode(c.memory, c.run, body.data(), static_cast<uint32_t>(body.size()),
                                             out.data(), room);
    // The hook has to write raw blocks to the output itself rather than ask its caller to copy
    // them.
    EXPECT_NE(n, kCopyPayload);
    EXPECT_LE(n, room);
    for (size_t i = room; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "wrote past the room at " << i;
    // The checks above don't stop the test, so the clamp keeps a wrong n from growing the buffer
    // or exposing guard bytes.
    out.resize(std::min<size_t>(n, room));
    return out;
}

// Random bytes with distinct dates spread through them: the transform
// shrinks the block, zstd cannot.
Bytes random_with_dates(size_t n, int dates)
{
    Bytes b = random_bytes(n, 99);
    for (int i = 0; i < dates; ++i) {
        // The year differs for each i, so no date repeats, and days stop at 28. Years stay within
        // the coder's range up to i = 125, in 2075.
        char text[11];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1950 + i, 1 + i % 12, 1 + (i * 7) % 28);
        // Copies ten characters without the terminator. The spacing n / dates must be at least 10
        // or dates overlap; 5000 bytes with 40 dates puts one every 125.
        std::copy(text, text + 10, b.begin() + static_cast<long>(i * (n / dates)));
    }
    return b;
}

TEST(ZstdDateDriver, MethodFollowsTheSmallerFormBeforeZstd)
{
    Codec c;
    // E = 0xF0 and one date (saving 7 bytes): five literal E leave the
    // transform one byte shorter, six make it exactly as long.
    const auto with_date = [](Bytes b) {
        // With five E the block is 2045 + 10 = 2055 bytes and its transform 1 + 2055 + 5 - 7 =
        // 2054. With six, both are 2056, and the tie goes to the untransformed block.
        const Bytes date = str("2019-01-20");
        b.insert(b.end(), date.begin(), date.end());
        return b;
    };
    const struct {
        const char* what;
        Bytes block;
        uint8_t method;
    } cases[] = {
        {"text without dates", text_bytes(5000), kDateMethodZstd},
        {"random without dates", random_bytes(5000), kDateMethodRaw},
        {"dates, incompressible", random_with_dates(5000, 40), kDateMethodDates},
        {"dates, compressible", dates_bytes(8192), kDateMethodZstdDates},
        {"transform one byte shorter", with_date(values_except(0xF0, 8, 5)), kDateMethodZstdDates},
        {"transform exactly as long", with_date(values_except(0xF0, 8, 6)), kDateMethodZstd},
        {"a date in fewer than ten bytes", str("2019-01-2"), kDateMethodRaw},
        {"one byte", {0x41}, kDateMethodRaw},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Record r = encode_block(c, k.block);
        EXPECT_EQ(r.method, k.method);
        if (r.method == kDateMethodRaw) {
            EXPECT_EQ(Bytes(r.body.begin() + 1, r.body.end()), k.block);
        }
        // The room is a full block even for shorter ones, so the decoder must find the block's own
        // length from the record.
        EXPECT_EQ(decode_record(c, r.body, c.run.block_size), k.block);
    }
}

// Raw in the name means untransformed: the block still goes through zstd, hence kDateMethodZstd
// below.
TEST(ZstdDateDriver, FullBlockWhoseTransformOverflowsGoesRaw)
{
    Codec c;
    // Set before the first encode_block, which takes both the build parameters and the body size
    // from it.
    c.run.block_size = 65536;
    // Every value 256 times: E costs 256 extra bytes, one date saves 7.
    Bytes block = all_byte_values(256);
    // Overwrites ten bytes instead of inserting them, so the block stays at exactly 65536 while
    // its transform would be over 200 bytes longer.
    std::copy_n("2019-01-20", 10, block.begin() + 1000);
    ASSERT_EQ(block.size(), 65536u);
    const Record r = encode_block(c, block);
    EXPECT_EQ(r.method, kDateMethodZstd);
    EXPECT_EQ(decode_record(c, r.body, 65536), block);

    // The same block full of dates fits and is transformed.
    const Bytes dated = dates_bytes(65536);
    const Record d = encode_block(c, dated);
    EXPECT_EQ(d.method, kDateMethodZstdDates);
    EXPECT_EQ(decode_record(c, d.body, 65536), dated);
}

TEST(ZstdDateDriver, DecodeStaysInsideItsRoom)
{
    // A record whose block would need more room than given stops at the room
    // (with the room exactly full), and unknown methods give nothing.
    Codec c;
    const Bytes block = dates_bytes(4000);
    const Record r = encode_block(c, block);
    // The room checks below are meant to pass through both zstd and the date decoder, so another
    // method would make them pointless.
    ASSERT_EQ(r.method, kDateMethodZstdDates);
    for (uint32_t room : {1u, 17u, 3999u, 4000u}) {
        const Bytes out = decode_record(c, r.body, room);
        EXPECT_EQ(out, Bytes(block.begin(), block.begin() + room)) << room;
    }
    // 0x83 is 3 with the top bit set, which catches a decoder that looks only at the low bits of
    // the method.
    for (uint8_t m : {4, 0x83, 0xFF}) {
        Bytes bad = r.body;
        bad[0] = m;
        EXPECT_TRUE(decode_record(c, bad, 4000).empty()) << int{m};
    }
}

TEST(ZstdDateDriver, RefusesUnsupportedBlockSizes)
{
    const struct {
        uint32_t bytes;
        bool ok;
    } sizes[] = {{1024, true},        {2048, true},  {4096, true},       {8192, true},    {16384, true},
                 {32768, true},       {65536, true}, {3 * 1024, false},  {12 * 1024, false},
                 {999 * 1024, false}, {131072, false}, {1u << 30, false}};
    for (const auto& s : sizes)
        EXPECT_EQ(descriptor_takes(kZstdDateDescriptor, s.bytes, 3), s.ok) << s.bytes;

    // From the command line: one line, status 1, no log row.
    const std::string dir = scratch_dir();
    write_file(dir + "/in", dates_bytes(20000));
    for (const char* kib : {"12", "128"}) {
        const CliResult r = run_cli({"in", kib, "zstddate", "3"}, dir);
        EXPECT_EQ(r.status, 1) << kib;
        EXPECT_EQ(r.err,
                  "zstddate: the block size must be a power of two from 1 to 64 KiB (1, 2, 4, 8, 16, 32 or 64)\n");
        EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
    }
    const CliResult ok = run_cli({"in", "64", "zstddate", "3"}, dir);
    EXPECT_EQ(ok.status, 0) << ok.err;
    const Report rep = parse_report(ok.err);
    ASSERT_TRUE(rep.ok) << ok.err;
    EXPECT_EQ(rep.restored_crc, rep.input_crc);
    EXPECT_LT(rep.compressed, 20000);
}

// Round trips through the real frame: bytes compared, every record's method
// valid, and (at level 3) the restore path giving the same records as
// rebuilding.
void expect_date_round_trip(const Bytes& data, uint32_t block, int32_t level, const std::string& what)
{
    SCOPED_TRACE(what + ", block " + std::to_string(block) + ", level " + std::to_string(level));
    const std::vector<Bytes> records = expect_round_trip(data, block, level, kZstdDateHooks);
    for (const Bytes& rec : records)
        ASSERT_TRUE(!rec.empty() && rec[0] <= kDateMethodZstdDates);
    if (level != 3)
        return;
    const std::vector<Bytes> restored = expect_round_trip(data, block, level, kZstdDateHooks, 0);
    EXPECT_TRUE(restored == records);
}

TEST(ZstdDateDriver, RoundTripsVariedInputsAtEverySupportedBlockSize)
{
    const std::vector<NamedInput> inputs = varied_inputs(70000);
    for (uint32_t kib = 1; kib <= 64; kib *= 2)
        for (int32_t level : {1, 3})
            for (const NamedInput& in : inputs)
                expect_date_round_trip(in.bytes, kib * 1024, level, in.name);
}

TEST(ZstdDateDriver, RoundTripsTheSampleAtLevels1_3_19)
{
    const Bytes sample = sample_bytes(140000 + 777);
    ASSERT_GT(sample.size(), 140000u);
    for (uint32_t kib = 1; kib <= 64; kib *= 2)
        for (int32_t level : {1, 3, 19})
            expect_date_round_trip(sample, kib * 1024, level, "sample");

    // The sample has dates: fewer bytes than without the transform.
    const FrameResult r = run_frame_on(sample, 8192, 3, 1, kZstdDateHooks);
    size_t dated = 0;
    for (const Bytes& rec : split_records(r.compressed))
        dated += rec[0] >= kDateMethodDates;
    EXPECT_GT(dated, 0u);
}

}  // namespace
