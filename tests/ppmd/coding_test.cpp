/*
 * Checks the coder's arithmetic on single estimators and contexts against hand-worked values, then
 * watches two invariants over whole payloads. Encoder builds a small context above the order-0
 * context of a new stage, and code_in makes it the current one before coding a symbol, so expected
 * counts and probabilities follow from a known start. The last test instead passes a callback to
 * encode_direct and decode_direct that inspects the stage between symbols.
 */
#include <gtest/gtest.h>

#include <string>

#include "ppmd_fixture.h"

TEST(PpmCoding, EscapeEstimatorRevisions)
{
    struct Case {
        const char* name;
        EscapeEstimator before;
        uint32_t hits, esc;
        EscapeEstimator after;
    };
    // A revision upwards doubles the sum along with the shift, so sum >> shift is unchanged: 40 >>
    // 3 and 80 >> 4 are both 5. The way down keeps it too, as 38400 >> 7 and 19200 >> 6 are both
    // 300. The new countdown is 5 << 4 = 80 at shift 4, but 1 << shift at 6 and 7. In the last
    // case 2 - 5 = -3 becomes 65533 modulo 65536.
    const Case cases[] = {
        {"fresh: no revision before the 7th hit", {40, 3, 7}, 6, 1, {40, 3, 1}},
        {"fresh: revised at the 7th hit", {40, 3, 7}, 7, 1, {80, 4, 80}},
        {"to shift 6: countdown 64, not 320", {3200, 5, 1}, 1, 2, {6400, 6, 64}},
        {"to shift 7: countdown 128, not 640", {1280, 6, 1}, 1, 1, {2560, 7, 128}},
        {"down from shift 7", {38400, 7, 1}, 1, 1, {19200, 6, 64}},
        {"an escape above 2 lowers the sum, wrapping", {2, 3, 5}, 1, 5, {65533, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EscapeEstimator e = c.before;
        for (uint32_t i = 0; i < c.hits; ++i)
            estimator_hit(&e, c.esc);
        EXPECT_EQ(e.sum, c.after.sum);
        EXPECT_EQ(e.shift, c.after.shift);
        EXPECT_EQ(e.countdown, c.after.countdown);
    }
}

namespace {

struct Encoder {
    StagePtr st = make_stage(5);
    Bytes out = Bytes(4096);
    Encoder()
    {
        coder_reset(st.get());
        // The window points into out, so out must not be resized while the stage is in use.
        window_set(coder_out(st.get()), out.data(), out.size());
    }
    // This is the order-0 context only until code_in replaces max_context, so context() has to be
    // called before the first code_in.
    ModelContext* order0() { return st->max_context; }
    // A context of order 1 over the order-0 context.
    ModelContext* context(const std::string& symbols, const std::vector<uint8_t>& freqs)
    {
        ModelContext* c = reinterpret_cast<ModelContext*>(alloc_context(st.get()));
        c->flags = 0;
        c->suffix = off_of(st.get(), order0());
        c->top_index = static_cast<uint8_t>(symbols.size() - 1);
        if (symbols.size() == 1) {
            // A lone state is stored in the context itself, with no array and no total_freq set.
            c->single = SymbolState{static_cast<uint8_t>(symbols[0]), freqs[0], 0};
            return c;
        }
        // Size class 1 is a block of two units, so symbols must be few enough for their states to
        // fit; the longest string used here has three.
        SymbolState* a = reinterpret_cast<SymbolState*>(alloc_units(st.get(), 1));
        c->states = off_of(st.get(), a);
        // The total is one more than the sum of the freqs: 10, 6 and 7 give 24.
        uint32_t total = 1;
        for (size_t i = 0; i < symbols.size(); ++i) {
            a[i] = SymbolState{static_cast<uint8_t>(symbols[i]), freqs[i], 0};
            total += freqs[i];
        }
        c->total_freq = static_cast<uint16_t>(total);
        return c;
    }
    void code_in(ModelContext* c, uint8_t symbol)
    {
        st->max_context = c;
        encode_symbol(st.get(), symbol);
    }
    std::string order_of(ModelContext* c)
    {
        std::string s;
        for (uint32_t i = 0; i <= c->top_index; ++i)
            s += static_cast<char>(states_of(st.get(), c)[i].symbol);
        return s;
    }
};

}  // namespace

TEST(PpmCoding, FirstContextSwapsOnlyOnAStrictlyGreaterFreq)
{
    Encoder e;
    ModelContext* c = e.context("abc", {10, 6, 7});
    e.code_in(c, 'b');  // 6 + 4 = 10, not above 10
    EXPECT_EQ(e.order_of(c), "abc");
    EXPECT_EQ(c->total_freq, 24 + 4);
    e.code_in(c, 'c');  // 7 + 4 = 11 > 10
    // A hit moves a state up by one place at most: 'c' at 11 passes 'b' at 10 but stays behind
    // 'a', which is also at 10.
    EXPECT_EQ(e.order_of(c), "acb");
    for (int i = 0; i < 3; ++i)
        e.code_in(c, 'a');  // state 0 never moves
    EXPECT_EQ(e.order_of(c), "acb");
    // Three hits of 4 each raise 'a' from 10 to 22.
    EXPECT_EQ(states_of(e.st.get(), c)[0].freq, 22);
    EXPECT_EQ(e.st->prev_success, 0);
}

TEST(PpmCoding, OneStateContextCodesWithTheProbabilityBeforeItsDecrease)
{
    // 195 and 196 sit at the ceiling: the first still rises to 196, the second stays there.
    for (uint8_t freq : {1, 30, 195, 196}) {
        SCOPED_TRACE(freq);
        // Each freq needs its own Encoder, because a hit changes both the probability table and
        // run_length, on which the column depends.
        Encoder e;
        ModelContext* c = e.context("q", {freq});
        // Column: suffix of 256 states (6), no previous success, no flags,
        // run_length < 0 (0x20).
        const uint32_t row = e.st->size_class[freq - 1];
        const uint16_t p0 = e.st->bin_prob[row][6 + 0x20];
        const int32_t run = e.st->run_length;
        e.code_in(c, 'q');
        // A hit takes off the rounded 128th part and adds 128, while a miss only takes off. From
        // 6400, (6400 + 64) >> 7 is 50, so a hit gives 6478 and a miss 6350.
        EXPECT_EQ(e.st->bin_prob[row][6 + 0x20], p0 - ((p0 + 64) >> 7) + 128);
        EXPECT_EQ(e.st->last_bin_prob, p0);
        EXPECT_EQ(c->single.freq, freq < 196 ? freq + 1 : 196);
        EXPECT_EQ(e.st->prev_success, 1);
        EXPECT_EQ(e.st->run_length, run + 1);
    }
    Encoder e;
    ModelContext* c = e.context("q", {4});
    const uint32_t row = e.st->size_class[3];
    const uint16_t p0 = e.st->bin_prob[row][6 + 0x20];
    e.code_in(c, 'z');  // a miss: down to the order-0 context
    EXPECT_EQ(e.st->bin_prob[row][6 + 0x20], p0 - ((p0 + 64) >> 7));
    EXPECT_EQ(e.st->prev_success, 0);
    EXPECT_EQ(e.st->run_length, e.st->run_length_init);
    // The context escaped and got 'z' as its second state: 2 * 4 - 1.
    ASSERT_EQ(c->top_index, 1);
    EXPECT_EQ(states_of(e.st.get(), c)[0].freq, 7);
    EXPECT_EQ(states_of(e.st.get(), c)[1].symbol, 'z');
}

// The exclusions live only inside one symbol's escape chain, and the order-0
// index follows every reordering of the order-0 states (swaps on hits and in
// the suffix boost, halving), in both directions.
TEST(PpmCoding, ExclusionsAndOrderZeroIndexBetweenSymbols)
{
    for (int32_t level : {1, 5, 64})
        for (const NamedInput& in : varied_inputs(6000)) {
            SCOPED_TRACE(in.name + " level " + std::to_string(level));
            uint32_t faults = 0;
            const auto check = [&](PpmStage* st, size_t) {
                // Faults are counted rather than expected one by one, so a broken invariant gives
                // one failure per check of the total instead of one per symbol.
                faults += !nothing_excluded(st) + !order0_index_holds(st);
            };
            StagePtr enc = make_stage(level);
            const Bytes payload = encode_direct(enc.get(), in.bytes, check);
            EXPECT_EQ(faults, 0u);
            if (in.name == "text") {
                // The order-0 context was halved, and its states reordered.
                EXPECT_NE(order0_of(enc.get())->flags & 0x04, 0);
                EXPECT_NE(enc->order0_index[' '], ' ');
            }
            StagePtr dec = make_stage(level, ppm_decoder_body);
            // The extra byte of room lets the decoder reach the end mark instead of stopping on a
            // full window, and a surplus byte would make the comparison fail.
            EXPECT_TRUE(decode_direct(dec.get(), payload, in.bytes.size() + 1, check) == in.bytes);
            // The count is not cleared after encoding, so faults found there are reported here
            // again.
            EXPECT_EQ(faults, 0u);
        }
}
