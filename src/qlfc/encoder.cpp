#include "qlfc/encoder.h"

#include <cstring>

#include "qlfc/bwt_stage.h"

// Moves mtf[pos] to the front, shifting mtf[0..pos) up by one.
static inline void move_to_front(uint8_t* mtf, uint32_t pos)
{
    const uint8_t c = mtf[pos];
    if (pos <= 8) {
        for (uint32_t k = pos; k > 0; --k)
            mtf[k] = mtf[k - 1];
    } else {
        std::memmove(mtf + 1, mtf, pos);
    }
    mtf[0] = c;
}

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
        uint32_t j = i - 1;
        while (j > 0 && t[j - 1] == c)
            --j;
        // Consecutive runs differ, so c is never at the front (pos >= 1).
        // Ranks are mostly small: look near the front first.
        uint32_t pos;
        if (mtf[1] == c) {
            pos = 1;
        } else if (mtf[2] == c) {
            pos = 2;
        } else if (mtf[3] == c) {
            pos = 3;
        } else if (mtf[4] == c) {
            pos = 4;
        } else {
            pos = static_cast<uint32_t>(static_cast<const uint8_t*>(std::memchr(mtf + 5, c, 251)) - mtf);
        }
        move_to_front(mtf, pos);
        uint32_t rank;
        if (seen[c]) {
            rank = pos;
        } else {
            rank = count++;
            seen[c] = 1;
        }
        *--r = static_cast<uint8_t>(rank);
        i = j;
    }
    ranks[n - 1] = 1;  // the last run of the chunk, handled first
    *runs = static_cast<uint32_t>(ranks + n - r);
    std::memcpy(symbols, mtf, count);
    return count;
}

void encode_chunk(QlfcStage* s, uint32_t n)
{
    // The coder works on a local copy, so that it stays in registers.
    RangeCoderState coder = s->coder;
    const EncoderPort port{&coder, &s->co.window[1]};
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
        uint32_t j = i + 1;
        while (j < n && t[j] == v)
            ++j;
        const uint32_t rank = *r++;
        code_rank(port, s->model, c, rank_map, v, rank);
        code_run_length(port, s->model, c, run_map, v, rank, j - i);
        i = j;
    }
    s->coder = coder;
}

void qlfc_encode(Coroutine* co)
{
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
