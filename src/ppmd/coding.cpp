#include "ppmd/coding.h"

#include "ppmd/model.h"
#include "ppmd/prune.h"
#include "ppmd/range_coder.h"
#include "ppmd/state_scan.h"
#include "ppmd/update.h"

// Model steps shared by both directions, in the order the coder takes them.
namespace {

// The one-state probabilities' rules, part of the coded format: every use
// takes (p + kBinDecayRound) >> kBinDecayShift off the entry, and a hit
// gives kBinHitBoost back. Column bit kBinColumnRun is set while the run of
// one-state hits is short (run_length < 0).
constexpr uint32_t kBinDecayShift = 7;
constexpr uint32_t kBinDecayRound = 1u << (kBinDecayShift - 1);
constexpr uint32_t kBinHitBoost = 128;
constexpr uint32_t kBinColumnRun = 0x20;

// Escape estimators: row size_class[top_index + kEscRowClassBias] -
// kEscRowClassBase; column bit 0 is set for a context whose total passes
// kDenseFreqPerState a state.
constexpr uint32_t kEscRowClassBias = 3;
constexpr uint32_t kEscRowClassBase = 4;
constexpr uint32_t kDenseFreqPerState = 10;

// --- first context with several states -------------------------------------

// Totals stay below 2^16 by what halving keeps (every array freq at most
// kMaxFreq, the escape share halved with them): a wrap would code with a
// total below the freqs.
inline void hit_first_state(ModelContext* mc, SymbolState* s)
{
    BT_ASSERT(mc->total_freq + kHitBoost < 0x10000);
    s->freq += kHitBoost;
    mc->total_freq += kHitBoost;
}

// Hit on state s (not the first); returns where its state is now.
inline SymbolState* hit_later_state(PpmStage* st, ModelContext* mc, SymbolState* s)
{
    BT_ASSERT(mc->total_freq + kHitBoost < 0x10000);
    s->freq += kHitBoost;
    mc->total_freq += kHitBoost;
    if (s[0].freq > s[-1].freq) {
        swap_states(s, s - 1);
        if (mc->suffix == 0) {
            const SymbolState* first = states_of(st, mc);
            const uint32_t i = static_cast<uint32_t>(s - first);
            order0_swapped(st, first, i - 1, i);
        }
        return s - 1;
    }
    return s;
}

// --- exclusions --------------------------------------------------------------

// All ones when state i is one of the first n.
inline uint32_t within(uint32_t i, uint32_t n)
{
    return 0u - static_cast<uint32_t>(i < n);
}

// Excludes the n states at s that are not excluded yet; returns the sum of
// their freqs.
inline uint32_t exclude_states(PpmStage* st, const SymbolState* s, uint32_t n)
{
    uint8_t* kept = st->kept;
    uint8_t* list = st->excluded_syms;
    uint32_t count = st->excluded_count, sum = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t sym = s[k].symbol;
        const uint32_t keep = kept[sym];
        list[count] = static_cast<uint8_t>(sym);
        count += keep & 1;
        kept[sym] = 0;
        sum += s[k].freq & keep;
    }
    st->excluded_count = count;
    return sum;
}

inline void exclude_symbol(PpmStage* st, uint32_t sym)
{
    st->kept[sym] = 0;
    st->excluded_syms[st->excluded_count++] = static_cast<uint8_t>(sym);
}

// Sum of the freqs of the first n states that are not excluded; *before gets
// the part of it from states before state j.
inline uint32_t kept_freqs(const PpmStage* st, const SymbolState* s, uint32_t n, uint32_t j,
                           uint32_t* before)
{
    const uint8_t* kept = st->kept;
    uint32_t sum = 0, head = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t f = s[k].freq & kept[s[k].symbol];
        sum += f;
        head += f & within(k, j);
    }
    *before = head;
    return sum;
}

// A hit in the escape chain drops every exclusion.
inline void clear_exclusions(PpmStage* st)
{
    // A fixed run of stores costs less than a loop whose end is mispredicted.
    std::memset(st->kept, 0xFF, sizeof st->kept);
    st->excluded_count = 0;
}

