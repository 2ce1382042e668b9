#include <gtest/gtest.h>

#include <algorithm>

#include "ppmd/prune.h"
#include "ppmd/update.h"
#include "ppmd_fixture.h"

TEST(PpmModel, TablesBuiltByTheConstructor)
{
    StagePtr st = make_stage(4);
    const uint32_t size_rows[][2] = {{0, 0}, {4, 4}, {5, 5}, {6, 6}, {7, 6}, {8, 7}, {195, 24},
                                     {214, 24}, {215, 25}, {255, 26}, {258, 27}, {259, 27}};
    for (const auto& r : size_rows)
        EXPECT_EQ(st->size_class[r[0]], r[1]) << r[0];
    const uint32_t suffix_rows[][2] = {{0, 0}, {1, 2}, {2, 2}, {3, 4}, {28, 4}, {29, 6}, {255, 6}};
    for (const auto& r : suffix_rows)
        EXPECT_EQ(st->bin_suffix_column[r[0]], r[1]) << r[0];
}

TEST(PpmModel, ResetBuildsTheOrderZeroModel)
{
    StagePtr st = make_stage(4);
    const ModelContext* mc = st->max_context;
    EXPECT_EQ(mc->top_index, 255);
    EXPECT_EQ(mc->total_freq, 257);
    EXPECT_EQ(mc->suffix, 0u);
    EXPECT_EQ(mc->flags, 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(mc), st->heap_base + st->heap_size - kUnitSize);
    const SymbolState* s = states_of(st.get(), mc);
    for (uint32_t j = 0; j < 256; ++j) {
        EXPECT_EQ(s[j].symbol, j);
        EXPECT_EQ(s[j].freq, 1);
        EXPECT_EQ(uint32_t{s[j].successor}, 0u);
    }
    EXPECT_EQ(used_memory(st.get()), 1548u);
    EXPECT_EQ(st->fall_depth, 5);
    EXPECT_EQ(st->excluded_count, 0u);
    EXPECT_EQ(st->extent, static_cast<uint32_t>(st->heap_base - reinterpret_cast<uint8_t*>(st.get())) +
                              1048576u);

    const int32_t runs[][2] = {{2, -3}, {11, -12}, {12, -13}, {13, -13}, {200, -13}};
    for (const auto& r : runs)
        EXPECT_EQ(make_stage(r[0])->run_length_init, r[1]) << "level " << r[0];
}

TEST(PpmModel, InitialProbabilitiesAndEstimators)
{
    StagePtr st = make_stage(4);
    EXPECT_EQ(st->bin_prob[0][0], 11520);
    EXPECT_EQ(st->bin_prob[24][0], 16339);
    EXPECT_EQ(st->bin_prob[0][63], 2048);
    for (uint32_t k = 0; k < kBinRows; ++k)
        for (uint32_t c = 0; c < kBinColumns; ++c) {
            EXPECT_GE(st->bin_prob[k][c], 2048);
            EXPECT_LE(st->bin_prob[k][c], 16366);
        }
    EXPECT_EQ(st->escape_estimators[0][0].sum, 40);
    EXPECT_EQ(st->escape_estimators[22][31].sum, 1448);
    EXPECT_EQ(st->escape_estimators[22][31].shift, 3);
    EXPECT_EQ(st->escape_estimators[22][31].countdown, 7);
}

namespace {

// A one-state context of order 1 whose suffix is the order-0 context.
ModelContext* one_state_child(PpmStage* st, uint8_t symbol, uint8_t freq)
{
    ModelContext* c = reinterpret_cast<ModelContext*>(alloc_context(st));
    c->top_index = 0;
    c->flags = 0;
    c->single = SymbolState{symbol, freq, 0};
    c->suffix = off_of(st, st->max_context);
    return c;
}

// A context with several states, freqs as given, escape share esc.
ModelContext* context_with(PpmStage* st, const std::vector<std::pair<uint8_t, uint8_t>>& states,
                           uint32_t esc)
{
    ModelContext* c = reinterpret_cast<ModelContext*>(alloc_context(st));
    const uint32_t n = static_cast<uint32_t>(states.size());
    c->top_index = static_cast<uint8_t>(n - 1);
    c->flags = 0;
    c->suffix = off_of(st, st->max_context);
    SymbolState* a = reinterpret_cast<SymbolState*>(alloc_units(st, st->index_of_units[(n + 1) / 2 - 1]));
    c->states = off_of(st, a);
    uint32_t total = esc;
    for (uint32_t i = 0; i < n; ++i) {
        a[i] = SymbolState{states[i].first, states[i].second, 0};
        total += states[i].second;
    }
    c->total_freq = static_cast<uint16_t>(total);
    return c;
}

}  // namespace

