/*
 * Checks the PPM codec at several depths: whole frames, single payloads coded straight from a
 * stage, the decoder's coroutine and the command line. A coded body starts with a byte holding
 * level + 1, followed by the payload that encode_direct yields, so tests that build a body by hand
 * put that byte in front. The model lives in the stage and changes as it codes, which is why a
 * stage is built anew before it takes another block. Guard bytes of 0xEE behind the output windows
 * reveal writes past their end.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/run_cli.h"
#include "ppmd_fixture.h"

namespace {

// Coded records carry max_order mod 256.
void expect_ppmd_round_trip(const Bytes& data, uint32_t block_size, int32_t level)
{
    // The round trip itself is checked by the helper; the bodies it returns are looked at only for
    // their first byte. Stored bodies carry kMethodStored there instead of the order.
    for (const Bytes& body : expect_round_trip(data, block_size, level, kPpmdHooks))
        if (!body.empty() && body[0] != kMethodStored) {
            // Level 8 gives 9, and level 254, the highest used here, gives 255.
            EXPECT_EQ(body[0], (level + 1) % 256);
        }
}

}  // namespace

TEST(PpmCodec, RoundTripsVariedInputsAtEveryLevelAndBlockSize)
{
    const std::vector<NamedInput> inputs = varied_inputs(24 * 1024);
    // The block sizes vary how often the model restarts: 24 KiB of input makes 24 blocks of 1 KiB,
    // 3 of 8 KiB, or one partly filled block of 64 KiB.
    for (int32_t level : {1, 2, 5, 8, 16, 64, 254})
        for (uint32_t kib : {1u, 8u, 64u})
            for (const NamedInput& in : inputs) {
                SCOPED_TRACE(in.name + " level " + std::to_string(level) + " block " +
                             std::to_string(kib) + " KiB");
                expect_ppmd_round_trip(in.bytes, kib * 1024, level);
            }
}

TEST(PpmCodec, RoundTripsMegabyteBlocks)
{
    for (const NamedInput& in : varied_inputs(400 * 1024)) {
        SCOPED_TRACE(in.name);
        expect_ppmd_round_trip(in.bytes, 1024 * 1024, 8);
    }
    // 3 << 19 is 1.5 MiB, so a full block is followed by a half-full one.
    Bytes big = sample_bytes(3 << 19);
    expect_ppmd_round_trip(big, 1024 * 1024, 2);
}

TEST(PpmCodec, OneByteBlocksAreStoredAndTextShrinks)
{
    const FrameResult one = run_frame_on(Bytes{0x41}, 8192, 5, 1, kPpmdHooks);
    ASSERT_EQ(one.rc, kRunComplete);
    // The record's length, 2 in little-endian order, counts the method byte and the one raw byte
    // after it.
    EXPECT_EQ(one.compressed, (Bytes{2, 0, 0, 0, kMethodStored, 0x41}));
    EXPECT_EQ(one.restored, Bytes{0x41});

    // A coded block of one byte is at least one byte long, whatever the byte.
    for (uint32_t b = 0; b < 256; b += 15) {
        StagePtr st = make_stage(5);
        EXPECT_GE(encode_direct(st.get(), Bytes{static_cast<uint8_t>(b)}).size(), 1u);
    }
    const Bytes text = text_bytes(8192);
    const FrameResult r = run_frame_on(text, 8192, 5, 1, kPpmdHooks);
    ASSERT_EQ(r.rc, kRunComplete);
    EXPECT_LT(r.compressed.size(), text.size() / 2);
}

TEST(PpmCodec, ZeroBlockDecodesByFillingTheWindow)
{
    const Bytes zeros(8192, 0);
    StagePtr enc = make_stage(5);
    const Bytes payload = encode_direct(enc.get(), zeros);
    EXPECT_LT(payload.size(), 64u);

    // Through the coroutine with exactly one block of room: the run ends on
    // the full window (code 2), before the end mark.
    StagePtr dec = make_stage(5, ppm_decoder_body);
    // 6 is level 5 plus one.
    Bytes body(1, 6);
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes out(8192 + 16, 0xEE);
    // The coroutine is given the payload alone, so the window skips the first byte; the decode
    // hook used further down takes the whole body.
    window_set(coder_in(dec.get()), body.data() + 1, body.size() - 1);
    window_set(coder_out(dec.get()), out.data(), 8192);
    // Set before the run, as no further input will follow this window.
    dec->co.input_complete = 1;
    EXPECT_EQ(coro_run(&dec->co), 2u);
    EXPECT_EQ(window_fill(coder_out(dec.get())), 8192u);
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), out.begin()));
    EXPECT_EQ(out[8192], 0xEE);

    // A shorter block ends at its end mark.
    StagePtr again = make_stage(5, ppm_decoder_body);
    const CodecRun run{8192, 5};
    EXPECT_EQ(kPpmdHooks.decode(reinterpret_cast<uint8_t*>(again.get()), run, body.data(),
                                static_cast<uint32_t>(body.size()), out.data(), 8192),
              8192u);
    // The room stays at 8192 while the block holds 3000 bytes, so the returned length has to come
    // from the end mark.
    const Bytes part(3000, 0);
    StagePtr e2 = make_stage(5);
    Bytes body2(1, 6);
    const Bytes p2 = encode_direct(e2.get(), part);
    body2.insert(body2.end(), p2.begin(), p2.end());
    StagePtr d2 = make_stage(5, ppm_decoder_body);
    EXPECT_EQ(kPpmdHooks.decode(reinterpret_cast<uint8_t*>(d2.get()), run, body2.data(),
                                static_cast<uint32_t>(body2.size()), out.data(), 8192),
              3000u);
}

// Four equal blocks must give four equal bodies; model state carried over from one block would
// show up as a difference in a later one.
TEST(PpmCodec, EveryBlockCodesAsIfItWereTheFirst)
{
    const Bytes block = sample_bytes(8192);
    Bytes data;
    for (int i = 0; i < 4; ++i)
        data.insert(data.end(), block.begin(), block.end());
    const FrameResult r = run_frame_on(data, 8192, 4, 1, kPpmdHooks);
    ASSERT_EQ(r.rc, kRunComplete);
    const std::vector<Bytes> bodies = split_records(r.compressed);
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0][0], 5);
    for (const Bytes& b : bodies)
        EXPECT_EQ(b, bodies[0]);
    EXPECT_TRUE(r.restored == data);
}

// Whatever the payload, the decoder stays inside its windows and the model
// memory (checked by the sanitizer build) and stops at the window's end.
TEST(PpmCodec, DamagedPayloadsStayInsideTheirWindows)
{
    const Bytes text = text_bytes(5000);
    StagePtr enc = make_stage(8);
    const Bytes good = encode_direct(enc.get(), text);
    // A fixed seed makes a failing trial repeatable.
    std::mt19937 rng(9);
    StagePtr dec = make_stage(8, ppm_decoder_body);
    const CodecRun run{8192, 8};
    for (uint32_t trial = 0; trial < 60; ++trial) {
        Bytes body(1, 9);
        if (trial % 2 == 0) {
            body.insert(body.end(), good.begin(), good.end());
            // The index starts at 1, so the order byte stays intact, and the XOR value is never 0,
            // so each hit changes its byte.
            for (int k = 0; k < 3; ++k)
                body[1 + rng() % good.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        } else {
            // n can be 0, which leaves a body without payload.
            const size_t n = rng() % 3000;
            for (size_t i = 0; i < n; ++i)
                body.push_back(static_cast<uint8_t>(rng()));
        }
        // Every third trial gets only 1 to 100 bytes of room. Trials 0 and 6 do so with a damaged
        // payload, 3 and 9 with random bytes.
        const uint32_t room = trial % 3 == 0 ? 1 + rng() % 100 : 8192;
        Bytes out(room + 8, 0xEE);
        // The last trial left the model in whatever state its payload led to, so the stage is
        // built again; 9 is the order for level 8.
        construct_stage(dec.get(), 9, ppm_decoder_body);
        const uint32_t produced = kPpmdHooks.decode(reinterpret_cast<uint8_t*>(dec.get()), run,
                                                    body.data(), static_cast<uint32_t>(body.size()),
                                                    out.data(), room);
        // Damaged input has no right length or content, so only the bounds are checked.
        EXPECT_LE(produced, room);
        for (size_t i = room; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE);
    }
    // No room at all: nothing is written.
    Bytes body{9, 1, 2, 3};
    uint8_t sentinel = 0xEE;
    construct_stage(dec.get(), 9, ppm_decoder_body);
    EXPECT_EQ(kPpmdHooks.decode(reinterpret_cast<uint8_t*>(dec.get()), run, body.data(), 4, &sentinel, 0),
              0u);
    EXPECT_EQ(sentinel, 0xEE);
}

TEST(PpmCodec, LevelsOutsideOneTo254AreRefusedBeforeTheLog)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(3000));
    // 255 lies just past the range: level + 1 would be 256, which wraps to 0 in the body's first
    // byte.
    for (const char* level : {"0", "255", "999"}) {
        SCOPED_TRACE(level);
        const CliResult r = run_cli({"in", "8", "ppmd", level}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ppmd"), std::string::npos) << r.err;
        // No "read " in the output and an empty log show that the refusal comes before the input
        // is reported.
        EXPECT_EQ(r.err.find("read "), std::string::npos) << r.err;
        EXPECT_EQ(read_text(dir + "/log.txt"), "");
    }
    for (const char* level : {"1", "254"}) {
        SCOPED_TRACE(level);
        const CliResult r = run_cli({"in", "8", "ppmd", level, "2"}, dir);
        EXPECT_EQ(r.status, 0);
        const Report rep = parse_report(r.err);
        ASSERT_TRUE(rep.ok) << r.err;
        EXPECT_EQ(rep.restored_crc, rep.input_crc);
        EXPECT_LT(rep.compressed, 3000);
    }
}

// used_bytes is the most any block's model used over the run's builds, the
// encoder's and the decoder's (the same memory), whatever block came last;
// a first build over memory that another run left starts the figure anew.
TEST(PpmCodec, UsedBytesAreTheMostAModelTookOverTheRun)
{
    uint8_t* state = alloc_aligned(sizeof(PpmStage));
    // Zeroed memory gives the first build no earlier figure to meet.
    std::memset(state, 0, sizeof(PpmStage));
    PpmStage* st = reinterpret_cast<PpmStage*>(state);
    // Random bytes make the model grow far more than the short text does, so the larger block
    // comes first and the smaller one last.
    const Bytes big = random_bytes(65536), small = text_bytes(2000);
    std::vector<uint8_t> body(2 * big.size() + 16);
    // The figure is this fixed part plus the model memory taken.
    const uint64_t fixed = offsetof(PpmStage, model_memory) + sizeof st->extent;
    CodecRun run{65536, 5, big.size() + small.size()};

    ASSERT_TRUE(kPpmdHooks.build_encoder(state, run));
    // 1548 is 12 + 1536 bytes, what a model holds right after its reset.
    EXPECT_EQ(kPpmdHooks.used_bytes(state), fixed + 1548);  // the order-0 model
    kPpmdHooks.encode(state, run, big.data(), static_cast<uint32_t>(big.size()), body.data(),
                      static_cast<uint32_t>(body.size()));
    // Read before the next build, which resets the model and with it taken_memory.
    const uint64_t big_model = fixed + taken_memory(st);
    EXPECT_GT(big_model, fixed + 200000);
    EXPECT_LT(big_model, kPpmdHooks.restore_length(state));

    // Marks the next build as part of the same run, so the highest figure is carried on.
    run.repeat_build = true;
    ASSERT_TRUE(kPpmdHooks.build_encoder(state, run));
    kPpmdHooks.encode(state, run, small.data(), static_cast<uint32_t>(small.size()), body.data(),
                      static_cast<uint32_t>(body.size()));
    // The second model alone is smaller; without this, the next check could not tell the maximum
    // from the latest value.
    EXPECT_LT(fixed + taken_memory(st), big_model);
    EXPECT_EQ(kPpmdHooks.used_bytes(state), big_model);

    // The decoder's first build meets the encoder's state and keeps the
    // figure; its own blocks add to it.
    run.repeat_build = false;
    ASSERT_TRUE(kPpmdHooks.build_decoder(state, run));
    EXPECT_EQ(kPpmdHooks.used_bytes(state), big_model);

    // Another run's first build (here another block size) starts again.
    CodecRun other{8192, 5, run.input_length};
    ASSERT_TRUE(kPpmdHooks.build_encoder(state, other));
    EXPECT_EQ(kPpmdHooks.used_bytes(state), fixed + 1548);
    // The state is a raw allocation rather than a StagePtr, so it is released by hand, after the
    // last use through st.
    free_aligned(state);
}
