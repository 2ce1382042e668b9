// The SSE2 scans over state arrays and the two halving sorts, each held to
// its plain twin over the sizes and values the coder meets: every array
// length, freqs at both ends of a byte, and arrays followed by bytes that
// look like matches, since the fast forms read past the array's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ppmd/state_scan.h"
#include "ppmd/update.h"
#include "ppmd_fixture.h"

namespace {

// Room for 256 states and the 47 bytes a block read may pass their end by.
constexpr size_t kArrayBytes = 256 * sizeof(SymbolState) + 64;

// States of all 256 symbols in a shuffled order, again and again to the end
// of the buffer, with freqs from [lo, hi]: an array of the first n of them is
// followed by states of the symbols it lacks, where a scan that looks past
// the end finds them.
void fill_states(uint8_t* bytes, uint32_t lo, uint32_t hi, std::mt19937& rng)
{
    uint8_t symbols[256];
    for (uint32_t i = 0; i < 256; ++i)
        symbols[i] = static_cast<uint8_t>(i);
    std::shuffle(symbols, symbols + 256, rng);
    std::uniform_int_distribution<uint32_t> freq(lo, hi), word;
    for (uint32_t i = 0; (i + 1) * sizeof(SymbolState) <= kArrayBytes; ++i) {
        const SymbolState s{symbols[i % 256], static_cast<uint8_t>(freq(rng)), word(rng)};
        std::memcpy(bytes + i * sizeof(SymbolState), &s, sizeof s);
    }
}

TEST(PpmScans, SymbolSearchesMatchThePlainForms)
{
    std::mt19937 rng(11);
    StagePtr st = make_stage(5);
    // The array in the model memory, as find_state_by_search takes it.
    uint8_t* bytes = st->heap_base + 4096;
    ModelContext c{};
    c.states = 4096;
    for (uint32_t n = 1; n <= 256; ++n) {
        for (uint32_t round = 0; round < 3; ++round) {
            // Freq and successor bytes that equal symbols too.
            fill_states(bytes, round == 0 ? 0 : 1, round == 2 ? 255 : 124, rng);
            const SymbolState* s = reinterpret_cast<const SymbolState*>(bytes);
            c.top_index = static_cast<uint8_t>(n - 1);
            uint32_t faults = 0;
            for (uint32_t sym = 0; sym < 256; ++sym) {
                const uint32_t i = find_index_plain(s, n, sym);
                faults += find_index(s, n, sym) != i;
                if (i < n)
                    faults += find_state_by_search(st.get(), &c, sym) != find_state_by_search_plain(st.get(), &c, sym);
            }
            EXPECT_EQ(faults, 0u) << n << " states, round " << round;
        }
    }
}

TEST(PpmScans, FreqSumsMatchThePlainForms)
{
    std::mt19937 rng(12);
    alignas(16) uint8_t bytes[kArrayBytes];
    const SymbolState* s = reinterpret_cast<const SymbolState*>(bytes);
    // Freq ranges: zeros (excluded), the coder's 1..124, a whole byte, and
    // the byte's top alone (where a lost carry between lanes would show).
    const uint32_t ranges[][2] = {{0, 0}, {1, 124}, {0, 255}, {255, 255}};
    for (const auto& r : ranges) {
        fill_states(bytes, r[0], r[1], rng);
        uint32_t faults = 0;
        for (uint32_t from = 0; from <= 256; ++from)
            for (uint32_t to = from; to <= 256; ++to)
                faults += sum_freqs(s, from, to) != sum_freqs_plain(s, from, to);
        for (uint32_t j = 1; j <= 256; ++j)
            faults += freqs_before(s, j) != freqs_before_plain(s, j);
        for (uint32_t at = 0; at + 8 <= 256; ++at)
            faults += block_freqs(s + at) != sum_freqs_plain(s, at, at + 8);
        EXPECT_EQ(faults, 0u) << "freqs " << r[0] << ".." << r[1];
    }
}

TEST(PpmScans, RunningTotalSearchMatchesThePlainForm)
{
    std::mt19937 rng(13);
    alignas(16) uint16_t running[256 + 8];
    for (uint32_t n = 1; n <= 256; ++n) {
        // Totals as the decoder keeps them: excluded states add 0, so equal
        // neighbours are common; the last total is below 2^15.
        std::uniform_int_distribution<uint32_t> freq(0, n % 3 == 0 ? 124 : 3);
        uint32_t tot = 0;
        for (uint32_t k = 0; k < n; ++k) {
            tot += freq(rng);
            running[k] = static_cast<uint16_t>(tot);
        }
        if (tot == 0)
            running[n - 1] = static_cast<uint16_t>(tot = 1);
        for (uint32_t k = n; k < n + 8; ++k)
            running[k] = 0x7FFF;
        uint32_t faults = 0;
        // Every count at and beside each total, and one in between.
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t count : {running[k] - 1u, uint32_t{running[k]}, running[k] + 1u,
                                   running[k] / 2u})
                if (count < tot)
                    faults += first_total_above(running, count) != first_total_above_plain(running, count);
        EXPECT_EQ(faults, 0u) << n << " states";
    }
}

// Halving by insertion and by counting leave the same states, sums and flag
// over every array length the counting form serves and more.
TEST(PpmHalving, InsertionAndCountingSortsAgree)
{
    std::mt19937 rng(14);
    struct Shape {
        const char* name;
        uint32_t lo, hi;
    };
    // Ties everywhere, the coder's whole range, and freqs of 1 (which
    // halving with adder 0 takes to 0).
    const Shape shapes[] = {{"ties", 1, 3}, {"full", 1, kMaxFreq}, {"ones", 1, 1}, {"wide", 1, 40}};
    for (uint32_t n = 32; n <= 256; ++n)
        for (const Shape& shape : shapes)
            for (int32_t adder : {0, 1}) {
                SymbolState a[256], b[256];
                uint8_t bytes[kArrayBytes];
                fill_states(bytes, shape.lo, shape.hi, rng);
                std::memcpy(a, bytes, n * sizeof(SymbolState));
                if (n % 5 == 0)  // falling freqs: nothing moves
                    std::sort(a + 1, a + n, [](const SymbolState& x, const SymbolState& y) { return x.freq > y.freq; });
                a[0].freq = static_cast<uint8_t>((std::min<uint32_t>(a[0].freq + 4, kMaxFreq + 4) + adder) >> 1);
                std::memcpy(b, a, n * sizeof(SymbolState));
                HalvingSums ha{a[0].freq, 5000, 0}, hb = ha;
                halve_states_by_insertion(a, n - 1, adder, &ha);
                halve_states_by_counting(b, n - 1, adder, &hb);
                SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(n) + " states, adder " +
                             std::to_string(adder));
                EXPECT_EQ(std::memcmp(a, b, n * sizeof(SymbolState)), 0);
                EXPECT_EQ(ha.total, hb.total);
                EXPECT_EQ(ha.esc, hb.esc);
                EXPECT_EQ(ha.high, hb.high);
                // Falling freqs, and every state still there.
                for (uint32_t i = 1; i < n; ++i)
                    EXPECT_GE(a[i - 1].freq, a[i].freq) << i;
            }
}

}  // namespace
