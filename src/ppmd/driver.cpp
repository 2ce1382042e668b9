#include "ppmd/driver.h"

#include "ppmd/coding.h"
#include "ppmd/model.h"
#include "ppmd/range_coder.h"

void ppm_encoder_body(Coroutine* co)
{
    PpmStage* st = reinterpret_cast<PpmStage*>(co);
    coder_reset(st);
    ByteWindow* in = coder_in(st);
    for (;;) {
        encode_window(st, in);
        if (co->input_complete)
            break;
        coro_yield(co, in->code);
    }
    encode_symbol(st, kEndMark);
    flush_encoder(st);
    coro_yield(co, 0);
}

void ppm_decoder_body(Coroutine* co)
{
    PpmStage* st = reinterpret_cast<PpmStage*>(co);
    decoder_start(st);
    decode_to_end(st);
    coro_yield(co, 0);
}

namespace {

uint64_t ppmd_state_size(const CodecRun&)
{
    return sizeof(PpmStage);
}

bool ppmd_build_encoder(uint8_t* state, const CodecRun& run)
{
    construct_stage(reinterpret_cast<PpmStage*>(state), run.level + 1, ppm_encoder_body);
    return true;
}

bool ppmd_build_decoder(uint8_t* state, const CodecRun& run)
{
    construct_stage(reinterpret_cast<PpmStage*>(state), run.level + 1, ppm_decoder_body);
    return true;
}

// The extent plus one 64-bit word of margin past the last byte that matters,
// the rule qlfc's restore length follows too. ppmd's extent already ends
// with the used model memory; the scans that read past an array's end (up to
// 47 bytes, perhaps past the model memory's end) never take what they read
// there, so no more is needed. The frame rebuilds ppmd before every block,
// so this length serves only a run that restores it instead.
uint64_t ppmd_restore_length(const uint8_t* snapshot)
{
    return uint64_t{reinterpret_cast<const PpmStage*>(snapshot)->extent} + 8;
}

uint32_t ppmd_encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body,
                     uint32_t room)
{
    PpmStage* st = reinterpret_cast<PpmStage*>(state);
    if (room < 2)
        return 0;
    body[0] = static_cast<uint8_t>(st->max_order);
    uint32_t p;
    coro_run_block(&st->co, src, n, body + 1, room - 1, &p);
    return p < n ? p + 1 : 0;
}

uint32_t ppmd_decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out,
                     uint32_t room)
{
    if (body[0] == kMethodStored)
        return kCopyPayload;
    // put_byte needs a free byte before it stores one.
    if (room == 0)
        return 0;
    PpmStage* st = reinterpret_cast<PpmStage*>(state);
    uint32_t produced;
    coro_run_block(&st->co, body + 1, len - 1, out, room, &produced);
    return produced;
}

}  // namespace

const CodecHooks kPpmdHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = ppmd_state_size,
    .build_encoder = ppmd_build_encoder,
    .build_decoder = ppmd_build_decoder,
    .restore_length = ppmd_restore_length,
    .encode = ppmd_encode,
    .decode = ppmd_decode,
    .used_bytes = ppmd_restore_length,  // the stage up to the end of its model memory
};
