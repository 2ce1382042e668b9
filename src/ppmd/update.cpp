#include "ppmd/update.h"

#include "ppmd/allocator.h"

namespace {

constexpr uint32_t kChainStack = 257;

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
    if (skip || pc->suffix != 0) {
        for (;;) {
            pc = suffix_of(st, pc);
            // The walk goes on to the next suffix unless this one ends it.
            __builtin_prefetch(st->heap_base + pc->suffix);
            if (p == nullptr) {
                if (pc->top_index != 0) {
                    p = find_state(st, pc, sym);
                    if (p->freq <= 122) {
                        p->freq += 2;
                        pc->total_freq += 2;
                    }
                } else {
                    p = &pc->single;
                    if (suffix_of(st, pc)->top_index == 0 && p->freq < 16)
                        p->freq += 1;
                }
            }
            if (p->successor != up) {
                pc = ctx_at(st, p->successor);
                break;
            }
            stack[depth++] = p;
            p = nullptr;
            if (pc->suffix == 0)
                break;
        }
    }
    if (depth == 0)
        return off_of(st, pc);

    const uint8_t c = st->heap_base[up];
    ModelContext t;
    t.top_index = 0;
    t.flags = static_cast<uint8_t>((sym >= 0x40 ? 0x10 : 0) | (c >= 0x40 ? 0x08 : 0));
    uint32_t f;
    if (pc->top_index != 0) {
        const SymbolState* q = find_state(st, pc, c);
        const uint32_t cf = q->freq - 1u;
        const uint32_t s0 = pc->total_freq - pc->top_index - cf;
        if (2 * cf < s0)
            f = s0 < 12 * cf ? 2 : 1;
        else {
            f = cf / s0 + 3;
            if (f > 7)
                f = 7;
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

ModelContext* update_model(PpmStage* st, ModelContext* mc)
{
    SymbolState* fs = st->found_state;
    const uint32_t sym = fs->symbol;
    const uint32_t freq = fs->freq;
    const uint32_t up = fs->successor;

    // 1. Suffix boost.
    SymbolState* p = nullptr;
    if (mc->suffix != 0) {
        ModelContext* pc = suffix_of(st, mc);
        if (pc->top_index == 0) {
            p = &pc->single;
            if (p->freq < 14)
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
            if (p->freq <= 120) {
                const uint32_t add = freq < 28 ? 3 : 2;
                p->freq += add;
                pc->total_freq += add;
            }
        }
    }

    uint32_t x;
    uint32_t t = 0;
    enum { kNoSuccessor, kBuilt, kHaveContext } next;
    if (st->fall_depth == 0) {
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
        // 4. Link the text position into found_state and the suffix states
        // down to the first that already has a successor.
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
                    if (q->freq < 11)
                        q->freq += 1;
                } else {
                    q = find_state(st, cur, sym);
                    if (q->freq <= 120) {
                        q->freq += 2;
                        cur->total_freq += 2;
                    }
                }
            }
            if (!reached_order0) {
                // 5. q already had a successor.
                if (x <= t) {
                    SymbolState* saved = st->found_state;
                    st->found_state = q;
                    q->successor = build_successor_chain(st, false, nullptr, cur);
                    st->found_state = saved;
                    x = q->successor;
                }
                if (st->fall_depth == 1 && mc == st->max_context) {
                    fs->successor = x;
                    st->text_top -= 1;
                }
            }
        }
        next = kBuilt;
    }

    // 6.
    if (next == kBuilt && x == 0)
        return fail(st, st->max_context);

    // 7.
    st->fall_depth -= 1;
    if (st->fall_depth == 0) {
        t = x;
        if (mc != st->max_context)
            st->text_top -= 1;
    }

    // 8.
    const uint32_t s0 = static_cast<uint32_t>(mc->total_freq) - freq;
    const uint32_t ns = mc->top_index;
    const uint8_t high = sym >= 0x40 ? 0x08 : 0;
    if (mc == st->max_context)
        return ctx_at(st, x);

    // 9. The contexts that escaped get the symbol as a new state.
    for (ModelContext* pc = st->max_context; pc != mc; pc = suffix_of(st, pc)) {
        if (pc->top_index != 0) {
            if (pc->top_index & 1) {
                uint8_t* a = grow_units(st, reinterpret_cast<uint8_t*>(states_of(st, pc)),
                                        (pc->top_index + 1u) / 2);
                if (a == nullptr)
                    return fail(st, pc);
                pc->states = off_of(st, a);
            }
            pc->total_freq += st->size_class[ns + 4] >> 3;
        } else {
            SymbolState* a = reinterpret_cast<SymbolState*>(alloc_units(st, 0));
            if (a == nullptr)
                return fail(st, pc);
            a[0] = pc->single;
            pc->states = off_of(st, a);
            a[0].freq = static_cast<uint8_t>(a[0].freq > 41 ? 109 : 2 * a[0].freq - 1);
            pc->total_freq = static_cast<uint16_t>(
                kInitEscapeTable[st->size_class[st->last_bin_prob >> 8]] + (ns > 1 ? 1 : 0) +
                a[0].freq);
        }
        const uint32_t pt = pc->total_freq;
        const uint32_t big_p = pt + s0;
        const uint32_t big_r = (pt + 5) * (freq - 1);
        uint32_t cf;
        if (3 * big_p < big_r) {
            cf = 5 + (5 * big_p < big_r) + (6 * big_p < big_r) + (8 * big_p < big_r) +
                 (10 * big_p < big_r) + (12 * big_p < big_r);
            pc->total_freq = static_cast<uint16_t>(pt + cf);
        } else {
            cf = 1 + (big_p < 2 * big_r) + (3 * big_p < 2 * big_r);
            pc->total_freq = static_cast<uint16_t>(pt + 4);
        }
        pc->top_index += 1;
        states_of(st, pc)[pc->top_index] =
            SymbolState{static_cast<uint8_t>(sym), static_cast<uint8_t>(cf), t};
        pc->flags |= high;
    }
    return ctx_at(st, x);
}

