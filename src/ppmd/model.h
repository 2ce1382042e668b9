// The PPMd context model: searches of a context's states, the tables the
// stage's constructor builds, the order-0 reset and the construction.
#pragma once
#include <emmintrin.h>

#include "ppmd/stage.h"

extern const uint8_t kInitEscapeTable[16];

// The searches below have plain twins (`*_plain`): the definitions the SIMD
// forms must match, which the tests hold them to.

// Symbol bytes of eight states (48 bytes) sit at offsets 0, 6, ..., 42: the
// bits of a 48-bit compare mask that name a state's symbol.
constexpr uint64_t kSymbolLanes = 0x041041041041ull;

inline SymbolState* find_state_by_search_plain(PpmStage* st, const ModelContext* c, uint32_t sym)
{
    SymbolState* s = reinterpret_cast<SymbolState*>(st->heap_base + c->states);
    while (s->symbol != sym)
        ++s;
    return s;
}

// The state of symbol sym in a context with several states that holds it.
// Eight states (48 bytes) are compared at a time; the bytes read past the
// array's end lie inside the model memory capacity, and a match there is
// never taken because the state sought comes first.
inline SymbolState* find_state_by_search(PpmStage* st, const ModelContext* c, uint32_t sym)
{
    // No test of the first state on its own: that branch is hard to predict,
    // and a short context is one pass of the loop anyway.
    uint8_t* p = st->heap_base + c->states;
    const __m128i key = _mm_set1_epi8(static_cast<char>(sym));
    for (;; p += 8 * sizeof(SymbolState)) {
        const uint64_t m0 = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), key)));
        const uint64_t m1 = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), key)));
        const uint64_t m2 = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), key)));
        const uint64_t m = (m0 | m1 << 16 | m2 << 32) & kSymbolLanes;
        if (m != 0) {
            SymbolState* found = reinterpret_cast<SymbolState*>(p + __builtin_ctzll(m));
            BT_ASSERT(found - reinterpret_cast<SymbolState*>(st->heap_base + c->states) <= c->top_index);
            return found;
        }
    }
}
// The same, through order0_index for the order-0 context, where a search
// would walk a long array.
inline SymbolState* find_state(PpmStage* st, const ModelContext* c, uint32_t sym)
{
    if (c->suffix == 0)
        return reinterpret_cast<SymbolState*>(st->heap_base + c->states) + st->order0_index[sym];
    return find_state_by_search(st, c, sym);
}
inline void swap_states(SymbolState* a, SymbolState* b)
{
    SymbolState t = *a;
    *a = *b;
    *b = t;
}

inline uint32_t find_index_plain(const SymbolState* states, uint32_t n, uint32_t sym)
{
    uint32_t i = 0;
    while (i < n && states[i].symbol != sym)
        ++i;
    return i;
}

// Index of sym's state among the n states at p, or n when none holds it.
// Eight states are compared at a time, reading up to 47 bytes past the
// array as find_state does.
inline uint32_t find_index(const SymbolState* states, uint32_t n, uint32_t sym)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(states);
    const __m128i key = _mm_set1_epi8(static_cast<char>(sym));
    for (uint32_t i = 0; i < n; i += 8, p += 8 * sizeof(SymbolState)) {
        const uint64_t m0 = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), key)));
        const uint64_t m1 = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), key)));
        const uint64_t m2 = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), key)));
        const uint64_t m = (m0 | m1 << 16 | m2 << 32) & kSymbolLanes;
        if (m != 0) {
            const uint32_t k = i + static_cast<uint32_t>(__builtin_ctzll(m)) / 6;
            return k < n ? k : n;
        }
    }
    return n;
}

// After two neighbouring states of the order-0 context traded places.
inline void order0_swapped(PpmStage* st, const SymbolState* arr, uint32_t i, uint32_t k)
{
    st->order0_index[arr[i].symbol] = static_cast<uint8_t>(i);
    st->order0_index[arr[k].symbol] = static_cast<uint8_t>(k);
}

// After the order-0 context's states were reordered at large.
inline void order0_reindex(PpmStage* st, const SymbolState* arr)
{
    for (uint32_t i = 0; i < 256; ++i)
        st->order0_index[arr[i].symbol] = static_cast<uint8_t>(i);
}

// Fills units_of_index, index_of_units, bin_suffix_column and size_class.
void build_tables(PpmStage* st);

// Builds the order-0 model in empty model memory (max_order >= 2); with a
// smaller max_order only re-derives fall_depth from max_context.
void reset_model(PpmStage* st);

// The full construction before every block: coroutine header with body,
// tables, model memory and the order-0 model, extent.
void construct_stage(PpmStage* st, int32_t max_order, CoroBody body);
