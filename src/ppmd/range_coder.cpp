/*
 * Closes the encoder on a value inside its final interval whose trailing 0xFF bytes can go
 * unwritten, and loads the decoder's first four bytes.
 */
#include "ppmd/range_coder.h"

void flush_encoder(PpmStage* st)
{
    const uint64_t low = st->low;
    const uint64_t e = low + st->range;
    if (e >= (uint64_t{1} << 32)) {
        // The final value is 0xFFFFFFFF: the pending bytes and everything
        // after them read as 0xFF anyway.
        if (st->cache != -1 && st->cache != 0xFF)
            put_byte(coder_out(st), static_cast<uint8_t>(st->cache));
        return;
    }
    // Each test that holds saves a byte and keeps v below e: low 0x12345678 with range 0x01000000
    // gives v = 0x12FFFFFF, n = 1.
    uint64_t v = low;
    uint32_t n = 4;
    if ((low | 0xFF) < e) {
        v = low | 0xFF;
        n = 3;
    }
    if ((low | 0xFFFF) < e) {
        v = low | 0xFFFF;
        n = 2;
    }
    if ((low | 0xFFFFFF) < e) {
        v = low | 0xFFFFFF;
        n = 1;
    }
    // A carry raises the cached byte by one and turns deferred 0xFF bytes into 0x00.
    const uint32_t carry = st->carry;
    if (st->cache != -1)
        put_byte(coder_out(st), static_cast<uint8_t>(st->cache + carry));
    for (; st->pending_ff != 0; --st->pending_ff)
        put_byte(coder_out(st), static_cast<uint8_t>(0xFF + carry));
    for (uint32_t i = 0; i < n; ++i)
        put_byte(coder_out(st), static_cast<uint8_t>(v >> (24 - 8 * i)));
}

void decoder_start(PpmStage* st)
{
    coder_reset(st);
    st->code_value = 0;
    // Most significant byte first; an input of just 0x12 loads as 0x12FFFFFF.
    for (int i = 0; i < 4; ++i)
        st->code_value = (st->code_value << 8) | coder_byte(st);
}
