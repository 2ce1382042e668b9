/*
 * Turns each chunk into runs of equal bytes and codes a rank and a length for each run through the
 * adaptive model. The ranks come from a backward pass over the whole chunk, so they are all
 * computed before the forward pass codes the first one. Coder and model state carry over from
 * chunk to chunk within a block.
 */
#include "qlfc/encoder.h"

#include <cstring>

#include "qlfc/bwt_stage.h"
#include "qlfc/runs.h"

uint32_t backward_ranks(const uint8_t* t, uint32_t n, uint8_t* ranks, uint8_t* symbols, uint32_t* runs)
{
    uint8_t mtf[256];
    uint8_t seen[256];
    for (uint32_t i = 0; i < 256; ++i) {
        mtf[i] = static_cast<uint8_t>(i);
        seen[i] = 0;
    }
    // The first symbol handled is never at the front.
    if (t[n - 1] == 0) {
        mtf[0] = 1;
        mtf[1] = 0;
    }
    uint32_t count = 0;
    uint8_t* r = ranks + n;
    uint32_t i = n;
    while (i > 0) {
        const uint8_t c = t[i - 1];
        const uint32_t j = run_start(t, i);
        // Consecutive runs differ, so c is never at the front (pos >= 1).
        const uint32_t pos = mtf_find(mtf, c);
        mtf_to_front(mtf, pos);
        uint32_t rank;
        // A symbol met again gets its list position; one met first, its last run in the chunk,
        // gets the number of symbols already seen, so the decoder sinks it behind those still to
        // come. For "abca" the ranks are 2, 2, 1, 1.
        if (seen[c]) {
            rank = pos;
        } else {
            rank = count++;
            seen[c] = 1;
        }
        *--r = static_cast<uint8_t>(rank);
        i = j;
    }
    // The pass gave this run rank 0, which the decoder rejects.
    ranks[n - 1] = 1;  // the last run of the chunk, handled first
    *runs = static_cast<uint32_t>(ranks + n - r);
    // Each symbol seen was moved to the front, so they fill the first count places.
    std::memcpy(symbols, mtf, count);
    return count;
}

template <class Port>
static void encode_chunk_with(QlfcStage* s, uint32_t n)
{
    Port port{&s->coder, &s->co.window[1]};
    const uint8_t* t = s->chunk;
    uint32_t runs = 0;
    uint8_t symbols[257];
    const uint32_t count = backward_ranks(t, n, s->ranks, symbols, &runs);
    if (count < 256)
        symbols[count] = symbols[count - 1];
    code_alphabet(port, symbols);
    code_length(port, n);

    ChunkContext c;
    chunk_context_init(c, count);
    const uint8_t* rank_map = s->context_maps;
    const uint8_t* run_map = s->context_maps + kRankMapSize;
    const uint8_t* r = s->ranks + n - runs;
    uint32_t i = 0;
    while (i < n) {
        const uint32_t v = t[i];
        const uint32_t j = run_end(t, i, n);
        const uint32_t rank = *r++;
        code_rank(port, s->model, c, rank_map, v, rank);
        code_run_length(port, s->model, c, run_map, v, rank, j - i);
        i = j;
    }
}

void encode_chunk(QlfcStage* s, uint32_t n)
{
#if QLFC_DECIDE_ASM
    if (qlfc_isa() == Isa::kSse41)
        return encode_chunk_with<EncoderPortT<Isa::kSse41>>(s, n);
#endif
    encode_chunk_with<EncoderPort>(s, n);
}

void qlfc_encode(Coroutine* co)
{
    // The cast needs co to be the first member of QlfcStage.
    QlfcStage* s = reinterpret_cast<QlfcStage*>(co);
    model_reset_touched(&s->model);
    rc_encoder_init(&s->coder);
    ByteWindow* out = &co->window[1];
    for (;;) {
        const uint32_t n = fill_block(co, s->chunk, s->block_limit);
        if (n == 0)
            break;
        rc_encode(&s->coder, out, 0, kDirectP0);
        encode_chunk(s, n);
    }
    rc_encode(&s->coder, out, 1, kDirectP0);
    rc_flush(&s->coder, out);
    coro_yield(co, 0);
}
