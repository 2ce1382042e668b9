#include "ppmd/coding.h"

#include "ppmd/prune.h"
#include "ppmd/range_coder.h"
#include "ppmd/update.h"

// Model steps shared by both directions, in the order the coder takes them.
namespace {

// --- first context with several states -------------------------------------

inline void hit_first_state(ModelContext* mc, SymbolState* s)
{
    s->freq += 4;
    mc->total_freq += 4;
}

// Hit on state s (not the first); returns where its state is now.
inline SymbolState* hit_later_state(ModelContext* mc, SymbolState* s)
{
    s->freq += 4;
    mc->total_freq += 4;
    if (s[0].freq > s[-1].freq) {
        swap_states(s, s - 1);
        return s - 1;
    }
    return s;
}

inline void escape_first_context(PpmStage* st, ModelContext* mc)
{
    st->masked_top = mc->top_index;
    const SymbolState* s = states_of(st, mc);
    for (uint32_t i = 0; i <= mc->top_index; ++i)
        st->symbol_mask[s[i].symbol] = st->mask_stamp;
    st->found_state = nullptr;
}

inline void found_in_first(PpmStage* st, ModelContext* mc, SymbolState* s)
{
    st->found_state = s;
    if (s->freq > kMaxFreq)
        st->found_state = halve_context(st, mc, st->fall_depth, s);
}

// --- first context with one state ------------------------------------------

// The bin_prob entry of a one-state context; records and lowers its value
// and returns the value before the decrease through p.
inline uint16_t* bin_slot(PpmStage* st, const ModelContext* mc, uint32_t* p)
{
    const uint32_t row = st->size_class[mc->single.freq - 1];
    const uint32_t column = st->bin_suffix_column[suffix_of(st, mc)->top_index] +
                            static_cast<uint32_t>(st->prev_success) + mc->flags +
                            (st->run_length < 0 ? 0x20u : 0u);
    uint16_t* slot = &st->bin_prob[row][column];
    *p = *slot;
    st->last_bin_prob = static_cast<int32_t>(*p);
    *slot = static_cast<uint16_t>(*p - ((*p + 64) >> 7));
    return slot;
}

inline void bin_hit(PpmStage* st, ModelContext* mc, uint16_t* slot)
{
    *slot = static_cast<uint16_t>(*slot + 128);
    SymbolState* s = &mc->single;
    if (s->freq < kMaxSingleFreq)
        s->freq += 1;
    st->prev_success = 1;
    st->found_state = s;
    st->run_length += 1;
}

inline void bin_miss(PpmStage* st, ModelContext* mc)
{
    st->symbol_mask[mc->single.symbol] = st->mask_stamp;
    st->masked_top = 0;
    st->prev_success = 0;
    st->found_state = nullptr;
}

// --- escape chain ----------------------------------------------------------

// Counts state s in *met and adds its freq to *ex when it is excluded.
inline void excluded_freq(const PpmStage* st, const SymbolState* s, uint32_t stamp, uint32_t* met,
                          uint32_t* ex)
{
    const uint32_t m = st->symbol_mask[s->symbol] == stamp;
    *met += m;
    *ex += s->freq & (0u - m);
}

inline void excluded_freqs4(const PpmStage* st, const SymbolState* s, uint32_t stamp, uint32_t* met,
                            uint32_t* ex)
{
    const uint32_t m0 = st->symbol_mask[s[0].symbol] == stamp;
    const uint32_t m1 = st->symbol_mask[s[1].symbol] == stamp;
    const uint32_t m2 = st->symbol_mask[s[2].symbol] == stamp;
    const uint32_t m3 = st->symbol_mask[s[3].symbol] == stamp;
    *met += m0 + m1 + m2 + m3;
    *ex += (s[0].freq & (0u - m0)) + (s[1].freq & (0u - m1)) + (s[2].freq & (0u - m2)) +
           (s[3].freq & (0u - m3));
}

// Sum of the freqs of the four states at s that are not excluded.
inline uint32_t kept_freqs4(const PpmStage* st, const SymbolState* s, uint32_t stamp)
{
    const uint32_t k0 = st->symbol_mask[s[0].symbol] != stamp;
    const uint32_t k1 = st->symbol_mask[s[1].symbol] != stamp;
    const uint32_t k2 = st->symbol_mask[s[2].symbol] != stamp;
    const uint32_t k3 = st->symbol_mask[s[3].symbol] != stamp;
    return (s[0].freq & (0u - k0)) + (s[1].freq & (0u - k1)) + (s[2].freq & (0u - k2)) +
           (s[3].freq & (0u - k3));
}

// Sum of the freqs of states [from, to), eight states (48 bytes) at a time.
inline uint32_t sum_freqs(const SymbolState* s, uint32_t from, uint32_t to)
{
    // Freq bytes sit at offsets 1, 7, ..., 43: three of them in each of the
    // first two 16-byte words and two in the third, at distinct lanes.
    const __m128i m0 = _mm_setr_epi8(0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0);
    const __m128i m1 = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1);
    const __m128i m2 = _mm_setr_epi8(0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0);
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    uint32_t i = from;
    for (; i + 8 <= to; i += 8) {
        const __m128i* p = reinterpret_cast<const __m128i*>(s + i);
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), m0),
                                                    _mm_and_si128(_mm_loadu_si128(p + 1), m1)),
                                       _mm_and_si128(_mm_loadu_si128(p + 2), m2));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
    }
    uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) +
                   static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
    for (; i < to; ++i)
        sum += s[i].freq;
    return sum;
}

