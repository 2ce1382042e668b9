// libdeflate: raw deflate in one call per block. Its compressor and
// decompressor keep no state between calls, so one of each per phase serves
// every block. libdeflate's allocator hook is process-wide and takes no
// opaque pointer: it points at the arena being built only while a build
// runs, and objects are never freed (their memory is the arena's).
#include <libdeflate.h>

#include <cstdlib>

#include "peers/peer_arena.h"
#include "peers/peers.h"

namespace {

constexpr int32_t kLowest = 0, kHighest = 12;

PeerArena* g_building = nullptr;

void* arena_malloc(size_t size)
{
    return g_building != nullptr ? peer_alloc(g_building, size) : nullptr;
}

void arena_free_nothing(void*) {}

// What libdeflate allocates for a level: counted once with a heap allocator,
// with room for each allocation's padding.
uint64_t g_counted_bytes = 0;
void* counting_malloc(size_t size)
{
    g_counted_bytes += size + 64;
    return std::malloc(size);
}

uint64_t count_capacity(int32_t level)
{
    g_counted_bytes = 0;
    libdeflate_set_memory_allocator(counting_malloc, std::free);
    libdeflate_free_compressor(libdeflate_alloc_compressor(level));
    const uint64_t compressor = g_counted_bytes;
    g_counted_bytes = 0;
    libdeflate_free_decompressor(libdeflate_alloc_decompressor());
    const uint64_t decompressor = g_counted_bytes;
    libdeflate_set_memory_allocator(std::malloc, std::free);
    return (compressor > decompressor ? compressor : decompressor) + 4096;
}

uint64_t capacity(const CodecRun& run)
{
    static CapacityMemo memo;
    return memo.get(run, [](const CodecRun& r) { return count_capacity(r.level); });
}


uint64_t state_size(const CodecRun& run)
{
    return peer_state_size(capacity(run));
}

template <class Make>
bool build(uint8_t* state, const CodecRun& run, Make make)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    g_building = a;
    libdeflate_set_memory_allocator(arena_malloc, arena_free_nothing);
    a->handle = make();
    libdeflate_set_memory_allocator(std::malloc, std::free);
    g_building = nullptr;
    return a->handle != nullptr;
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    return build(state, run, [&] { return static_cast<void*>(libdeflate_alloc_compressor(run.level)); });
}

bool build_decoder(uint8_t* state, const CodecRun& run)
{
    return build(state, run, [] { return static_cast<void*>(libdeflate_alloc_decompressor()); });
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    auto* c = static_cast<libdeflate_compressor*>(as_peer_arena(state)->handle);
    const size_t p = libdeflate_deflate_compress(c, src, n, body + 1, peer_payload_room(room));
    if (p == 0)  // did not fit
        return 0;
    body[0] = kPeerMethodCoded;
    return peer_body_length(p, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* d = static_cast<libdeflate_decompressor*>(as_peer_arena(state)->handle);
    size_t in = 0, produced = 0;
    if (libdeflate_deflate_decompress_ex(d, body + 1, len - 1, out, room, &in, &produced) != LIBDEFLATE_SUCCESS ||
        in != len - 1)
        return kPeerFailed;
    return static_cast<uint32_t>(produced);
}

}  // namespace

const CodecHooks kLibdeflateHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = state_size,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

namespace {
const char* libdeflate_version()
{
    return LIBDEFLATE_VERSION_STRING;
}
}  // namespace

extern const Descriptor kLibdeflateDescriptor;
const Descriptor kLibdeflateDescriptor = {
    .name = "libdeflate",
    .hooks = &kLibdeflateHooks,
    .summary = "libdeflate, raw deflate: 1 fastest, 10-12 near-optimal parsing",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // no state between calls
    .levels = {.min = 0, .max = 12, .usual = 6,
               .meaning = "libdeflate's levels: 0 = stored blocks, 1 fastest, 10 to 12 near-optimal parsing"},
    .library = {.name = "libdeflate", .version = libdeflate_version, .source = VersionSource::kCompiledAgainst},
};
