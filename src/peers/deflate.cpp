// deflate: zlib's raw deflate (no zlib header or checksum), windowBits 15 and
// memLevel 8, zlib's defaults. One z_stream per phase, reset for every block
// with deflateReset / inflateReset, as a program that keeps a stream does.
#include "peers/peers.h"
#include "peers/zlib_stream.h"

namespace {

const char* refuse(const CodecRun& run)
{
    if (run.level < 0 || run.level > 9)
        return peer_level_refusal(0, 9, kZlibLevelMeaning);
    return nullptr;
}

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
    BodyForm::kMethodByte, refuse, zlib_state_size, zlib_build_deflate, zlib_build_inflate, peer_restore_nothing,
    encode, decode, peer_used_bytes, peer_outside_bytes,
};

extern const Descriptor kDeflateDescriptor;
const Descriptor kDeflateDescriptor = {
    "deflate", &kDeflateHooks, "zlib, raw deflate: zlib's levels, 0 = stored deflate blocks, 9 = smallest",
    ResetRule::kRestore, ResetWork::kInsideCoding,  // deflateReset in every record step
    {0, 9, 6, nullptr, kZlibLevelMeaning},
    kNoFuzzTargets,
    kAnyBlockSize,
    kNoDictionary,
    {"zlib", zlibVersion, VersionSource::kRunTime},
    nullptr,
    nullptr,
    {{6}, 1},  // sweep levels
    {{6}, 1},  // train levels: beside deflatedict
};
