#include "ppmd/update.h"

#include "ppmd/allocator.h"
#include "ppmd/model.h"

namespace {

// Room for max_order + 1 states, max_order being at most 256.
constexpr uint32_t kChainStack = 257;

// The freq rules of the update. They are part of the coded format: a
// different number gives different records.
//
// A state in an array takes a boost only while the boost cannot take it past
// kMaxFreq: coding's own +4 is then the only way past it, and halving
// follows at once.
constexpr uint32_t kSuffixBoostLimit = 120;  // the suffix boost adds at most 3 (and links 2)
constexpr uint32_t kChainBoostLimit = 122;   // the successor walk adds 2
// The suffix boost adds 3 to a symbol still rare in the context it was
// coded in (its freq below this), else 2.
constexpr uint32_t kRareFoundFreq = 28;
// A one-state context's freq grows by one in the update only while below
// these, far below kMaxSingleFreq: the suffix of the coding context, a
// suffix reached while linking the text position down, and a context on the
// successor walk whose own suffix has one state too.
constexpr uint32_t kSuffixSingleLimit = 14;
constexpr uint32_t kLinkSingleLimit = 11;
constexpr uint32_t kChainSingleLimit = 16;
// A one-state context that gets a second symbol keeps its state's freq
// doubled (2f - 1) up to this freq, and above it starts the array at
// kPromotedFreqCap, below kMaxFreq.
constexpr uint32_t kPromoteDoubleLimit = 41;
constexpr uint32_t kPromotedFreqCap = 109;
// A context that halving leaves with one state keeps at most this freq.
constexpr int32_t kHalvedSingleCap = 41;
// After halving, the coded symbol's boost o lies in [2, 44].
constexpr int32_t kHalvingBoostMin = 2;
constexpr int32_t kHalvingBoostMax = 44;
// A new state's freq in a context that escaped for it: from how that
// context's total P (with the coding context's other freqs) compares with
// R = (total + kNewStateRBias) x (F - 1), F the coded state's freq. A
// frequent symbol (3P < R) starts at kHighStartFreq plus one for each
// multiple in kHighStartSteps that P stays below R by, and the total grows
// by that freq; otherwise it starts at 1 plus one for each of P < 2R and 3P
// < 2R, and the total grows by kLowStartTotalGrowth.
constexpr uint32_t kNewStateRBias = 5;
constexpr uint32_t kHighStartRatio = 3;
constexpr uint32_t kHighStartFreq = 5;
constexpr uint32_t kHighStartSteps[5] = {5, 6, 8, 10, 12};
constexpr uint32_t kLowStartTotalGrowth = 4;
// The successor walk's new contexts: their freq from the share of the next
// symbol in pc. A rare one (twice its freq below the others') starts at 2,
// or at 1 when the others pass kRareShareRatio times it; a common one at
// kCommonBase more than the ratio, at most kNewContextFreqCap.
constexpr uint32_t kRareShareRatio = 12;
constexpr uint32_t kCommonBase = 3;
constexpr uint32_t kNewContextFreqCap = 7;
// A context that escaped gets a new state, and its total grows by
// size_class[ns + kEscapeGrowthBias] >> kEscapeGrowthShift, ns being the
// top_index of the context the symbol was found in.
constexpr uint32_t kEscapeGrowthBias = 4;
constexpr uint32_t kEscapeGrowthShift = 3;
// A one-state context that gets a second state starts its escape share from
// the last one-state probability's row, size_class[p >> kBinProbRowShift].
constexpr uint32_t kBinProbRowShift = 8;
// The suffix boost: kRareBoost for a symbol still rare where it was coded
// (freq below kRareFoundFreq), else kCommonBoost.
constexpr uint32_t kRareBoost = 3;
constexpr uint32_t kCommonBoost = 2;

// Stores the symbol at text_top and advances; false when the text area has
// reached the units.
inline bool write_text(PpmStage* st, uint8_t symbol)
{
    *st->text_top++ = symbol;
    return st->text_top < st->units_start;
}

// Contexts with at least this many states are re-sorted by counting.
constexpr uint32_t kSortByCounting = 32;

// Freq counts of a long array being halved, in four interleaved sets so that
// runs of equal freqs do not wait on one counter. Array freqs stay at most
// kMaxFreq (the coded state's 4 more), so halved ones stay below 64; the
// counts still cover every byte value halved, so that nothing rests on that
// bound but the sort's cost.
constexpr uint32_t kHalvedCounts = (255 + 1) / 2 + 1;
struct FreqCounts {
    uint32_t count[4][kHalvedCounts];
};

// Stable sort of n states by falling freq, given their freq counts and the
// highest freq. Most states of a long array have freq 1 or 0 after halving:
// those keep their order behind the others, which are placed by counting.
void sort_by_counts(SymbolState* arr, uint32_t n, const FreqCounts& fc, uint32_t top)
{
    BT_ASSERT(top < kHalvedCounts);
    SymbolState sorted[256];
    uint32_t start[kHalvedCounts];
    for (uint32_t f = 0; f <= top; ++f)
        start[f] = fc.count[0][f] + fc.count[1][f] + fc.count[2][f] + fc.count[3][f];
    // Freqs above 1 first, highest first.
    uint32_t at = 0;
    for (uint32_t f = top; f > 1; --f) {
        const uint32_t k = start[f];
        start[f] = at;
        at += k;
    }
    // The ones, then the zeros, each in their order, counted in registers.
    uint32_t o = at, z = at + (top >= 1 ? start[1] : 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t f = arr[i].freq;
        if (f > 1)
            sorted[start[f]++] = arr[i];
        else
            sorted[f != 0 ? o++ : z++] = arr[i];
    }
    std::memcpy(arr, sorted, n * sizeof(SymbolState));
}

// Out of line and cold: memory runs out a few times per megabyte at most,
// and the paths that lead here are laid out of the way.
[[gnu::cold, gnu::noinline]] ModelContext* fail(PpmStage* st, ModelContext* where)
{
    st->failed_context = where;
    return nullptr;
}

}  // namespace