// The first context is the first of a symbol: nothing is excluded yet, so
// every state's symbol is simply marked and listed.
inline void escape_first_context(PpmStage* st, ModelContext* mc)
{
    const uint32_t n = mc->top_index + 1u;
    const SymbolState* s = states_of(st, mc);
    uint8_t* kept = st->kept;
    uint8_t* list = st->excluded_syms;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t sym = s[k].symbol;
        kept[sym] = 0;
        list[k] = sym;
    }
    st->excluded_count = n;
    st->masked_top = mc->top_index;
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
    const ModelContext* suffix = suffix_of(st, mc);
    // The model update after a hit looks the symbol up in the suffix's
    // states: start fetching them. (For a one-state suffix this is its
    // successor, which is harmless.)
    __builtin_prefetch(st->heap_base + suffix->states);
    // The column adds flags as they are: bits 3 and 4 of the column. A
    // one-state context never carries kFlagRescaled, which would pass 63.
    BT_ASSERT((mc->flags & ~(kFlagHighSymbol | kFlagEntryHigh)) == 0);
    BT_ASSERT(mc->single.freq >= 1 && mc->single.freq <= kMaxSingleFreq);
    const uint32_t row = st->size_class[mc->single.freq - 1];
    const uint32_t column = st->bin_suffix_column[suffix->top_index] +
                            static_cast<uint32_t>(st->prev_success) + mc->flags +
                            (st->run_length < 0 ? kBinColumnRun : 0u);
    BT_ASSERT(row < kBinRows && column < kBinColumns);
    uint16_t* slot = &st->bin_prob[row][column];
    *p = *slot;
    st->last_bin_prob = static_cast<int32_t>(*p);
    *slot = static_cast<uint16_t>(*p - ((*p + kBinDecayRound) >> kBinDecayShift));
    return slot;
}

inline void bin_hit(PpmStage* st, ModelContext* mc, uint16_t* slot)
{
    *slot = static_cast<uint16_t>(*slot + kBinHitBoost);
    SymbolState* s = &mc->single;
    if (s->freq < kMaxSingleFreq)
        s->freq += 1;
    st->prev_success = 1;
    st->found_state = s;
    st->run_length += 1;
}

inline void bin_miss(PpmStage* st, ModelContext* mc)
{
    exclude_symbol(st, mc->single.symbol);
    st->masked_top = 0;
    st->prev_success = 0;
    st->found_state = nullptr;
}

// --- escape chain ----------------------------------------------------------

// Freqs of the excluded states of the order-0 context s: their sum, and the
// sum of those before state j.
inline void order0_excluded(const PpmStage* st, const SymbolState* s, uint32_t j, uint32_t* ex,
                            uint32_t* ex_before)
{
    const uint8_t* index = st->order0_index;
    uint32_t all = 0, before = 0;
    for (uint32_t k = 0; k < st->excluded_count; ++k) {
        const uint32_t i = index[st->excluded_syms[k]];
        const uint32_t f = s[i].freq;
        all += f;
        before += f & (0u - (i < j ? 1u : 0u));
    }
    *ex = all;
    *ex_before = before;
}

// In the escape chain, the context below mc is the next one scanned when mc
// escapes too: its states are fetched while mc is coded. (For a one-state
// context below, the word read is its state, and the fetch is harmless.)
inline void prefetch_next_in_chain(PpmStage* st, const ModelContext* mc)
{
    if (mc->suffix != 0)
        __builtin_prefetch(st->heap_base + suffix_of(st, mc)->states);
}

inline EscapeEstimator* select_estimator(PpmStage* st, const ModelContext* mc, uint32_t* esc)
{
    if (mc->top_index == kAllSymbolsTop) {
        *esc = 1;
        return &st->fixed_estimator;
    }
    const uint32_t top = mc->top_index;
    const uint32_t column = (mc->total_freq > kDenseFreqPerState * (top + 1) ? 1u : 0u) +
                            (static_cast<int32_t>(2 * top) < st->masked_top + suffix_of(st, mc)->top_index ? 2u : 0u) +
                            mc->flags;
    BT_ASSERT(column < kEscColumns);
    EscapeEstimator* e = &st->escape_estimators[st->size_class[top + kEscRowClassBias] - kEscRowClassBase][column];
    *esc = (static_cast<uint32_t>(e->sum) >> e->shift) + 1;
    return e;
}

