// A PpmStage on the heap and direct drivers of its coder, for tests that
// look inside the model between symbols.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "base/aligned_alloc.h"
#include "ppmd/allocator.h"
#include "ppmd/coding.h"
#include "ppmd/driver.h"
#include "ppmd/model.h"
#include "ppmd/range_coder.h"
#include "support/test_data.h"

struct StageDeleter {
    void operator()(PpmStage* st) const { free_aligned(reinterpret_cast<uint8_t*>(st)); }
};
using StagePtr = std::unique_ptr<PpmStage, StageDeleter>;

// A freshly constructed stage (as the driver builds it before every block).
inline StagePtr make_stage(int32_t level, CoroBody body = ppm_encoder_body)
{
    PpmStage* st = reinterpret_cast<PpmStage*>(alloc_aligned(sizeof(PpmStage)));
    construct_stage(st, level + 1, body);
    return StagePtr(st);
}

// Codes data with encode_symbol called directly (no coroutine: the output
// window is large enough never to fill); after calls back after every symbol.
inline Bytes encode_direct(PpmStage* st, const Bytes& data,
                           const std::function<void(PpmStage*, size_t)>& after = nullptr)
{
    Bytes out(2 * data.size() + 64);
    coder_reset(st);
    window_set(coder_out(st), out.data(), out.size());
    for (size_t i = 0; i < data.size(); ++i) {
        encode_symbol(st, data[i]);
        if (after)
            after(st, i);
    }
    encode_symbol(st, kEndMark);
    flush_encoder(st);
    out.resize(window_fill(coder_out(st)));
    return out;
}

// Decodes up to limit symbols or to the end mark, decode_symbol called
// directly; after calls back after every symbol.
inline Bytes decode_direct(PpmStage* st, const Bytes& payload, size_t limit,
                           const std::function<void(PpmStage*, size_t)>& after = nullptr)
{
    Bytes out;
    window_set(coder_in(st), const_cast<uint8_t*>(payload.data()), payload.size());
    st->co.input_complete = 1;
    decoder_start(st);
    while (out.size() < limit) {
        const int32_t c = decode_symbol(st);
        if (c == kEndMark)
            break;
        out.push_back(static_cast<uint8_t>(c));
        if (after)
            after(st, out.size() - 1);
    }
    return out;
}

// Between two symbols nothing is excluded: no kept entry is 0 and the list
// is empty.
inline bool nothing_excluded(const PpmStage* st)
{
    if (st->excluded_count != 0)
        return false;
    for (uint32_t sym = 0; sym < 256; ++sym)
        if (st->kept[sym] != 0xFF)
            return false;
    return true;
}

// The order-0 context below max_context, which always holds all 256 symbols.
inline ModelContext* order0_of(PpmStage* st)
{
    ModelContext* c = st->max_context;
    while (c->suffix != 0)
        c = suffix_of(st, c);
    return c;
}

// order0_index names, for every symbol, the state that holds it, and
// order0_escape is what the order-0 total_freq adds to its freqs.
inline bool order0_index_holds(PpmStage* st)
{
    const ModelContext* o0 = order0_of(st);
    if (o0->top_index != 255)
        return false;
    const SymbolState* s = states_of(st, o0);
    uint32_t sum = 0;
    for (uint32_t sym = 0; sym < 256; ++sym) {
        if (s[st->order0_index[sym]].symbol != sym)
            return false;
        sum += s[sym].freq;
    }
    return o0->total_freq == sum + st->order0_escape;
}