uint32_t build_successor_chain(PpmStage* st, bool skip, SymbolState* p, ModelContext* pc)
{
    const uint32_t sym = st->found_state->symbol;
    const uint32_t up = st->found_state->successor;
    SymbolState* stack[kChainStack];
    uint32_t depth = 0;
    if (!skip)
        stack[depth++] = st->found_state;
    // Walk down the suffixes while their state of sym still points at the
    // same text position: each of them gets a context of its own. The walk
    // ends at the first whose successor differs (a context already built for
    // what follows) or at the order-0 context.
    if (skip || pc->suffix != 0) {
        for (;;) {
            pc = suffix_of(st, pc);
            // The walk goes on to the next suffix unless this one ends it.
            __builtin_prefetch(st->heap_base + pc->suffix);
            if (p == nullptr) {
                if (pc->top_index != 0) {
                    p = find_state(st, pc, sym);
                    if (p->freq <= kChainBoostLimit) {
                        p->freq += 2;
                        pc->total_freq += 2;
                    }
                } else {
                    p = &pc->single;
                    if (suffix_of(st, pc)->top_index == 0 && p->freq < kChainSingleLimit)
                        p->freq += 1;
                }
            }
            if (p->successor != up) {
                pc = ctx_at(st, p->successor);
                break;
            }
            BT_ASSERT(depth < kChainStack);
            stack[depth++] = p;
            p = nullptr;
            if (pc->suffix == 0)
                break;
        }
    }
    if (depth == 0)
        return off_of(st, pc);

    // Every new context holds one state: the symbol c that followed the last
    // time, with a freq from c's share in pc (the context the new ones hang
    // from), and the next text position as its successor.
    const uint8_t c = st->heap_base[up];
    ModelContext t;
    t.top_index = 0;
    t.flags = static_cast<uint8_t>((sym >= kHighSymbol ? kFlagEntryHigh : 0) | high_symbol_flag(c));
    uint32_t f;
    if (pc->top_index != 0) {
        const SymbolState* q = find_state(st, pc, c);
        const uint32_t cf = q->freq - 1u;
        const uint32_t s0 = pc->total_freq - pc->top_index - cf;
        if (2 * cf < s0)
            f = s0 < kRareShareRatio * cf ? 2 : 1;
        else {
            f = cf / s0 + kCommonBase;
            if (f > kNewContextFreqCap)
                f = kNewContextFreqCap;
        }
    } else {
        f = pc->single.freq;
    }
    t.single = SymbolState{c, static_cast<uint8_t>(f), up + 1};

    while (depth != 0) {
        SymbolState* s = stack[--depth];
        ModelContext* n = reinterpret_cast<ModelContext*>(alloc_context(st));
        if (n == nullptr)
            return 0;
        *n = t;
        n->suffix = off_of(st, pc);
        s->successor = off_of(st, n);
        pc = n;
    }
    return off_of(st, pc);
}

