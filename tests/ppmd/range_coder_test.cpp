#include <gtest/gtest.h>

#include <random>

#include "ppmd_fixture.h"

namespace {

struct Coder {
    StagePtr st = make_stage(4);
    // The window writes straight into this buffer, and no coroutine drains it, so it must hold all
    // the output of a test and must not be resized.
    Bytes out = Bytes(256);

    Coder()
    {
        coder_reset(st.get());
        window_set(coder_out(st.get()), out.data(), out.size());
    }
    Bytes written() const { return Bytes(out.begin(), out.begin() + window_fill(coder_out(st.get()))); }
};

}  // namespace

TEST(PpmRangeCoder, CarryThroughPendingBytes)
{
    Coder c;
    PpmStage* st = c.st.get();
    st->cache = 0x12;
    st->pending_ff = 2;
    st->low = 0xFF800000u;
    st->range = 0x01000000u;
    // Adds 0x00900000: the start passes 2^32, then one byte moves out.
    encode_interval(st, 0x10000, 0x90, 1);
    // The start becomes 0x100100000: the carry turns the cached 0x12 into 0x13 and both pending
    // 0xFF bytes into 0x00. The new top byte 0x00 stays in the cache, and low 0x00100000 shifts to
    // 0x10000000.
    EXPECT_EQ(c.written(), (Bytes{0x13, 0x00, 0x00}));
    EXPECT_EQ(st->cache, 0x00);
    EXPECT_EQ(st->carry, 0u);
    EXPECT_EQ(st->pending_ff, 0u);
    EXPECT_EQ(st->low, 0x10000000u);
}

TEST(PpmRangeCoder, TopByteFFIsDeferredAndFirstByteHasNoDummy)
{
    Coder c;
    PpmStage* st = c.st.get();
    st->low = 0xFF123456u;
    st->range = 0x00FFFFFFu;
    encoder_normalise(st);  // top byte 0xFF, no carry: deferred
    EXPECT_EQ(st->pending_ff, 1u);
    EXPECT_TRUE(c.written().empty());
    // The first byte the coder produces is the top byte of low at the first
    // shift that does not pend; nothing precedes it.
    Coder d;
    d.st->low = 0xAB000000u;
    d.st->range = 0x00800000u;
    encoder_normalise(d.st.get());
    EXPECT_EQ(d.st->cache, 0xAB);
    EXPECT_TRUE(d.written().empty());
}

