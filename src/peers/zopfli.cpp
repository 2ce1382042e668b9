// zopfli: raw deflate at its smallest, for data written once and read often;
// the level is zopfli's number of iterations (its default 15), with its
// default block splitting, and zopfli's records are decoded by zlib's
// inflate, as any deflate reader decodes them. Zopfli takes no allocator:
// ZopfliCompress allocates its work and its output on the heap for every
// block, and the peer copies the output into the record. The decoder is the
// deflate peer's raw inflate stream in codec memory.
#include <zopfli/zopfli.h>

#include <cstdlib>
#include <cstring>

#include "driver/descriptor.h"
#include "peers/zlib_stream.h"

namespace {

// From 15 iterations to 1000 the sample's 4 KiB records shrink by 0.2% at
// 12 times the time: more is not worth measuring.
constexpr int32_t kLowest = 1, kHighest = 100, kDefault = 15;
constexpr char kMeaning[] = "zopfli's iterations (15 = its default); decoded by zlib's inflate";


bool build_encoder(uint8_t* state, const CodecRun&)
{
    peer_arena_empty(as_peer_arena(state), kZlibCapacity);
    return true;
}

uint32_t encode(uint8_t*, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = run.level;
    unsigned char* coded = nullptr;
    size_t p = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, src, n, &coded, &p);
    const bool fits = coded != nullptr && p <= peer_payload_room(room);
    if (fits)
        std::memcpy(body + 1, coded, p);
    std::free(coded);
    if (!fits)
        return 0;
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    return zlib_inflate_body(state, body, len, out, room);
}

const CodecHooks kZopfliHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = zlib_state_size,
    .build_encoder = build_encoder,
    .build_decoder = zlib_build_inflate,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,  // its heap use it does not say, the descriptor notes it
};

// zopfli states no version, in its interface or its headers: the build
// records the version of the package it found.
const char* zopfli_version()
{
    return BT_ZOPFLI_PACKAGE_VERSION;
}

}  // namespace

extern const Descriptor kZopfliDescriptor;
const Descriptor kZopfliDescriptor = {
    .name = "zopfli",
    .hooks = &kZopfliHooks,
    .summary = "zopfli, raw deflate at its smallest: the iterations, 15 = its default;\n      decoded by zlib's inflate; it "
               "allocates its working memory on the heap for every block",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // no state between calls
    .levels = {.min = kLowest, .max = kHighest, .usual = kDefault, .meaning = kMeaning},
    .library = {.name = "zopfli", .version = zopfli_version, .source = VersionSource::kPackage},
    .memory_note = "zopfli takes no allocator: it allocates its working memory and its output on the heap for every block, "
                   "outside codec memory; its records are decoded by zlib's inflate, in codec memory",
};
