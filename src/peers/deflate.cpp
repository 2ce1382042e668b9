// deflate: zlib's raw deflate (no zlib header or checksum), windowBits 15 and
// memLevel 8, zlib's defaults. One z_stream per phase, reset for every block
// with deflateReset / inflateReset, as a program that keeps a stream does.
#include "peers/peers.h"
#include "peers/zlib_stream.h"

namespace {


uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    return zlib_deflate_body(state, src, n, body, room);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    return zlib_inflate_body(state, body, len, out, room);
}

}  // namespace

const CodecHooks kDeflateHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = zlib_state_size,
    .build_encoder = zlib_build_deflate,
    .build_decoder = zlib_build_inflate,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

extern const Descriptor kDeflateDescriptor;
const Descriptor kDeflateDescriptor = {
    .name = "deflate",
    .hooks = &kDeflateHooks,
    .summary = "zlib, raw deflate: zlib's levels, 0 = stored deflate blocks, 9 = smallest",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // deflateReset in every record step
    .levels = {.min = 0, .max = 9, .usual = 6, .meaning = kZlibLevelMeaning},
    .library = {.name = "zlib", .version = zlibVersion, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {6}, .count = 1},
    .train_levels = {.values = {6}, .count = 1},  // beside deflatedict
};
