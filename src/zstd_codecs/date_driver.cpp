#include "zstd_codecs/date_driver.h"

#include "driver/descriptor.h"
#include <cstring>

#include "zstd_codecs/zstd_blocks.h"

namespace {

DateZstdState* as_state(uint8_t* p)
{
    return reinterpret_cast<DateZstdState*>(p);
}

uint64_t state_size(const CodecRun&)
{
    return sizeof(DateZstdState);
}

uint64_t restore_length(const uint8_t* snapshot)
{
    // Bytes of data past `used`, the count set by the build hook, are left out of the restore.
    const auto* s = reinterpret_cast<const DateZstdState*>(snapshot);
    return offsetof(DateZstdState, data) + uint64_t{s->used};
}

// Window, hash and chain sized for the block: a full block is within what
// one ZSTD_compressBlock call accepts.
bool build_encoder(uint8_t* state, const CodecRun& run)
{
    DateZstdState* s = as_state(state);
    coro_init(&s->coder.co, date_encode);
    return zstd_build_cctx(&s->context, &s->used, run.level, run.block_size, ZstdLogs::kFromBlockSize,
                           {nullptr, 0});
}

bool build_decoder(uint8_t* state, const CodecRun&)
{
    DateZstdState* s = as_state(state);
    coro_init(&s->coder.co, date_decode);
    return zstd_build_dctx(&s->context, &s->used, {nullptr, 0});
}

// One fresh run of the coder over in[0..n) into out[0..room).
uint32_t run_coder(DateCoder* coder, CoroBody body, const uint8_t* in, uint32_t n, uint8_t* out,
                   uint32_t room, uint32_t* written)
{
    Coroutine* co = &coder->co;
    window_clear(&co->window[2]);
    window_clear(&co->window[3]);
    // State 0 restarts the body from its top, even if the last run stopped midway on a full
    // window.
    co->state = 0;
    co->body = body;
    return coro_run_block(co, in, n, out, room, written);
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body,
                uint32_t room)
{
    DateZstdState* s = as_state(state);

    // Code 2 means the transform did not fit the staging buffer.
    uint32_t m = 0;
    const bool fits = run_coder(&s->coder, date_encode, src, n, s->staging, kStagingSize, &m) == 0;
    // The escape byte costs one byte and each date saves seven: 1024 bytes with one date can give
    // 1018, without dates at least 1025, so the source is kept.
    const bool transformed = fits && m < n;
    const uint8_t* source = transformed ? s->staging : src;
    const uint32_t k = transformed ? m : n;

    body[0] = transformed ? kDateMethodZstdDates : kDateMethodZstd;
    const uint32_t r = zstd_encode_block(s->context, body + 1, room - 1, source, k);
    if (r != 0)
        return r + 1;
    // Not shrunk (or no context): store the chosen form.
    body[0] = transformed ? kDateMethodDates : kDateMethodRaw;
    // Needs room for k + 1 bytes, at most n + 1; room is not checked here.
    std::memcpy(body + 1, source, k);
    return k + 1;
}

// Malformed records (never written by encode) decode to nothing.
uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out,
                uint32_t room)
{
    DateZstdState* s = as_state(state);
    zstd_reset_dctx(s->context);
    const uint8_t method = body[0];
    const uint8_t* payload = body + 1;
    // len must be at least 1, or this wraps.
    const uint32_t plen = len - 1;
    if (method > kDateMethodZstdDates)
        return 0;

    const bool dates = (method & kDateMethodDates) != 0;
    uint8_t* target = dates ? s->staging : out;
    const uint32_t capacity = dates ? kStagingSize : room;
    uint32_t d;
    if (method & kDateMethodZstd) {
        d = zstd_decode_block(s->context, target, capacity, payload, plen);
    } else {
        if (plen > capacity)
            return 0;
        std::memcpy(target, payload, plen);
        d = plen;
    }
    if (!dates)
        return d;
    // date_decode reports a full window only after the write that fills it, so it needs room for
    // one byte.
    if (room == 0)
        return 0;
    // Stops with code 2 once `room` bytes are out: a block never needs more.
    uint32_t produced = 0;
    run_coder(&s->coder, date_decode, s->staging, d, out, room, &produced);
    return produced;
}

}  // namespace

const CodecHooks kZstdDateHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = state_size,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = restore_length,
    .encode = encode,
    .decode = decode,
    .used_bytes = restore_length,  // the arena's use: the same at every build
};

extern const Descriptor kZstdDateDescriptor;
const Descriptor kZstdDateDescriptor = {
    .name = "zstddate",
    .hooks = &kZstdDateHooks,
    .summary = "zstd with YYYY-MM-DD date preprocessor",
    .reset = ResetRule::kRebuild,
    .reset_work = ResetWork::kFrame,
    .levels = kZstdLevels,
    .fuzz = kZstdFuzzLevels,
    .blocks = {.min_kib = 1, .max_kib = kDateBlockMax / 1024, .powers_of_two = true},
    .library = kZstdLibrary,
    .sweep_levels = kZstdSweepLevels,
};
