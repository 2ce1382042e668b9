#include "qlfc/decoder.h"

#include <cstring>

#include "qlfc/runs.h"

// Writes v len times as put_byte would: a write that fills the window
// suspends with its code, and the caller gives new room before resuming.
static void put_run_slow(ByteWindow* out, uint8_t v, uint32_t len)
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

// Most runs are short: one 16-byte store when the window has room for it
// and more (the bytes past the run are room the consumer has not taken).
static inline void put_run(ByteWindow* out, uint8_t v, uint32_t len)
{
    if (len <= 16 && out->end - out->cur > 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out->cur), _mm_set1_epi8(static_cast<char>(v)));
        out->cur += len;
    } else {
        put_run_slow(out, v, len);
    }
}

template <class Port>
static bool decode_chunk_with(QlfcStage* s)
{
    Port port{&s->coder, &s->co.window[0]};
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
        mtf_from_front(mtf, r);
        const uint32_t len = code_run_length(port, s->model, c, run_map, v, r, 0);
        if (len == 0 || len > n - done)
            return false;
        put_run(out, v, len);
        done += len;
    }
    return true;
}

bool decode_chunk(QlfcStage* s)
{
#if QLFC_DECIDE_ASM
    if (qlfc_isa() == Isa::kSse41)
        return decode_chunk_with<DecoderPortT<Isa::kSse41>>(s);
#endif
    return decode_chunk_with<DecoderPort>(s);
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