// The update after a hit, in order: the suffix boost; then either the eager
// build of found_state's contexts (at the longest order, where nothing
// escaped) or the text byte, the link of the text position down the suffixes
// and the context x the model goes on from; one order nearer the longest
// context; and sym as a new state in every context that escaped for it.
ModelContext* update_model(PpmStage* st, ModelContext* mc)
{
    SymbolState* fs = st->found_state;
    const uint32_t sym = fs->symbol;
    const uint32_t freq = fs->freq;
    const uint32_t up = fs->successor;

    // The suffix of mc learns the coded symbol too: its state p of sym (moved
    // one place forward when it now ties with or passes the state before it)
    // grows. p stays null when mc is the order-0 context.
    SymbolState* p = nullptr;
    if (mc->suffix != 0) {
        ModelContext* pc = suffix_of(st, mc);
        if (pc->top_index == 0) {
            p = &pc->single;
            if (p->freq < kSuffixSingleLimit)
                p->freq += 1;
        } else {
            p = find_state(st, pc, sym);
            SymbolState* first = states_of(st, pc);
            if (p != first && p->freq >= p[-1].freq) {
                swap_states(p, p - 1);
                --p;
                if (pc->suffix == 0) {
                    const uint32_t i = static_cast<uint32_t>(p - first);
                    order0_swapped(st, first, i, i + 1);
                }
            }
            if (p->freq <= kSuffixBoostLimit) {
                const uint32_t add = freq < kRareFoundFreq ? kRareBoost : kCommonBoost;
                p->freq += add;
                pc->total_freq += add;
            }
        }
    }

    // Find x, the context the model goes on from, and t, the successor that
    // the escaped contexts give their new state: the text position just
    // after sym, or x itself once the model has caught up with the longest
    // context.
    uint32_t x;
    uint32_t t = 0;
    enum { kNoSuccessor, kBuilt, kHaveContext } next;
    if (st->fall_depth == 0) {
        // At the longest context, a successor that is a text position
        // becomes its contexts at once, and no context escaped.
        if (up != 0) {
            fs->successor = build_successor_chain(st, true, p, mc);
            if (fs->successor == 0)
                return fail(st, st->max_context);
            return ctx_at(st, fs->successor);
        }
        if (!write_text(st, static_cast<uint8_t>(sym)))
            return fail(st, st->max_context);
        t = off_of(st, st->text_top);
        next = kNoSuccessor;
    } else {
        if (!write_text(st, static_cast<uint8_t>(sym)))
            return fail(st, st->max_context);
        t = off_of(st, st->text_top);
        if (up == 0) {
            next = kNoSuccessor;
        } else if (!is_context(st, up)) {
            x = build_successor_chain(st, false, p, mc);
            next = kBuilt;
        } else {
            x = up;
            next = kHaveContext;
        }
    }

    if (next == kNoSuccessor) {
        // found_state has no successor yet: it and the states of sym down
        // the suffixes that have none either get the text position t, each a
        // step deeper in fall_depth, down to the first state that has a
        // successor or to the order-0 context.
        fs->successor = t;
        st->fall_depth += 1;
        if (p == nullptr) {
            x = off_of(st, mc);
        } else {
            SymbolState* q = p;
            ModelContext* cur = suffix_of(st, mc);
            bool reached_order0 = false;
            for (;;) {
                x = q->successor;
                if (x != 0)
                    break;
                q->successor = t;
                st->fall_depth += 1;
                if (cur->suffix == 0) {
                    x = off_of(st, cur);
                    reached_order0 = true;
                    break;
                }
                cur = suffix_of(st, cur);
                if (cur->top_index == 0) {
                    q = &cur->single;
                    if (q->freq < kLinkSingleLimit)
                        q->freq += 1;
                } else {
                    q = find_state(st, cur, sym);
                    if (q->freq <= kSuffixBoostLimit) {
                        q->freq += 2;
                        cur->total_freq += 2;
                    }
                }
            }
            if (!reached_order0) {
                // q already had a successor. A text position there is turned
                // into contexts now, with q standing in as found_state.
                if (x <= t) {
                    SymbolState* saved = st->found_state;
                    st->found_state = q;
                    q->successor = build_successor_chain(st, false, nullptr, cur);
                    st->found_state = saved;
                    x = q->successor;
                }
                // One order below the top, in the context coded first:
                // found_state can point at that context directly, and the
                // text byte is not needed.
                if (st->fall_depth == 1 && mc == st->max_context) {
                    fs->successor = x;
                    keep_text_high(st);
                    st->text_top -= 1;
                }
            }
        }
        next = kBuilt;
    }

    // A chain that could not be built means memory ran out.
    if (next == kBuilt && x == 0)
        return fail(st, st->max_context);

    // One order nearer the longest context. Reaching it, the new states point
    // at x itself, and the text byte is taken back unless the context coded
    // first needs it.
    st->fall_depth -= 1;
    if (st->fall_depth == 0) {
        t = x;
        if (mc != st->max_context) {
            keep_text_high(st);
            st->text_top -= 1;
        }
    }

    // Nothing escaped when the symbol was found in the context coded first.
    const uint32_t s0 = static_cast<uint32_t>(mc->total_freq) - freq;
    const uint32_t ns = mc->top_index;
    const uint8_t high = high_symbol_flag(sym);
    if (mc == st->max_context)
        return ctx_at(st, x);

    // The contexts from max_context down to mc (not included) escaped for
    // sym: each gets it as a new last state with successor t.
    for (ModelContext* pc = st->max_context; pc != mc; pc = suffix_of(st, pc)) {
        if (pc->top_index != 0) {
            // Arrays fill two states to a unit: an odd top_index is a full one.
            if (pc->top_index & 1) {
                uint8_t* a = grow_units(st, reinterpret_cast<uint8_t*>(states_of(st, pc)),
                                        (pc->top_index + 1u) / 2);
                if (a == nullptr)
                    return fail(st, pc);
                pc->states = off_of(st, a);
            }
            // Its escape share grows with the size of the context coded in.
            pc->total_freq += st->size_class[ns + kEscapeGrowthBias] >> kEscapeGrowthShift;
        } else {
            // A one-state context becomes an array of two; its total starts
            // at an escape share that the last one-state probability sets.
            SymbolState* a = reinterpret_cast<SymbolState*>(alloc_units(st, 0));
            if (a == nullptr)
                return fail(st, pc);
            a[0] = pc->single;
            pc->states = off_of(st, a);
            a[0].freq = static_cast<uint8_t>(a[0].freq > kPromoteDoubleLimit ? kPromotedFreqCap
                                                                             : 2 * a[0].freq - 1);
            pc->total_freq = static_cast<uint16_t>(
                kInitEscapeTable[st->size_class[st->last_bin_prob >> kBinProbRowShift]] + (ns > 1 ? 1 : 0) +
                a[0].freq);
        }
        // The new state's freq cf: how pc's total (after its escape grew)
        // compares with the coded symbol's freq in mc, a frequent symbol
        // starting high. P and R are the two sides of that comparison,
        // scaled. pc's total grows by cf for the higher starts, else by 4.
        const uint32_t pt = pc->total_freq;
        const uint32_t big_p = pt + s0;
        const uint32_t big_r = (pt + kNewStateRBias) * (freq - 1);
        uint32_t cf;
        if (kHighStartRatio * big_p < big_r) {
            cf = kHighStartFreq;
            for (uint32_t step : kHighStartSteps)
                cf += step * big_p < big_r;
            pc->total_freq = static_cast<uint16_t>(pt + cf);
        } else {
            cf = 1 + (big_p < 2 * big_r) + (3 * big_p < 2 * big_r);
            pc->total_freq = static_cast<uint16_t>(pt + kLowStartTotalGrowth);
        }
        BT_ASSERT(pc->total_freq > pt && pc->top_index < 255);
        pc->top_index += 1;
        states_of(st, pc)[pc->top_index] =
            SymbolState{static_cast<uint8_t>(sym), static_cast<uint8_t>(cf), t};
        pc->flags |= high;
    }
    return ctx_at(st, x);
}