// A one-state context that escapes for a symbol found in the order-0
// context gets it as a second state; its old freq 20 becomes 39 and 50
// becomes 109, and with F = 1 the new state gets freq 1 and total + 4.
TEST(PpmUpdate, OneStateContextGetsASecondSymbol)
{
    for (const auto& r : {std::pair<int, int>{20, 39}, {50, 109}, {41, 81}, {42, 109}}) {
        StagePtr st = make_stage(4);
        ModelContext* order0 = st->max_context;
        ModelContext* c = one_state_child(st.get(), 'a', static_cast<uint8_t>(r.first));
        st->max_context = c;
        st->fall_depth = 1;
        st->last_bin_prob = 0;
        SymbolState* found = &states_of(st.get(), order0)[uint8_t{'b'}];
        st->found_state = found;  // freq 1: F = 1
        ModelContext* next = update_model(st.get(), order0);
        ASSERT_EQ(next, order0);
        ASSERT_EQ(c->top_index, 1);
        const SymbolState* s = states_of(st.get(), c);
        EXPECT_EQ(s[0].symbol, 'a');
        EXPECT_EQ(s[0].freq, r.second) << r.first;
        EXPECT_EQ(s[1].symbol, 'b');
        EXPECT_EQ(s[1].freq, 1);
        // The text position just after the symbol written to the text.
        EXPECT_EQ(uint32_t{s[1].successor}, 1u);
        EXPECT_EQ(uint32_t{found->successor}, 1u);
        EXPECT_EQ(st->heap_base[0], 'b');
        // init_escape_table[size_class[0]] + (ns > 1) + new freq, then + 4.
        EXPECT_EQ(c->total_freq, 51 + 1 + r.second + 4);
        EXPECT_EQ(c->flags, 0x08);
    }
}

TEST(PpmUpdate, HalvingAtFallDepthZeroDropsFreqOneStates)
{
    // The coded symbol passed 124; the states with freq 1 go, and a context
    // left with one state becomes a one-state context with freq <= 41.
    StagePtr st = make_stage(4);
    ModelContext* c = context_with(st.get(), {{'x', 1}, {'y', 1}, {'z', 126}}, 10);
    const uint32_t lists_before = st->free_lists[1].count;
    SymbolState* s = halve_context(st.get(), c, 0, &states_of(st.get(), c)[2]);
    EXPECT_EQ(s, &c->single);
    EXPECT_EQ(c->top_index, 0);
    EXPECT_EQ(c->single.symbol, 'z');
    // esc = 138 - 126 - 1 - 1 + 2 = 12; (2 * 63 + 12 - 1) / 12 = 11.
    EXPECT_EQ(c->single.freq, 11);
    EXPECT_EQ(st->free_lists[1].count, lists_before + 1);

    StagePtr big = make_stage(4);
    ModelContext* d = context_with(big.get(), {{'x', 1}, {'z', 127}}, 1);
    // esc = 129 - 127 - 1 + 1 = 2: (126 + 1) / 2 = 63, capped.
    halve_context(big.get(), d, 0, &states_of(big.get(), d)[1]);
    EXPECT_EQ(d->single.freq, 41);
}

TEST(PpmUpdate, HalvingKeepsOrderAndBoostsTheCodedSymbol)
{
    StagePtr st = make_stage(4);
    ModelContext* c = context_with(st.get(), {{'a', 40}, {'B', 9}, {'c', 125}, {'D', 60}, {'e', 1}}, 20);
    SymbolState* s = halve_context(st.get(), c, 1, &states_of(st.get(), c)[2]);
    const SymbolState* a = states_of(st.get(), c);
    ASSERT_EQ(s, a);
    ASSERT_EQ(c->top_index, 4);
    // The coded symbol first, the others by falling freq (ties keep order).
    const uint8_t order[] = {'c', 'D', 'a', 'B', 'e'};
    const uint8_t freqs[] = {63, 30, 20, 5, 1};
    for (uint32_t i = 1; i < 5; ++i) {
        EXPECT_EQ(a[i].symbol, order[i]) << i;
        EXPECT_EQ(a[i].freq, freqs[i]) << i;
    }
    // total = 119 + (20 + 1) / 2 = 129; o = (125 * 128 - 235 * 62 - 1) / 110 = 12.
    EXPECT_EQ(a[0].freq, 63 + 12);
    EXPECT_EQ(c->total_freq, 129 + 12);
    EXPECT_EQ(c->flags, 0x0C);

    // Rescaled once: the next halving at fall_depth 0 boosts by exactly 2.
    states_of(st.get(), c)[0].freq = 125;
    c->total_freq = static_cast<uint16_t>(c->total_freq + 125 - 75);
    halve_context(st.get(), c, 0, states_of(st.get(), c));
    EXPECT_EQ(states_of(st.get(), c)[0].freq, 62 + 2);
}

