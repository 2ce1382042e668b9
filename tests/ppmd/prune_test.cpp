#include <gtest/gtest.h>

#include "ppmd/prune.h"
#include "ppmd_fixture.h"

namespace {

// The state of sym in c (which holds it).
SymbolState* state_in(PpmStage* st, ModelContext* c, uint8_t sym)
{
    if (c->top_index == 0)
        return &c->single;
    return find_state(st, c, sym);
}

// Walks the contexts below c along successors: after a restoration every
// successor is 0 or a context in the unit area, and the context that follows
// symbol s in c has as suffix the context that follows s in c's suffix (c
// itself for the order-0 context); the order-0 context keeps all 256
// symbols. Returns the number of contexts.
uint32_t check_pruned_tree(PpmStage* st, ModelContext* c, int32_t order)
{
    const uint32_t bottom = units_start_off(st);
    const uint32_t top = st->heap_size;
    uint32_t n = 1;
    const uint32_t count = c->top_index + 1u;
    SymbolState* s = count == 1 ? &c->single : states_of(st, c);
    if (count > 1) {
        EXPECT_GE(c->states, bottom);
        EXPECT_LT(c->states, top);
    }
    if (order == 0) {
        EXPECT_EQ(count, 256u);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t x = s[i].successor;
        if (x == 0)
            continue;
        EXPECT_GE(x, bottom);
        EXPECT_LT(x, top);
        if (x < bottom || x >= top || order >= st->max_order)
            return n;
        ModelContext* child = ctx_at(st, x);
        const uint32_t expected_suffix =
            order == 0 ? off_of(st, c) : state_in(st, suffix_of(st, c), s[i].symbol)->successor;
        EXPECT_EQ(child->suffix, expected_suffix) << "order " << order;
        if (child->suffix != expected_suffix)
            return n;
        n += check_pruned_tree(st, child, order + 1);
    }
    return n;
}

// Counts model restorations: restore_model empties the text area, which a
// normal update never does by more than the one byte it takes back.
struct PruneWatch {
    uint32_t restorations = 0;
    uint32_t worst_used_after = 0;
    uint8_t* last_text_top = nullptr;

    void operator()(PpmStage* st, size_t)
    {
        if (last_text_top != nullptr && st->text_top + 1 < last_text_top) {
            restorations += 1;
            const uint32_t used = used_memory(st);
            if (used > worst_used_after)
                worst_used_after = used;
            EXPECT_EQ(st->fall_depth, st->max_order);
            EXPECT_EQ(st->max_context->suffix, 0u);
            EXPECT_EQ(st->text_top, st->heap_base);
            EXPECT_GT(check_pruned_tree(st, st->max_context, 0), 1u);
            EXPECT_TRUE(order0_index_holds(st));
        }
        last_text_top = st->text_top;
    }
};

Bytes mixed_text(size_t n)
{
    Bytes a = text_bytes(n / 2, 3);
    const Bytes b = sample_bytes(n - a.size());
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// 1 MiB of mixed text exhausts the model memory at high orders; the model is
// pruned (more than once), ends each restoration at three quarters of the
// memory at most, and encoder and decoder stay in step.
TEST(PpmPrune, ExhaustedMemoryIsPrunedAndRoundTrips)
{
    const Bytes data = mixed_text(1 << 20);
    for (int32_t level : {16, 64, 254}) {
        SCOPED_TRACE(level);
        StagePtr enc = make_stage(level);
        PruneWatch enc_watch;
        const Bytes payload = encode_direct(enc.get(), data, std::ref(enc_watch));
        EXPECT_GE(enc_watch.restorations, 1u);
        EXPECT_LE(enc_watch.worst_used_after, 786432u);

        StagePtr dec = make_stage(level, ppm_decoder_body);
        PruneWatch dec_watch;
        const Bytes back = decode_direct(dec.get(), payload, data.size() + 1, std::ref(dec_watch));
        EXPECT_EQ(dec_watch.restorations, enc_watch.restorations);
        ASSERT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
    }
}