namespace {

// The halving pass over states 1..top of arr (state 0, the coded one, is
// halved already): each freq f becomes (f + adder) >> 1, h's esc loses the
// old freqs and its total gains the new ones, and a state whose new freq is
// not 0 sets kFlagHighSymbol in h->high for a symbol >= kHighSymbol. The
// states end stably sorted by falling freq (state 0 included). Two forms of
// the sort give the same array: insertion for short arrays, counting for
// long ones.
[[gnu::always_inline]] inline void halve_by_insertion(SymbolState* arr, uint32_t top, int32_t adder, HalvingSums* h)
{
    for (uint32_t i = 1; i <= top; ++i) {
        const int32_t c = arr[i].freq;
        BT_ASSERT(c <= static_cast<int32_t>(kMaxFreq));
        h->esc -= c;
        const uint8_t nf = static_cast<uint8_t>((c + adder) >> 1);
        arr[i].freq = nf;
        h->total += nf;
        if (nf == 0)
            continue;
        h->high |= high_symbol_flag(arr[i].symbol);
        if (nf > arr[i - 1].freq) {
            // Up past every earlier state with a smaller freq; equal ones
            // stay ahead of it.
            const SymbolState moved = arr[i];
            uint32_t j = i;
            while (j > 0 && arr[j - 1].freq < nf) {
                arr[j] = arr[j - 1];
                --j;
            }
            arr[j] = moved;
        }
    }
}

[[gnu::always_inline]] inline void halve_by_counting(SymbolState* arr, uint32_t top, int32_t adder, HalvingSums* h)
{
    // The counts and the highest freq are taken in the halving pass.
    FreqCounts fc;
    std::memset(&fc, 0, sizeof fc);
    fc.count[0][arr[0].freq] = 1;
    uint32_t high = 0, highest = arr[0].freq;
    for (uint32_t i = 1; i <= top; ++i) {
        const int32_t c = arr[i].freq;
        BT_ASSERT(c <= static_cast<int32_t>(kMaxFreq));
        h->esc -= c;
        const uint8_t nf = static_cast<uint8_t>((c + adder) >> 1);
        arr[i].freq = nf;
        h->total += nf;
        high |= static_cast<uint32_t>(nf != 0) & static_cast<uint32_t>(arr[i].symbol >= kHighSymbol);
        highest = nf > highest ? nf : highest;
        fc.count[i & 3][nf] += 1;
    }
    h->high |= static_cast<uint8_t>(high * kFlagHighSymbol);
    sort_by_counts(arr, top + 1, fc, highest);
}

}  // namespace