inline EscapeEstimator* select_estimator(PpmStage* st, const ModelContext* mc, uint32_t* esc)
{
    if (mc->top_index == 255) {
        *esc = 1;
        return &st->fixed_estimator;
    }
    const uint32_t top = mc->top_index;
    const uint32_t column = (mc->total_freq > 10 * (top + 1) ? 1u : 0u) +
                            (static_cast<int32_t>(2 * top) < st->masked_top + suffix_of(st, mc)->top_index ? 2u : 0u) +
                            mc->flags;
    EscapeEstimator* e = &st->escape_estimators[st->size_class[top + 3] - 4][column];
    *esc = (static_cast<uint32_t>(e->sum) >> e->shift) + 1;
    return e;
}

inline void found_in_chain(PpmStage* st, ModelContext* mc, EscapeEstimator* e, uint32_t esc,
                           SymbolState* x)
{
    estimator_hit(e, esc);
    st->found_state = x;
    x->freq += 4;
    mc->total_freq += 4;
    if (x->freq > kMaxFreq)
        st->found_state = halve_context(st, mc, st->fall_depth, x);
    st->mask_stamp += 1;
    st->run_length = st->run_length_init;
}

inline void escape_chain_context(PpmStage* st, ModelContext* mc, EscapeEstimator* e, uint32_t tot)
{
    st->masked_top = mc->top_index;
    e->sum = static_cast<uint16_t>(e->sum + tot);
}

// --- after a hit -----------------------------------------------------------

inline void after_hit(PpmStage* st, ModelContext* mc)
{
    const uint32_t successor = st->found_state->successor;
    if (st->fall_depth == 0 && is_context(st, successor)) {
        st->max_context = ctx_at(st, successor);
        return;
    }
    if (ModelContext* n = update_model(st, mc)) {
        st->max_context = n;
        return;
    }
    if (st->restore_mode != 0)
        restore_model(st);
    else
        reset_model(st);
}

}  // namespace