TEST(PpmRangeCoder, FlushWritesOnlyWhatIdentifiesTheInterval)
{
    struct Case {
        const char* name;
        uint32_t low, range;
        int32_t cache;
        uint32_t pending, carry;
        Bytes expected;
    };
    // The flush can stop once the bytes written, continued with 0xFF, name a value in the
    // interval. With low 0x12345678 and range 0x10000, 0x1234FFFF lies below the end 0x12355678
    // but 0x12FFFFFF does not, so two bytes are needed. If the end passes 2^32, 0xFFFFFFFF lies
    // inside, and trailing 0xFF bytes can be dropped.
    const Case cases[] = {
        {"end past 2^32, cache FF: nothing", 0xF0000000u, 0x20000000u, 0xFF, 3, 0, {}},
        {"end past 2^32: the cache alone", 0xF0000000u, 0x20000000u, 0x41, 3, 0, {0x41}},
        {"end past 2^32, no byte yet", 0xF0000000u, 0x20000000u, -1, 0, 0, {}},
        {"one byte of V", 0x12000000u, 0x01000000u, 0x34, 1, 0, {0x34, 0xFF, 0x12}},
        {"one byte of V after a carry", 0x12000000u, 0x01000000u, 0x34, 2, 1, {0x35, 0x00, 0x00, 0x12}},
        {"two bytes of V", 0x12345678u, 0x00010000u, 0x01, 0, 0, {0x01, 0x12, 0x34}},
        {"three bytes of V", 0x12345678u, 0x00000100u, 0x01, 0, 0, {0x01, 0x12, 0x34, 0x56}},
        {"all four bytes", 0x12345600u, 0x00000080u, 0x01, 0, 0, {0x01, 0x12, 0x34, 0x56, 0x00}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Coder c;
        PpmStage* st = c.st.get();
        st->low = k.low;
        st->range = k.range;
        st->cache = k.cache;
        st->pending_ff = k.pending;
        st->carry = k.carry;
        flush_encoder(st);
        EXPECT_EQ(c.written(), k.expected);
    }
}

// Random frequency and two-way steps, encoded and decoded back; the decoder
// reads 0xFF past the end, which the flush relies on (some streams are
// shorter than the four bytes the decoder starts with).
TEST(PpmRangeCoder, RandomStepsDecodeBack)
{
    std::mt19937 rng(5);
    for (uint32_t trial = 0; trial < 200; ++trial) {
        struct Step {
            bool binary;
            uint32_t a, b, total;  // binary: p, hit
        };
        std::vector<Step> steps;
        // The first 20 trials have 0 to 3 steps, to cover streams of four bytes at most.
        const uint32_t n = trial < 20 ? trial % 4 : 1 + rng() % 400;
        for (uint32_t i = 0; i < n; ++i) {
            if (rng() % 2) {
                const uint32_t p = trial % 3 == 0 ? 16000 + rng() % 366 : 2048 + rng() % 14300;
                steps.push_back({true, p, rng() % 16384 < p ? 1u : 0u, 0});
            } else {
                const uint32_t total = 2 + rng() % 65000;
                const uint32_t cum = rng() % (total - 1);
                // Keeps cum + f within total: total 10 and cum 8 leave f as 1 or 2.
                const uint32_t f = 1 + rng() % (total - cum);
                steps.push_back({false, cum, f, total});
            }
        }
        Coder c;
        PpmStage* st = c.st.get();
        for (const Step& s : steps) {
            if (s.binary)
                encode_bit(st, s.a, s.b != 0);
            else
                encode_freq(st, s.a, s.b, s.total);
        }
        flush_encoder(st);
        const Bytes stream = c.written();
        if (trial < 20) {
            EXPECT_LE(stream.size(), 4u);
        }

        StagePtr dec = make_stage(4, ppm_decoder_body);
        window_set(coder_in(dec.get()), const_cast<uint8_t*>(stream.data()), stream.size());
        // Set before decoder_start, which already reads four bytes and may find fewer.
        dec->co.input_complete = 1;
        decoder_start(dec.get());
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if (s.binary) {
                ASSERT_EQ(decode_bit(dec.get(), s.a), s.b != 0) << trial << " step " << i;
            } else {
                // The count may fall anywhere in the symbol's interval, not just at its start;
                // decode_interval then takes that interval out before the next step.
                const uint32_t count = decode_count(dec.get(), s.total);
                ASSERT_GE(count, s.a) << trial << " step " << i;
                ASSERT_LT(count, s.a + s.b) << trial << " step " << i;
                decode_interval(dec.get(), s.a, s.b);
            }
        }
    }
}

// The decoder's normalisation without a branch on range moves the same bytes
// as its plain form, for ranges at the edges of each case and inputs that
// end within two bytes (where it takes the plain form, reading 0xFF past
// the end).
TEST(PpmRangeCoder, NormalisationMatchesThePlainForm)
{
    const uint32_t ranges[] = {1u << 8, (1u << 16) - 1, 1u << 16, (1u << 24) - 1, 1u << 24, 0xFFFFFFFFu, 0x00ABCDEFu};
    const uint32_t codes[] = {0, 0x00123456u, 0x00FFFFFFu, 0xFFFFFFFFu};
    const Bytes input = {0x9C, 0x01, 0xFF, 0x7E};
    uint32_t faults = 0;
    for (uint32_t range : ranges)
        for (uint32_t code : codes)
            for (size_t left = 0; left <= input.size(); ++left) {
                StagePtr a = make_stage(4), b = make_stage(4);
                Bytes ia(input.begin(), input.begin() + static_cast<ptrdiff_t>(left)), ib = ia;
                window_set(coder_in(a.get()), ia.data(), ia.size());
                window_set(coder_in(b.get()), ib.data(), ib.size());
                a->co.input_complete = b->co.input_complete = 1;
                uint32_t ra = range, ca = code, rb = range, cb = code;
                decoder_normalise(a.get(), ra, ca);
                decoder_normalise_plain(b.get(), rb, cb);
                faults += ra != rb || ca != cb || coder_in(a.get())->cur - ia.data() != coder_in(b.get())->cur - ib.data();
            }
    EXPECT_EQ(faults, 0u);
}