inline void found_in_chain(PpmStage* st, ModelContext* mc, EscapeEstimator* e, uint32_t esc,
                           SymbolState* x)
{
    estimator_hit(e, esc);
    st->found_state = x;
    BT_ASSERT(mc->total_freq + kHitBoost < 0x10000);
    x->freq += kHitBoost;
    mc->total_freq += kHitBoost;
    if (x->freq > kMaxFreq)
        st->found_state = halve_context(st, mc, st->fall_depth, x);
    clear_exclusions(st);
    st->run_length = st->run_length_init;
}

inline void escape_chain_context(PpmStage* st, ModelContext* mc, EscapeEstimator* e, uint32_t tot)
{
    st->masked_top = mc->top_index;
    e->sum = static_cast<uint16_t>(e->sum + tot);
}

// --- after a hit -----------------------------------------------------------

// Returns the new max_context: the coding loops keep it in a register, so
// the next symbol does not wait on its store and reload.
inline ModelContext* after_hit(PpmStage* st, ModelContext* mc)
{
    const uint32_t successor = st->found_state->successor;
    if (st->fall_depth == 0 && is_context(st, successor)) {
        ModelContext* n = ctx_at(st, successor);
        st->max_context = n;
        return n;
    }
    if (ModelContext* n = update_model(st, mc)) {
        st->max_context = n;
        return n;
    }
    if (st->restore_mode != 0)
        restore_model(st);
    else
        // Only for a stage built with restore_mode 0, which throws the model
        // away when memory runs out; construct_stage always sets 1.
        reset_model(st);
    return st->max_context;
}

// The encoder's symbol step, inlined into the block loop below so that a
// symbol costs no call. mc is max_context; returns the next one.
[[gnu::always_inline]] inline ModelContext* encode_one(PpmStage* st, ModelContext* mc, int32_t c)
{
    // Every step starts from a normalised range, so that r = range / total
    // (total below 2^16) keeps at least 8 bits.
    BT_ASSERT(st->range >= 1u << 24);
    if (mc->top_index != 0) {
        // Where an escape goes next.
        __builtin_prefetch(st->heap_base + mc->suffix);
        const uint32_t total = mc->total_freq;
        const uint32_t r = st->range / total;
        st->prev_success = 0;
        SymbolState* s = states_of(st, mc);
        if (s->symbol == c) {
            const uint32_t f = s->freq;
            hit_first_state(mc, s);
            encode_interval_late(st, r, 0, f);
            found_in_first(st, mc, s);
            ModelContext* next = after_hit(st, mc);
            encoder_normalise(st);
            return next;
        }
        // A plain walk: the symbol sought is most often among the first
        // states, where a block-wide search costs more.
        uint32_t cum = s->freq;
        const SymbolState* last = s + mc->top_index;
        while (s != last) {
            ++s;
            if (s->symbol == c) {
                const uint32_t f = s->freq;
                SymbolState* found = hit_later_state(st, mc, s);
                encode_interval_late(st, r, cum, f);
                found_in_first(st, mc, found);
                ModelContext* next = after_hit(st, mc);
                encoder_normalise(st);
                return next;
            }
            cum += s->freq;
        }
        // total_freq holds the freqs and an escape share of at least 1.
        BT_ASSERT(total > cum);
        escape_first_context(st, mc);
        encode_interval(st, r, cum, total - cum);
    } else {
        uint32_t p;
        uint16_t* slot = bin_slot(st, mc, &p);
        if (mc->single.symbol == c) {
            encode_hit_late(st, p);
            bin_hit(st, mc, slot);
            ModelContext* next = after_hit(st, mc);
            encoder_normalise(st);
            return next;
        }
        encode_bit(st, p, false);
        bin_miss(st, mc);
    }

    for (;;) {
        if (mc->suffix == 0) {
            clear_exclusions(st);
            return st->max_context;
        }
        st->fall_depth += 1;
        mc = suffix_of(st, mc);
        if (static_cast<int32_t>(mc->top_index) == st->masked_top)
            continue;
        uint32_t esc;
        EscapeEstimator* e = select_estimator(st, mc, &esc);
        prefetch_next_in_chain(st, mc);
        SymbolState* s = states_of(st, mc);
        const uint32_t n = mc->top_index + 1u;
        uint32_t tot, hi = 0, f = 0;
        SymbolState* x = nullptr;
        if (mc->suffix != 0) {
            // c's state is found first: on a hit every exclusion is dropped
            // at once, so only an escape marks the states.
            const uint32_t j = c >= 0 ? find_index(s, n, static_cast<uint32_t>(c)) : n;
            if (j < n && st->kept[c] != 0) {
                x = &s[j];
                f = x->freq;
                tot = kept_freqs(st, s, n, j, &hi);
                hi += f;
            } else {
                tot = exclude_states(st, s, n);
            }
        } else {
            // The order-0 context holds every symbol: the excluded freqs,
            // found through the list, are taken off the sum of all its freqs
            // (which its total_freq gives) and off the sum up to c's state.
            const uint32_t j = c >= 0 ? st->order0_index[c] : n;
            BT_ASSERT(j == n || s[j].symbol == c);
            uint32_t ex, ex_before;
            order0_excluded(st, s, j, &ex, &ex_before);
            tot = mc->total_freq - st->order0_escape - ex;
            if (j < n) {
                x = &s[j];
                f = x->freq;
                hi = freqs_before(s, j + 1) - ex_before;
            }
        }
        BT_ASSERT(esc + tot < 0x10000);
        const uint32_t r = st->range / (esc + tot);
        if (x != nullptr) {
            found_in_chain(st, mc, e, esc, x);
            encode_interval_late(st, r, hi - f, f);
            ModelContext* next = after_hit(st, mc);
            encoder_normalise(st);
            return next;
        }
        escape_chain_context(st, mc, e, tot);
        encode_interval(st, r, tot, esc);
    }
}

