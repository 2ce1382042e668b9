// The QLFC model's tables, counters and mixers at their edges.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "qlfc/model.h"

namespace {

TEST(QlfcTables, StretchRows)
{
    // Both ends clamp to -2047 and 2047, and the middle is flat: 2046, 2048 and 2050 all give 0.
    // That is why the loop below accepts equal neighbours.
    const struct {
        int p, v;
    } rows[] = {{0, -2047},    {1, -2047},   {2, -1952},   {3, -1848},   {2046, 0},
                {2048, 0},     {2050, 0},    {2054, 1},    {4094, 1952}, {4095, 2047}};
    for (const auto& r : rows)
        EXPECT_EQ(stretch(r.p), r.v) << "p = " << r.p;
    for (int p = 1; p < 4096; ++p)
        ASSERT_LE(stretch(p - 1), stretch(p)) << "stretch rises with p, p = " << p;
}

TEST(QlfcTables, SquashRows)
{
    // The curve is steepest in the middle, about 4 per unit of x around 0, and flattens to 1 and
    // 4095 at the ends. A result of 0 would claim a certain bit, so the loop below rules it out
    // for all 4096 inputs.
    const struct {
        int x, v;
    } rows[] = {{-2048, 1}, {-1952, 2}, {-1, 2044}, {0, 2048}, {1, 2052}, {3, 2059}, {2047, 4095}};
    for (const auto& r : rows)
        EXPECT_EQ(squash(r.x), r.v) << "x = " << r.x;
    for (int x = -2048; x < 2048; ++x) {
        ASSERT_GE(squash(x), 1);
        ASSERT_LE(squash(x), 4095);
    }
}

TEST(QlfcTables, Ilog2)
{
    // Zero has no highest set bit and yields -1, so a caller that uses the result as an index or
    // shift must handle zero first.
    EXPECT_EQ(ilog2(0), -1);
    EXPECT_EQ(ilog2(1), 0);
    EXPECT_EQ(ilog2(255), 7);
    EXPECT_EQ(ilog2(256), 8);
    EXPECT_EQ(ilog2(0xFFFFFFFFu), 31);
}

TEST(QlfcMixer, InitialMap)
{
    // The 17 entries bound 16 buckets, each 256 wide, over the stretched range from -2048 to 2048.
    // Entry 8 sits at 0, hence 2048.
    const int16_t want[17] = {1,    3,    10,   27,   73,   194,  488,  1102, 2048,
                              2994, 3607, 3902, 4022, 4068, 4085, 4092, 4095};
    const Mixer& m = initial_mixer();
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(m.map[i], want[i]) << "map[" << i << "]";
    // The dot product is scaled by 2^17, so 65536 is a weight of one half: sym and ctx start out
    // averaged, and base has no say until w2 moves.
    EXPECT_EQ(m.w0, 65536);
    EXPECT_EQ(m.w1, 65536);
    EXPECT_EQ(m.w2, 0);
}

TEST(QlfcMixer, FreshMixes)
{
    // A copy, because the tests write to the mixer while initial_mixer() refers to a shared
    // object.
    Mixer m = initial_mixer();
    EXPECT_EQ(mix(m, 2048, 2048, 2048), 2048);

    for (int base : {1, 2048, 4095}) {
        m = initial_mixer();
        // Both inputs stretch to 2047, so t + 2048 = 4095: bucket 15, fraction 255. The map gives
        // 4092 + ((255 * 3) >> 8) = 4094, and (4094 + 3 * 4095) >> 2 = 4094.
        EXPECT_EQ(mix(m, 4095, 4095, base), 4094) << "base " << base;
        EXPECT_EQ(m.bucket, 15);
    }
    // Any dot below -2047 * 2^17 gives what t = -2047 gives.
    m = initial_mixer();
    // Eight times the starting weights make the dot -2047 * 2^20, far below the clamp yet still
    // just inside int32_t.
    m.w0 = m.w1 = 65536 * 8;
    const int32_t low = mix(m, 1, 1, 2048);
    EXPECT_EQ(m.bucket, 0);
    m = initial_mixer();  // dot = -2047 * 2^17 exactly
    EXPECT_EQ(mix(m, 1, 1, 2048), low);
    // At t = -2047 the fraction is 1 in bucket 0, between entries 1 and 3. The result takes one
    // part from the map and three from squash.
    EXPECT_EQ(low, (1 + ((1 * (3 - 1)) >> 8) + 3 * squash(-2047)) >> 2);
}

// A port that codes nothing and hands back the bit it is given.
struct EchoPort {
    uint32_t code(uint32_t bit, uint32_t p0) const
    {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_GE(p0, 1u);
        EXPECT_LE(p0, 4095u);
        return bit;
    }
};

TEST(QlfcCounters, RankIsOneCtxLimits)
{
    const CounterRates& k = kFamilyRates[kRankIsOne].ctx;
    // A counter holds the chance of a 0 bit, so zeros push it up and ones pull it down. With these
    // rates it stops short of 1 and 4095.
    int16_t c = kCounterInit;
    for (int i = 0; i < 10000; ++i)
        counter_update(c, 0, k);
    EXPECT_EQ(c, 4024);
    for (int i = 0; i < 10000; ++i)
        counter_update(c, 1, k);
    EXPECT_EQ(c, 21);
}

template <int F>
void drive_family(std::mt19937& rng)
{
    const EchoPort port;
    // Long runs of one bit push every value to its edge; random stretches
    // between them move the weights about.
    for (int pattern = 0; pattern < 4; ++pattern) {
        // Each pattern starts from a fresh mixer and counters, but the generator runs on, so
        // reordering patterns or families changes the bits they see.
        Mixer m = initial_mixer();
        int16_t sym = kCounterInit, ctx = kCounterInit, base = kCounterInit;
        for (int i = 0; i < 60000; ++i) {
            uint32_t bit;
            switch (pattern) {
            case 0: bit = rng() & 1; break;
            case 1: bit = (i / 5000) & 1; break;
            case 2: bit = (rng() % 100) < 97; break;
            default: bit = (rng() % 100) < 3; break;
            }
            decision_step<F>(port, m, sym, ctx, base, bit);
            for (int16_t c : {sym, ctx, base}) {
                // A failed ASSERT leaves only this function; the calling test goes on to the next
                // family.
                ASSERT_GE(c, 1) << "family " << F << " pattern " << pattern << " step " << i;
                ASSERT_LE(c, 4095) << "family " << F << " pattern " << pattern << " step " << i;
            }
            for (int16_t e : m.map) {
                ASSERT_GE(e, 1) << "family " << F << " pattern " << pattern << " step " << i;
                ASSERT_LE(e, 4095) << "family " << F << " pattern " << pattern << " step " << i;
            }
        }
    }
}

TEST(QlfcCounters, EveryFamilyStaysInRange)
{
    std::mt19937 rng(5);
    drive_family<kRankIsOne>(rng);
    drive_family<kRankExponent>(rng);
    drive_family<kRankMantissa>(rng);
    drive_family<kRankDirect>(rng);
    drive_family<kRunIsOne>(rng);
    drive_family<kRunExponent>(rng);
    drive_family<kRunMantissa>(rng);
}

// The lanes decide() adapts in, against the plain rule, for every value a
// counter or map entry can hold.
TEST(QlfcCounters, LaneRuleIsThePlainOne)
{
    for (int f = 0; f < kFamilyCount; ++f) {
        const FamilyRates& k = kFamilyRates[f];
        // In the order of adapt_lanes' arguments. The map rate appears twice because a decision
        // adapts both entries around its bucket.
        const CounterRates* lanes[5] = {&k.sym, &k.ctx, &k.base, &k.map, &k.map};
        for (uint32_t bit = 0; bit < 2; ++bit)
            for (int32_t c = 1; c <= 4095; ++c) {
                // Each lane gets a different value, so that lanes cannot mix.
                const int32_t v[5] = {c, 4096 - c, 1 + (c * 7) % 4095, 1 + (c * 13) % 4095, 1 + (c * 29) % 4095};
                // _mm_store_si128 needs a 16-byte aligned address. Only the first five of the
                // eight lanes carry values.
                alignas(16) int16_t out[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(out),
                                adapt_lanes(v[0], v[1], v[2], v[3], v[4], kAdaptRates[f].by_bit[bit]));
                for (int i = 0; i < 5; ++i)
                    ASSERT_EQ(out[i], counter_next(v[i], bit, *lanes[i]))
                        << "family " << f << " lane " << i << " bit " << bit << " c " << v[i];
            }
    }
}

// Hands back the bit it is given and keeps the probability it was asked with.
struct ProbePort {
    uint32_t p0 = 0;
    uint32_t code(uint32_t bit, uint32_t p)
    {
        p0 = p;
        return bit;
    }
};

// decide()'s C++ form against decide_plain (mix, counter_update and
// mixer_update): the same probability and the same model after it, from
// random states within the model's ranges (weights anywhere, so that the
// dot product wraps).
template <int F>
void check_against_plain_form(std::mt19937& rng)
{
    for (int i = 0; i < 20000; ++i) {
        Mixer a = initial_mixer();
        for (int16_t& e : a.map)
            e = static_cast<int16_t>(1 + rng() % 4095);
        if (i % 2 == 0) {
            a.w0 = static_cast<int32_t>(rng());
            a.w1 = static_cast<int32_t>(rng());
            a.w2 = static_cast<int32_t>(rng());
        } else {  // weights near their usual size
            // Cast before subtracting, or the unsigned result would not go negative as meant. The
            // range, -100000 to 299999, includes the starting weight 65536.
            a.w0 = static_cast<int32_t>(rng() % 400000) - 100000;
            a.w1 = static_cast<int32_t>(rng() % 400000) - 100000;
            a.w2 = static_cast<int32_t>(rng() % 400000) - 100000;
        }
        int16_t c[3];
        for (int16_t& v : c)
            v = static_cast<int16_t>(i % 7 == 0 ? (rng() & 1 ? 4095 : 1) : 1 + rng() % 4095);
        const uint32_t bit = rng() & 1;

        // Copy the state before the plain form runs, because it updates the mixer and counters in
        // place.
        Mixer b = a;
        int16_t d[3] = {c[0], c[1], c[2]};
        ProbePort plain;
        EXPECT_EQ(decide_plain<F>(plain, a, &c[0], &c[1], &c[2], bit), bit);

        ProbePort port;
        EXPECT_EQ(decide<F>(port, b, &d[0], &d[1], &d[2], bit), bit);
        // Equal returned bits prove little, as the port echoes them; the probability passed to it
        // is the real comparison.
        ASSERT_EQ(port.p0, plain.p0) << "family " << F << " case " << i;
        for (int j = 0; j < 3; ++j)
            ASSERT_EQ(d[j], c[j]) << "family " << F << " case " << i << " counter " << j;
        ASSERT_EQ(std::memcmp(a.map, b.map, sizeof a.map), 0) << "family " << F << " case " << i;
        ASSERT_EQ(a.w0, b.w0) << "family " << F << " case " << i;
        ASSERT_EQ(a.w1, b.w1) << "family " << F << " case " << i;
        ASSERT_EQ(a.w2, b.w2) << "family " << F << " case " << i;
    }
}

TEST(QlfcDecision, MatchesThePlainForm)
{
    std::mt19937 rng(11);
    check_against_plain_form<kRankIsOne>(rng);
    check_against_plain_form<kRankExponent>(rng);
    check_against_plain_form<kRankMantissa>(rng);
    check_against_plain_form<kRankDirect>(rng);
    check_against_plain_form<kRunIsOne>(rng);
    check_against_plain_form<kRunExponent>(rng);
    check_against_plain_form<kRunMantissa>(rng);
}

TEST(QlfcCounters, RankMantissaMapStopsAt4095)
{
    Mixer m = initial_mixer();
    // Counters at 4095 select bucket 15 at first, so the zeros push entries 15 and 16 upwards,
    // from 4092 and 4095.
    int16_t sym = 4095, ctx = 4095, base = 4095;
    for (int i = 0; i < 20000; ++i)
        decision_step<kRankMantissa>(EchoPort{}, m, sym, ctx, base, 0);
    EXPECT_EQ(m.map[15], 4095);
    EXPECT_EQ(m.map[16], 4095);
}

TEST(QlfcModelReset, EveryCounterAndMixer)
{
    std::unique_ptr<QlfcModel> m(new QlfcModel);
    // A counter the reset missed would read 0x5A5A, or 23130, instead of 2048.
    std::memset(m.get(), 0x5A, sizeof(QlfcModel));
    model_reset(m.get());
    EXPECT_EQ(m->rank_is_one_base[0], 2048);
    EXPECT_EQ(run_mantissa_row(m->run_mantissa_sym, 31, 255)[30], 2048);
    EXPECT_EQ(rank_mantissa_row(m->rank_mantissa_ctx, 7, 255)[126], 2048);
    EXPECT_EQ(std::memcmp(&m->run_mantissa_mix[31], &initial_mixer(), sizeof(Mixer)), 0);
    EXPECT_EQ(std::memcmp(&m->rank_is_one_mix[0], &initial_mixer(), sizeof(Mixer)), 0);
}

}  // namespace
