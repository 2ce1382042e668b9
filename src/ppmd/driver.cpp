#include "ppmd/driver.h"

#include <algorithm>
#include <cstddef>

#include "ppmd/allocator.h"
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
    // The end mark has to wait for input_complete, since the decoder stops at it, and the flush
    // has to come last to push out what the coder still holds.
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

// Bytes of the stage its model used: every field before the model memory
// (the coroutine's save area among them), what the model took of that
// memory, and the extent word after it.
uint64_t stage_bytes_used(const PpmStage* st)
{
    return offsetof(PpmStage, model_memory) + uint64_t{taken_memory(st)} + sizeof st->extent;
}

// Tells a stage of this run at this address, whose used_peak is its own,
// from memory that holds anything else (a first build meets such memory).
uint64_t usage_seal(const PpmStage* st, const CodecRun& run)
{
    constexpr uint64_t kSeal = 0x7070'6d64'7065'616bull;
    return (st->used_peak ^ kSeal ^ reinterpret_cast<uintptr_t>(st) ^ run.input_length) +
           (uint64_t{run.block_size} << 32 | static_cast<uint32_t>(run.level));
}

// The stage is rebuilt before every block: the model the last block left
// (in this state since the phase's first build, or a sealed one that the
// other phase of the run left) goes into the run's figure first.
void build_stage(uint8_t* state, const CodecRun& run, CoroBody body)
{
    PpmStage* st = reinterpret_cast<PpmStage*>(state);
    uint64_t peak = 0;
    if (run.repeat_build || st->used_seal == usage_seal(st, run))
        peak = std::max(st->used_peak, stage_bytes_used(st));
    construct_stage(st, run.level + 1, body);
    st->used_peak = peak;
    st->used_seal = usage_seal(st, run);
}

bool ppmd_build_encoder(uint8_t* state, const CodecRun& run)
{
    build_stage(state, run, ppm_encoder_body);
    return true;
}

bool ppmd_build_decoder(uint8_t* state, const CodecRun& run)
{
    build_stage(state, run, ppm_decoder_body);
    return true;
}

// The most any build's model used over the run, the model in the state now
// included.
uint64_t ppmd_used_bytes(const uint8_t* state)
{
    const PpmStage* st = reinterpret_cast<const PpmStage*>(state);
    return std::max(st->used_peak, stage_bytes_used(st));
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
    // The method byte counts towards the size: with n = 100, p = 99 returns 100, while p = 100
    // returns 0 for no usable result.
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
    .used_bytes = ppmd_used_bytes,
};