// The decoder's symbol step, inlined into the block loop below. mc is
// max_context; *next gets the next one. range and code are the coder's,
// which the loop holds.
[[gnu::always_inline]] inline int32_t decode_one(PpmStage* st, ModelContext* mc, ModelContext** next,
                                              uint32_t& range, uint32_t& code)
{
    BT_ASSERT(range >= 1u << 24);
    if (mc->top_index != 0) {
        __builtin_prefetch(st->heap_base + mc->suffix);
        const uint32_t total = mc->total_freq;
        const uint32_t count = decode_count(range, code, total);
        st->prev_success = 0;
        SymbolState* s = states_of(st, mc);
        if (count < s->freq) {
            decode_interval_late(range, code, 0, s->freq);
            hit_first_state(mc, s);
            found_in_first(st, mc, s);
            const int32_t sym = st->found_state->symbol;
            *next = after_hit(st, mc);
            decoder_normalise(st, range, code);
            return sym;
        }
        uint32_t cum = s->freq;
        const SymbolState* last = s + mc->top_index;
        while (s != last) {
            ++s;
            if (count < cum + s->freq) {
                decode_interval_late(range, code, cum, s->freq);
                found_in_first(st, mc, hit_later_state(st, mc, s));
                const int32_t sym = st->found_state->symbol;
                *next = after_hit(st, mc);
                decoder_normalise(st, range, code);
                return sym;
            }
            cum += s->freq;
        }
        BT_ASSERT(total > cum);
        escape_first_context(st, mc);
        decode_interval(st, range, code, cum, total - cum);
    } else {
        uint32_t p;
        uint16_t* slot = bin_slot(st, mc, &p);
        if (decode_bit_late(st, range, code, p)) {
            bin_hit(st, mc, slot);
            const int32_t sym = st->found_state->symbol;
            *next = after_hit(st, mc);
            decoder_normalise(st, range, code);
            return sym;
        }
        bin_miss(st, mc);
    }

    for (;;) {
        if (mc->suffix == 0) {
            clear_exclusions(st);
            *next = st->max_context;
            return kEndMark;
        }
        st->fall_depth += 1;
        mc = suffix_of(st, mc);
        if (static_cast<int32_t>(mc->top_index) == st->masked_top)
            continue;
        uint32_t esc;
        EscapeEstimator* e = select_estimator(st, mc, &esc);
        prefetch_next_in_chain(st, mc);
        SymbolState* s = states_of(st, mc);
        const uint32_t n = mc->top_index + 1u;
        const uint8_t* kept = st->kept;
        if (mc->suffix != 0) {
            // The running totals of kept freqs, kept for the search. They
            // stay below 2^15 (at most 256 freqs of at most 124), so signed
            // 16-bit compares serve.
            alignas(16) uint16_t running[256 + 8];
            uint32_t tot = 0;
            for (uint32_t k = 0; k < n; ++k) {
                tot += s[k].freq & kept[s[k].symbol];
                running[k] = static_cast<uint16_t>(tot);
            }
            // Past the last state, totals that pass every count: the last
            // block compares only defined values.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(running + n), _mm_set1_epi16(0x7FFF));
            BT_ASSERT(esc + tot < 0x10000);
            const uint32_t count = decode_count(range, code, esc + tot);
            if (count < tot) {
                // The first state whose running total passes count (the
                // last state's total passes it).
                const uint32_t i = first_total_above(running, count);
                BT_ASSERT(i < n);
                SymbolState* x = &s[i];
                decode_interval_late(range, code, running[i] - x->freq, x->freq);
                found_in_chain(st, mc, e, esc, x);
                const int32_t sym = st->found_state->symbol;
                *next = after_hit(st, mc);
                decoder_normalise(st, range, code);
                return sym;
            }
            exclude_states(st, s, n);
            escape_chain_context(st, mc, e, tot);
            decode_interval(st, range, code, tot, esc);
            continue;
        }
        // The order-0 context: the sum of all its freqs from its total_freq,
        // the excluded freqs (found through the list) taken off it and off
        // their blocks of eight states; the hit is searched block by block.
        uint32_t excluded_in[32] = {};
        uint32_t tot = mc->total_freq - st->order0_escape;
        for (uint32_t k = 0; k < st->excluded_count; ++k) {
            const uint32_t i = st->order0_index[st->excluded_syms[k]];
            const uint32_t f = s[i].freq;
            excluded_in[i >> 3] += f;
            tot -= f;
        }
        BT_ASSERT(esc + tot < 0x10000);
        const uint32_t count = decode_count(range, code, esc + tot);
        if (count < tot) {
            uint32_t hi = 0, i = 0;
            for (uint32_t b = 0;; ++b, i += 8) {
                const uint32_t k = block_freqs(s + i) - excluded_in[b];
                if (hi + k > count)
                    break;
                hi += k;
            }
            for (;; ++i) {
                hi += s[i].freq & kept[s[i].symbol];
                if (hi > count)
                    break;
            }
            SymbolState* x = &s[i];
            decode_interval_late(range, code, hi - x->freq, x->freq);
            found_in_chain(st, mc, e, esc, x);
            const int32_t sym = st->found_state->symbol;
            *next = after_hit(st, mc);
            decoder_normalise(st, range, code);
            return sym;
        }
        escape_chain_context(st, mc, e, tot);
        decode_interval(st, range, code, tot, esc);
    }
}

}  // namespace

int32_t encode_symbol(PpmStage* st, int32_t c)
{
    encode_one(st, st->max_context, c);
    return c;
}

void encode_window(PpmStage* st, ByteWindow* in)
{
    ModelContext* mc = st->max_context;
    while (in->cur < in->end)
        mc = encode_one(st, mc, *in->cur++);
}

int32_t decode_symbol(PpmStage* st)
{
    ModelContext* next;
    return decode_one(st, st->max_context, &next, st->range, st->code_value);
}

void decode_to_end(PpmStage* st)
{
    ByteWindow* out = coder_out(st);
    ModelContext* mc = st->max_context;
    // The coder's range and code value live in these registers until the end
    // mark: st->range and st->code_value are stale meanwhile, and nothing
    // the loop calls may read them (only the stage's single-symbol steps
    // do). The checked builds poison the stale range, so that a read of it
    // divides by zero.
    uint32_t range = st->range, code = st->code_value;
    if (kBtAssertsOn)
        st->range = 0;
    for (;;) {
        const int32_t c = decode_one(st, mc, &mc, range, code);
        if (c == kEndMark) {
            st->range = range;
            st->code_value = code;
            return;
        }
        put_byte(out, static_cast<uint8_t>(c));
    }
}