SymbolState* halve_context(PpmStage* st, ModelContext* mc, int32_t fall, SymbolState* s)
{
    mc->flags &= 0x14;
    SymbolState* arr = states_of(st, mc);
    {
        const SymbolState coded = *s;
        std::memmove(arr + 1, arr, static_cast<size_t>(s - arr) * sizeof(SymbolState));
        arr[0] = coded;
    }
    const int32_t adder = fall != 0 ? 1 : 0;
    const int32_t a = arr[0].freq;
    const int32_t d = mc->total_freq;
    arr[0].freq = static_cast<uint8_t>((a + adder) >> 1);
    int32_t total = arr[0].freq;
    int32_t esc = d - a;
    const uint32_t old_top = mc->top_index;
    if (old_top < kSortByCounting) {
        for (uint32_t i = 1; i <= old_top; ++i) {
            const int32_t c = arr[i].freq;
            esc -= c;
            const uint8_t nf = static_cast<uint8_t>((c + adder) >> 1);
            arr[i].freq = nf;
            total += nf;
            if (nf == 0)
                continue;
            if (arr[i].symbol >= 0x40)
                mc->flags |= 0x08;
            if (nf > arr[i - 1].freq) {
                const SymbolState moved = arr[i];
                uint32_t j = i;
                while (j > 0 && arr[j - 1].freq < nf) {
                    arr[j] = arr[j - 1];
                    --j;
                }
                arr[j] = moved;
            }
        }
    } else {
        // Moving each state up past every earlier one with a smaller freq
        // is a stable sort by falling freq; for long arrays it is done by
        // counting.
        // The counts and the highest freq are taken in the halving pass.
        FreqCounts fc;
        std::memset(&fc, 0, sizeof fc);
        fc.count[0][arr[0].freq] = 1;
        uint32_t high = 0, top = arr[0].freq;
        for (uint32_t i = 1; i <= old_top; ++i) {
            const int32_t c = arr[i].freq;
            esc -= c;
            const uint8_t nf = static_cast<uint8_t>((c + adder) >> 1);
            arr[i].freq = nf;
            total += nf;
            high |= static_cast<uint32_t>(nf != 0) & static_cast<uint32_t>(arr[i].symbol >= 0x40);
            top = nf > top ? nf : top;
            fc.count[i & 3][nf] += 1;
        }
        mc->flags |= static_cast<uint8_t>(high << 3);
        sort_by_counts(arr, old_top + 1, fc, top);
    }

    if (arr[old_top].freq == 0) {
        uint32_t z = 0;
        while (arr[old_top - z].freq == 0)
            ++z;
        mc->top_index = static_cast<uint8_t>(old_top - z);
        esc += static_cast<int32_t>(z);
        if (mc->top_index >= 1) {
            mc->states = off_of(st, shrink_units(st, reinterpret_cast<uint8_t*>(arr), (old_top + 2) / 2,
                                                 (mc->top_index + 2u) / 2));
            arr = states_of(st, mc);
        } else {
            mc->flags &= 0x18;
            SymbolState first = arr[0];
            insert_class(st, arr, st->index_of_units[(old_top + 2) / 2 - 1]);
            int32_t f = (2 * first.freq + esc - 1) / esc;
            first.freq = static_cast<uint8_t>(f > 41 ? 41 : f);
            mc->single = first;
            return &mc->single;
        }
    }
    mc->total_freq = static_cast<uint16_t>(total + ((esc + 1) >> 1));
    if (mc->suffix == 0) {
        order0_reindex(st, arr);
        st->order0_escape = static_cast<uint32_t>((esc + 1) >> 1);
    }

    const int32_t h = mc->total_freq;
    const int32_t big_d = d - esc;
    const int32_t m = arr[0].freq;
    int32_t o = 2;
    if (fall != 0 || (mc->flags & 0x04) == 0) {
        o = (a * (h - 1) - big_d * (m - 1) - 1) / (big_d - a);
        if (o < 0 || o > 44)
            o = 44;
        else if (o <= 1)
            o = 2;
    }
    arr[0].freq = static_cast<uint8_t>(arr[0].freq + o);
    mc->total_freq = static_cast<uint16_t>(mc->total_freq + o);
    mc->flags |= 0x04;
    return arr;
}