int32_t encode_symbol(PpmStage* st, int32_t c)
{
    ModelContext* mc = st->max_context;
    uint32_t marked;  // symbols excluded so far in this escape chain
    if (mc->top_index != 0) {
        const uint32_t total = mc->total_freq;
        const uint32_t r = st->range / total;
        st->prev_success = 0;
        SymbolState* s = states_of(st, mc);
        if (s->symbol == c) {
            const uint32_t f = s->freq;
            hit_first_state(mc, s);
            encode_interval(st, r, 0, f);
            found_in_first(st, mc, s);
            after_hit(st, mc);
            return c;
        }
        uint32_t cum = s->freq;
        const SymbolState* last = s + mc->top_index;
        while (s != last) {
            ++s;
            if (s->symbol == c) {
                const uint32_t f = s->freq;
                SymbolState* found = hit_later_state(mc, s);
                encode_interval(st, r, cum, f);
                found_in_first(st, mc, found);
                after_hit(st, mc);
                return c;
            }
            cum += s->freq;
        }
        escape_first_context(st, mc);
        marked = mc->top_index + 1u;
        encode_interval(st, r, cum, total - cum);
    } else {
        uint32_t p;
        uint16_t* slot = bin_slot(st, mc, &p);
        const bool hit = mc->single.symbol == c;
        encode_bit(st, p, hit);
        if (hit) {
            bin_hit(st, mc, slot);
            after_hit(st, mc);
            return c;
        }
        bin_miss(st, mc);
        marked = 1;
    }

    for (;;) {
        if (mc->suffix == 0)
            return kEndMark;
        st->fall_depth += 1;
        mc = suffix_of(st, mc);
        if (static_cast<int32_t>(mc->top_index) == st->masked_top)
            continue;
        uint32_t esc;
        EscapeEstimator* e = select_estimator(st, mc, &esc);
        SymbolState* s = states_of(st, mc);
        const uint32_t stamp = st->mask_stamp;
        uint32_t tot = 0, hi = 0, f = 0;
        SymbolState* x = nullptr;
        // Branch-free over the exclusions: an excluded state adds nothing
        // and re-marking it changes nothing. The order-0 context is the last
        // of the chain: its marks are never read, so it sets none, and once
        // every excluded symbol has been met the rest need no test.
        const uint32_t last = mc->top_index;
        uint32_t i = 0;
        if (mc->suffix != 0) {
            for (; i <= last && x == nullptr; ++i) {
                uint32_t* mask = &st->symbol_mask[s[i].symbol];
                const uint32_t keep = *mask != stamp;
                *mask = stamp;
                marked += keep;
                tot += s[i].freq & (0u - keep);
                if (s[i].symbol == c && keep) {
                    x = &s[i];
                    f = s[i].freq;
                    hi = tot;
                }
            }
            for (; i <= last; ++i) {
                uint32_t* mask = &st->symbol_mask[s[i].symbol];
                const uint32_t keep = *mask != stamp;
                *mask = stamp;
                marked += keep;
                tot += s[i].freq & (0u - keep);
            }
        } else {
            // The order-0 context holds every symbol, so c's state is found
            // directly; the excluded freqs are summed up to the last excluded
            // state and taken from sums over the whole array.
            const uint32_t j = c >= 0 ? static_cast<uint32_t>(find_state(st, mc, static_cast<uint32_t>(c)) - s)
                                      : last + 1;
            // Four states per test of the end: states past the last excluded
            // one add nothing.
            uint32_t met = 0, ex = 0;
            for (; i + 4 <= j && met < marked; i += 4)
                excluded_freqs4(st, s + i, stamp, &met, &ex);
            for (; i < j && met < marked; ++i)
                excluded_freq(st, s + i, stamp, &met, &ex);
            const uint32_t ex_hi = ex;  // c's own state is never excluded
            for (; i + 4 <= last + 1 && met < marked; i += 4)
                excluded_freqs4(st, s + i, stamp, &met, &ex);
            for (; i <= last && met < marked; ++i)
                excluded_freq(st, s + i, stamp, &met, &ex);
            if (j <= last) {
                x = &s[j];
                f = x->freq;
                hi = sum_freqs(s, 0, j + 1);
                tot = hi + sum_freqs(s, j + 1, last + 1) - ex;
                hi -= ex_hi;
            } else {
                tot = sum_freqs(s, 0, last + 1) - ex;
            }
        }
        const uint32_t r = st->range / (esc + tot);
        if (x != nullptr) {
            found_in_chain(st, mc, e, esc, x);
            encode_interval(st, r, hi - f, f);
            after_hit(st, mc);
            return c;
        }
        escape_chain_context(st, mc, e, tot);
        encode_interval(st, r, tot, esc);
    }
}

