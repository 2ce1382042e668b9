#include "ppmd/model.h"

#include "ppmd/allocator.h"

const uint8_t kInitEscapeTable[16] = {51, 43, 18, 12, 11, 9, 8, 7, 6, 5, 4, 3, 3, 2, 2, 2};

namespace {

// Every escape estimator of row r starts with sum kEstimatorSumBase + r x
// kEstimatorSumStep, shift kEstimatorStartShift and countdown
// kEstimatorStartCountdown: part of the coded format.
constexpr uint32_t kEstimatorSumBase = 40;
constexpr uint32_t kEstimatorSumStep = 64;
constexpr uint8_t kEstimatorStartShift = 3;
constexpr uint8_t kEstimatorStartCountdown = 7;

// The tables every construction installs, computed once by the compiler.
struct InitTables {
    uint8_t units_of_index[kSizeClasses];
    uint8_t index_of_units[128];
    uint8_t bin_suffix_column[256];
    uint8_t size_class[260];
    uint16_t bin_prob[kBinRows][kBinColumns];
    // The order-0 model and the estimators as the reset leaves them, copied
    // whole: the reset runs before every block.
    EscapeEstimator escape_estimators[kEscRows][kEscColumns];
    SymbolState order0_states[256];
    uint8_t order0_index[256];
};

constexpr InitTables make_init_tables()
{
    InitTables t{};
    // Class sizes: four steps of 1, four of 2, four of 3, twenty-six of 4.
    constexpr uint8_t kSteps[4][2] = {{1, 4}, {2, 4}, {3, 4}, {4, 26}};
    uint32_t k = 0, units = 0;
    for (const auto& s : kSteps)
        for (uint32_t j = 0; j < s[1]; ++j) {
            units += s[0];
            t.units_of_index[k++] = static_cast<uint8_t>(units);
        }
    k = 0;
    for (uint32_t n = 1; n <= 128; ++n) {
        while (t.units_of_index[k] < n)
            ++k;
        t.index_of_units[n - 1] = static_cast<uint8_t>(k);
    }

    t.bin_suffix_column[0] = 0;
    for (uint32_t i = 1; i < 256; ++i)
        t.bin_suffix_column[i] = i <= 2 ? 2 : i <= 28 ? 4 : 6;

    // 0..4 once each, then every v >= 5 repeated v - 4 times.
    uint32_t i = 0;
    for (; i < 5; ++i)
        t.size_class[i] = static_cast<uint8_t>(i);
    for (uint32_t v = 5; i < 260; ++v)
        for (uint32_t r = 0; r < v - 4 && i < 260; ++r)
            t.size_class[i++] = static_cast<uint8_t>(v);

    // Weight of each column bit: {clear, set}.
    constexpr int32_t kWeights[6][2] = {{16, -10}, {1, 51}, {14, 89}, {23, 35}, {64, 26}, {-42, 43}};
    int32_t div[kBinRows] = {};
    for (uint32_t row = 0; row < kBinRows; ++row) {
        int32_t n = 0;
        for (uint32_t j = 0; j < 260; ++j)
            n += t.size_class[j] <= row;
        div[row] = 1 + n;
    }
    for (uint32_t c = 0; c < kBinColumns; ++c) {
        int32_t sum = 0;
        for (uint32_t b = 0; b < 6; ++b)
            sum += kWeights[b][(c >> b) & 1];
        sum = sum < 32 ? 32 : sum > 224 ? 224 : sum;
        const int32_t w = sum * 128;
        for (uint32_t row = 0; row < kBinRows; ++row)
            t.bin_prob[row][c] = static_cast<uint16_t>(kProbScale - w / div[row]);
    }

    for (uint32_t r = 0; r < kEscRows; ++r)
        for (uint32_t c = 0; c < kEscColumns; ++c)
            t.escape_estimators[r][c] = EscapeEstimator{static_cast<uint16_t>(kEstimatorSumBase + kEstimatorSumStep * r),
                                                        kEstimatorStartShift, kEstimatorStartCountdown};
    // Every symbol once, in symbol order, freq 1, no successor.
    for (uint32_t j = 0; j < 256; ++j) {
        t.order0_states[j] = SymbolState{static_cast<uint8_t>(j), 1, 0};
        t.order0_index[j] = static_cast<uint8_t>(j);
    }
    return t;
}

constexpr InitTables kInitTables = make_init_tables();

}  // namespace

void build_tables(PpmStage* st)
{
    std::memcpy(st->units_of_index, kInitTables.units_of_index, sizeof st->units_of_index);
    std::memcpy(st->index_of_units, kInitTables.index_of_units, sizeof st->index_of_units);
    std::memcpy(st->bin_suffix_column, kInitTables.bin_suffix_column, sizeof st->bin_suffix_column);
    std::memcpy(st->size_class, kInitTables.size_class, sizeof st->size_class);
}

void reset_model(PpmStage* st)
{
    std::memset(st->kept, 0xFF, sizeof st->kept);
    st->excluded_count = 0;
    st->fall_depth = st->max_order;
    // Below order 2 there is no model to build: the reset keeps the one in
    // memory and only counts fall_depth again. That runs only for a stage
    // reset with max_order 1 (level 0), which the driver refuses, so that
    // every stage it builds takes the full reset below.
    if (st->max_order < 2) {
        for (ModelContext* c = st->max_context; c->suffix != 0; c = suffix_of(st, c))
            st->fall_depth -= 1;
        return;
    }
    start_memory(st);
    st->run_length_init = st->run_length = -(st->max_order < 13 ? st->max_order : 13);

    ModelContext* mc = reinterpret_cast<ModelContext*>(alloc_context(st));
    st->max_context = mc;
    mc->top_index = kAllSymbolsTop;
    mc->total_freq = 257;
    st->order0_escape = 1;
    mc->states = off_of(st, alloc_units(st, st->index_of_units[127]));
    mc->flags = 0;
    mc->suffix = 0;
    st->prev_success = 0;
    std::memcpy(states_of(st, mc), kInitTables.order0_states, sizeof kInitTables.order0_states);
    std::memcpy(st->order0_index, kInitTables.order0_index, sizeof st->order0_index);
    std::memcpy(st->bin_prob, kInitTables.bin_prob, sizeof st->bin_prob);
    std::memcpy(st->escape_estimators, kInitTables.escape_estimators, sizeof st->escape_estimators);
}

void construct_stage(PpmStage* st, int32_t max_order, CoroBody body)
{
    coro_init(&st->co, body);
    st->max_order = max_order;
    st->restore_mode = 1;
    build_tables(st);
    st->model_memory_size = kModelMemorySize;
    st->heap_base = st->model_memory;
    st->heap_size = kModelMemorySize;
    // Read by the coder only after it has set them; cleared so that a state
    // never depends on what the memory held before.
    st->found_state = nullptr;
    st->failed_context = nullptr;
    st->last_bin_prob = 0;
    st->masked_top = 0;
    st->aux_unit = nullptr;
    st->used_peak = 0;
    st->used_seal = 0;
    // Updated like the others but never consulted; set so that its shifts
    // stay in range.
    st->fixed_estimator = EscapeEstimator{0, kEstimatorStartShift, kEstimatorStartCountdown};
    reset_model(st);
    st->aux_unit = st->units_start;
    st->extent = static_cast<uint32_t>(st->heap_base - reinterpret_cast<uint8_t*>(st)) +
                 st->model_memory_size;
}