TEST(PpmPrune, OneStateFreqAfterPruningAndRemovedContexts)
{
    StagePtr st = make_stage(4);
    // Order-1 context whose states all had text positions: removed, with
    // its array and its own unit back on the lists.
    ModelContext* gone = context_with(st.get(), {{'a', 3}, {'b', 4}}, 3);
    states_of(st.get(), gone)[0].successor = 5;
    states_of(st.get(), gone)[1].successor = 9;
    // One state keeps a context: freq (2 * 20 - 2) / (40 - 20) + 1 = 2.
    ModelContext* keep = context_with(st.get(), {{'x', 20}, {'y', 15}}, 5);
    // The child lies at the highest order pruned (2): its successor is cut.
    ModelContext* child = one_state_child(st.get(), 'q', 3);
    child->single.successor = off_of(st.get(), keep);
    states_of(st.get(), keep)[0].successor = off_of(st.get(), child);
    states_of(st.get(), keep)[1].successor = 7;
    SymbolState* o0 = states_of(st.get(), st->max_context);
    o0[uint8_t{'g'}].successor = off_of(st.get(), gone);
    o0[uint8_t{'k'}].successor = off_of(st.get(), keep);
    o0[uint8_t{'t'}].successor = 11;  // a text position
    st->aux_unit = st->units_start;

    const uint32_t prune_list = st->free_lists[kPruneList].count;
    EXPECT_EQ(prune_context(st.get(), off_of(st.get(), st->max_context), 0, 2),
              off_of(st.get(), st->max_context));
    EXPECT_EQ(st->max_context->top_index, 255);
    EXPECT_EQ(keep->top_index, 0);
    EXPECT_EQ(keep->single.symbol, 'x');
    EXPECT_EQ(keep->single.freq, 2);
    EXPECT_EQ(uint32_t{keep->single.successor}, off_of(st.get(), child));
    EXPECT_EQ(uint32_t{child->single.successor}, 0u);
    // The order-0 context keeps all its states; those that had a context
    // (even one now removed) come first, the rest follow with successor 0.
    const SymbolState* a = states_of(st.get(), st->max_context);
    EXPECT_EQ(a[0].symbol + a[1].symbol, 'g' + 'k');
    bool seen[256] = {};
    for (uint32_t i = 0; i < 256; ++i) {
        seen[a[i].symbol] = true;
        if (i >= 2) {
            EXPECT_EQ(uint32_t{a[i].successor}, 0u);
        }
    }
    EXPECT_EQ(std::count(seen, seen + 256, true), 256);
    EXPECT_TRUE(order0_index_holds(st.get()));
    // gone's array and unit, keep's old array.
    EXPECT_EQ(st->free_lists[kPruneList].count + st->free_lists[0].count, prune_list + 3);
}

TEST(PpmPrune, RestoreUndoesAFreshSecondState)
{
    StagePtr st = make_stage(4);
    ModelContext* c = context_with(st.get(), {{'A', 21}, {'b', 1}}, 2);
    states_of(st.get(), c)[1].successor = 3;  // the failed update's text position
    st->max_context = c;
    st->failed_context = nullptr;
    const uint32_t list0 = st->free_lists[0].count;
    restore_model(st.get());
    EXPECT_EQ(c->top_index, 0);
    EXPECT_EQ(c->single.symbol, 'A');
    EXPECT_EQ(c->single.freq, 11);
    EXPECT_EQ(c->flags & 0x08, 0x08);
    EXPECT_GE(st->free_lists[0].count + st->free_lists[kPruneList].count, list0);
    EXPECT_EQ(st->max_context->suffix, 0u);
    EXPECT_EQ(st->fall_depth, st->max_order);
    EXPECT_EQ(st->text_top, st->heap_base);
    EXPECT_LE(used_memory(st.get()), 786432u);
}
