#include "qlfc/decoder.h"

#include <cstring>

// Writes v len times as put_byte would: a write that fills the window
// suspends with its code, and the caller gives new room before resuming.
static inline void put_run(ByteWindow* out, uint8_t v, uint32_t len)
{
    while (len != 0) {
        uint64_t m = static_cast<uint64_t>(out->end - out->cur);
        if (m > len)
            m = len;
        std::memset(out->cur, v, static_cast<size_t>(m));
        out->cur += m;
        len -= static_cast<uint32_t>(m);
        if (out->cur >= out->end)
            put_byte_flush(out);
    }
}

static bool decode_runs(QlfcStage* s, const DecoderPort& port);

bool decode_chunk(QlfcStage* s)
{
    // The coder works on a local copy, so that it stays in registers.
    RangeCoderState coder = s->coder;
    const DecoderPort port{&coder, &s->co.window[0]};
    const bool ok = decode_runs(s, port);
    s->coder = coder;
    return ok;
}

static bool decode_runs(QlfcStage* s, const DecoderPort& port)
{
    ByteWindow* out = &s->co.window[1];
    uint8_t mtf[257] = {};
    const uint32_t k = code_alphabet(port, mtf);
    const uint32_t n = code_length(port, 0);
    if (n == 0 || n > s->block_limit)
        return false;

    ChunkContext c;
    chunk_context_init(c, k);
    const uint8_t* rank_map = s->context_maps;
    const uint8_t* run_map = s->context_maps + kRankMapSize;
    uint32_t done = 0;
    while (done < n) {
        const uint8_t v = mtf[0];
        const uint32_t r = code_rank(port, s->model, c, rank_map, v, 0);
        if (r == 0)
            return false;
        if (r <= 8) {
            for (uint32_t k = 0; k < r; ++k)
                mtf[k] = mtf[k + 1];
        } else {
            std::memmove(mtf, mtf + 1, r);
        }
        mtf[r] = v;
        const uint32_t len = code_run_length(port, s->model, c, run_map, v, r, 0);
        if (len == 0 || len > n - done)
            return false;
        put_run(out, v, len);
        done += len;
    }
    return true;
}

void qlfc_decode(Coroutine* co)
{
    QlfcStage* s = reinterpret_cast<QlfcStage*>(co);
    model_reset_touched(&s->model);
    rc_decoder_init(&s->coder, &co->window[0]);
    while (rc_decode(&s->coder, &co->window[0], kDirectP0) == 0) {
        if (!decode_chunk(s))
            break;
    }
    coro_yield(co, 0);
}