void halve_states_by_insertion(SymbolState* arr, uint32_t top, int32_t adder, HalvingSums* h)
{
    halve_by_insertion(arr, top, adder, h);
}

void halve_states_by_counting(SymbolState* arr, uint32_t top, int32_t adder, HalvingSums* h)
{
    halve_by_counting(arr, top, adder, h);
}

SymbolState* halve_context(PpmStage* st, ModelContext* mc, int32_t fall, SymbolState* s)
{
    // The flag of a high symbol among the states is found anew below.
    mc->flags &= kFlagEntryHigh | kFlagRescaled;
    SymbolState* arr = states_of(st, mc);
    {
        const SymbolState coded = *s;
        std::memmove(arr + 1, arr, static_cast<size_t>(s - arr) * sizeof(SymbolState));
        arr[0] = coded;
    }
    // Halving rounds up while the model is still building longer contexts,
    // and drops the states seen once when it is not.
    const int32_t adder = fall != 0 ? 1 : 0;
    const int32_t a = arr[0].freq;
    const int32_t d = mc->total_freq;
    BT_ASSERT(a <= static_cast<int32_t>(kMaxFreq + 4));
    arr[0].freq = static_cast<uint8_t>((a + adder) >> 1);
    HalvingSums h{arr[0].freq, d - a, 0};
    const uint32_t old_top = mc->top_index;
    if (old_top < kSortByCounting)
        halve_by_insertion(arr, old_top, adder, &h);
    else
        halve_by_counting(arr, old_top, adder, &h);
    mc->flags |= h.high;
    int32_t total = h.total;
    int32_t esc = h.esc;

    // States whose freq fell to 0 sit at the end: they go, their share to the
    // escape.
    if (arr[old_top].freq == 0) {
        uint32_t z = 0;
        while (arr[old_top - z].freq == 0)
            ++z;
        mc->top_index = static_cast<uint8_t>(old_top - z);
        esc += static_cast<int32_t>(z);
        if (mc->top_index >= 1) {
            mc->states = off_of(st, shrink_units(st, reinterpret_cast<uint8_t*>(arr), array_units(old_top),
                                                 array_units(mc->top_index)));
            arr = states_of(st, mc);
        } else {
            // Left with one state: a one-state context never carries
            // kFlagRescaled (its bin_prob column would pass 63).
            mc->flags &= kFlagEntryHigh | kFlagHighSymbol;
            SymbolState first = arr[0];
            insert_class(st, arr, st->index_of_units[array_units(old_top) - 1]);
            const int32_t f = (2 * first.freq + esc - 1) / esc;
            first.freq = static_cast<uint8_t>(f > kHalvedSingleCap ? kHalvedSingleCap : f);
            mc->single = first;
            return &mc->single;
        }
    }
    mc->total_freq = static_cast<uint16_t>(total + ((esc + 1) >> 1));
    if (mc->suffix == 0) {
        order0_reindex(st, arr);
        st->order0_escape = static_cast<uint32_t>((esc + 1) >> 1);
    }

    // The coded symbol gets back its share of the total: o is the smallest
    // boost with (m + o) / (h + o) >= a / D, clamped. A context halved before,
    // at the longest order, takes the least boost.
    const int32_t ht = mc->total_freq;
    const int32_t big_d = d - esc;
    const int32_t m = arr[0].freq;
    int32_t o = kHalvingBoostMin;
    if (fall != 0 || (mc->flags & kFlagRescaled) == 0) {
        o = (a * (ht - 1) - big_d * (m - 1) - 1) / (big_d - a);
        if (o < 0 || o > kHalvingBoostMax)
            o = kHalvingBoostMax;
        else if (o < kHalvingBoostMin)
            o = kHalvingBoostMin;
    }
    arr[0].freq = static_cast<uint8_t>(arr[0].freq + o);
    mc->total_freq = static_cast<uint16_t>(mc->total_freq + o);
    mc->flags |= kFlagRescaled;
    return arr;
}