int32_t decode_symbol(PpmStage* st)
{
    ModelContext* mc = st->max_context;
    uint32_t marked;  // symbols excluded so far in this escape chain
    if (mc->top_index != 0) {
        const uint32_t total = mc->total_freq;
        const uint32_t count = decode_count(st, total);
        st->prev_success = 0;
        SymbolState* s = states_of(st, mc);
        if (count < s->freq) {
            decode_interval(st, 0, s->freq);
            hit_first_state(mc, s);
            found_in_first(st, mc, s);
            const int32_t sym = st->found_state->symbol;
            after_hit(st, mc);
            return sym;
        }
        uint32_t cum = s->freq;
        const SymbolState* last = s + mc->top_index;
        while (s != last) {
            ++s;
            if (count < cum + s->freq) {
                decode_interval(st, cum, s->freq);
                found_in_first(st, mc, hit_later_state(mc, s));
                const int32_t sym = st->found_state->symbol;
                after_hit(st, mc);
                return sym;
            }
            cum += s->freq;
        }
        escape_first_context(st, mc);
        marked = mc->top_index + 1u;
        decode_interval(st, cum, total - cum);
    } else {
        uint32_t p;
        uint16_t* slot = bin_slot(st, mc, &p);
        if (decode_bit(st, p)) {
            bin_hit(st, mc, slot);
            const int32_t sym = st->found_state->symbol;
            after_hit(st, mc);
            return sym;
        }
        bin_miss(st, mc);
        marked = 1;
    }

    for (;;) {
        if (mc->suffix == 0)
            return kEndMark;
        st->fall_depth += 1;
        mc = suffix_of(st, mc);
        if (static_cast<int32_t>(mc->top_index) == st->masked_top)
            continue;
        uint32_t esc;
        EscapeEstimator* e = select_estimator(st, mc, &esc);
        SymbolState* s = states_of(st, mc);
        const uint32_t stamp = st->mask_stamp;
        uint32_t tot = 0, n = 0;
        // As in the encoder: branch-free, marks set only after an escape
        // (never in the order-0 context), no tests once every excluded
        // symbol has been met.
        const uint32_t last = mc->top_index;
        if (mc->suffix != 0) {
            for (uint32_t i = 0; i <= last; ++i) {
                const uint32_t keep = st->symbol_mask[s[i].symbol] != stamp;
                n += keep;
                tot += s[i].freq & (0u - keep);
            }
        } else {
            // As in the encoder: the excluded freqs, taken from a sum over
            // the whole array.
            uint32_t i = 0, met = 0, ex = 0;
            for (; i + 4 <= last + 1 && met < marked; i += 4)
                excluded_freqs4(st, s + i, stamp, &met, &ex);
            for (; i <= last && met < marked; ++i)
                excluded_freq(st, s + i, stamp, &met, &ex);
            tot = sum_freqs(s, 0, last + 1) - ex;
        }
        const uint32_t count = decode_count(st, esc + tot);
        if (count < tot) {
            uint32_t hi = 0;
            SymbolState* x = nullptr;
            // No marks were set in this context yet: they still tell which
            // of its states are excluded. Four states are passed at a time
            // while their sum stays at or below count.
            uint32_t i = 0;
            for (; i + 4 <= last + 1; i += 4) {
                const uint32_t k = kept_freqs4(st, s + i, stamp);
                if (hi + k > count)
                    break;
                hi += k;
            }
            for (;; ++i) {
                hi += s[i].freq & (0u - static_cast<uint32_t>(st->symbol_mask[s[i].symbol] != stamp));
                if (hi > count) {
                    x = &s[i];
                    break;
                }
            }
            const uint32_t f = x->freq;
            decode_interval(st, hi - f, f);
            found_in_chain(st, mc, e, esc, x);
            const int32_t sym = st->found_state->symbol;
            after_hit(st, mc);
            return sym;
        }
        // An escape: now the states of this context are excluded.
        if (mc->suffix != 0) {
            marked += n;
            for (uint32_t i = 0; i <= last; ++i)
                st->symbol_mask[s[i].symbol] = stamp;
        }
        escape_chain_context(st, mc, e, tot);
        decode_interval(st, tot, esc);
    }
}
