// The QLFC range coder: its exact bytes at the edges and its round trip.
#include <gtest/gtest.h>

#include <random>

#include "qlfc/range_coder.h"
#include "stage_harness.h"

namespace {

// A Coroutine that only lends its windows to the coder (no body runs: the
// windows are big enough that nothing ever suspends).
struct CoderHost {
    Coroutine co;
    RangeCoderState rc;
};

Bytes encode_events(const std::vector<std::pair<uint32_t, uint32_t>>& events)
{
    std::unique_ptr<CoderHost> h(new CoderHost());
    coro_init(&h->co, nullptr);
    Bytes out(events.size() + 64);
    window_set(&h->co.window[1], out.data(), out.size());
    rc_encoder_init(&h->rc);
    for (const auto& e : events)
        rc_encode(&h->rc, &h->co.window[1], e.first, e.second);
    rc_flush(&h->rc, &h->co.window[1]);
    out.resize(window_fill(&h->co.window[1]));
    return out;
}

TEST(QlfcRangeCoder, EmptyStreamIsFourBytes)
{
    EXPECT_EQ(encode_events({}), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(QlfcRangeCoder, DirectBitUsesTheShiftedHalf)
{
    // One direct bit 1: r = (0xFFFFFFFF >> 12) * 2048 = 0x7FFFF800, not range / 2.
    EXPECT_EQ(encode_events({{1, 2048}}), (Bytes{0xBF, 0xFF, 0xFB, 0xFF}));
}

TEST(QlfcRangeCoder, CarryRipplesThroughHeldBytes)
{
    std::unique_ptr<CoderHost> h(new CoderHost());
    coro_init(&h->co, nullptr);
    Bytes out(16);
    window_set(&h->co.window[1], out.data(), out.size());
    h->rc.cache = 0x12;
    h->rc.pending = 3;
    h->rc.low = (uint64_t{1} << 32) | 0x34000000u;
    rc_shift_low(&h->rc, &h->co.window[1]);
    out.resize(window_fill(&h->co.window[1]));
    EXPECT_EQ(out, (Bytes{0x13, 0x00, 0x00, 0x00}));
    EXPECT_EQ(h->rc.cache, 0x34u);
    EXPECT_EQ(h->rc.pending, 0u);
    EXPECT_EQ(h->rc.low, 0u);
}

// The decoder's normalisation takes the bytes it can from the window and
// no more: inline while the window holds the two a double shift needs, the
// careful way (0xFF once the input is complete and exhausted) with fewer.
TEST(QlfcRangeCoder, DecoderNormalisationStopsAtTheWindowsEnd)
{
    const struct {
        const char* name;
        Bytes in;
        uint32_t range;   // before: one or two shifts due
        uint32_t code;    // after
        size_t consumed;
    } cases[] = {
        {"one shift, one byte", {0xAB}, 0x00ABCDEF, 0x123456AB, 1},
        {"two shifts, two bytes", {0xAB, 0xCD}, 0x00001234, 0x3456ABCD, 2},
        {"two shifts, one byte: 0xFF after it", {0xAB}, 0x00001234, 0x3456ABFF, 1},
        {"two shifts, no byte", {}, 0x00001234, 0x3456FFFF, 0},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CoderHost> h(new CoderHost());
        coro_init(&h->co, nullptr);
        h->co.input_complete = 1;
        Bytes in = c.in;
        window_set(&h->co.window[0], in.data(), in.size());
        const RcCode r = rc_decode_settle(&h->co.window[0], 0x00123456, c.range);
        EXPECT_EQ(r.code_word, c.code) << c.name;
        EXPECT_GE(r.range, kRcTop) << c.name;
        EXPECT_EQ(static_cast<size_t>(h->co.window[0].cur - in.data()), c.consumed) << c.name;
    }
}

TEST(QlfcRangeCoder, RoundTripWithTheInputEndingAtTheLastByte)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<std::pair<uint32_t, uint32_t>> events;
        for (int i = 0; i < 20000; ++i) {
            // Skewed probabilities, extremes included, and the bit often the unlikely one.
            const uint32_t p0 = trial == 0 ? 2048 : (i % 7 == 0 ? (rng() & 1 ? 1 : 4095) : 1 + rng() % 4095);
            const uint32_t bit = (rng() % 4096) >= p0 ? 1 : 0;
            events.push_back({trial == 3 ? (rng() & 1) : bit, p0});
        }
        const Bytes coded = encode_events(events);
        std::unique_ptr<CoderHost> h(new CoderHost());
        coro_init(&h->co, nullptr);
        h->co.input_complete = 1;
        window_set(&h->co.window[0], const_cast<uint8_t*>(coded.data()), coded.size());
        rc_decoder_init(&h->rc, &h->co.window[0]);
        for (size_t i = 0; i < events.size(); ++i)
            ASSERT_EQ(rc_decode(&h->rc, &h->co.window[0], events[i].second), events[i].first)
                << "trial " << trial << " event " << i;
    }
}

}  // namespace
