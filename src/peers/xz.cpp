// xz: raw LZMA2 (no .xz container or check) at xz's presets 0 to 9, the
// dictionary capped at the longest block of the run: a larger one buys
// nothing for an independent block and only costs memory and set-up time.
// A fresh coder per block (rebuilt), liblzma allocating through the arena.
// (Initialising the finished stream again, which liblzma does in the memory
// it has, gives the same bytes at the same cost: the coder's set-up is the
// clearing of its match finder, not the allocation.)
#include <lzma.h>

#include <cstring>

#include "peers/peer_arena.h"
#include "peers/peers.h"

namespace {

void* lz_alloc(void* opaque, size_t items, size_t size)
{
    return peer_alloc(static_cast<PeerArena*>(opaque), items * size);
}

void lz_free(void*, void*) {}

// What the arena holds besides the coder: the stream, the allocator and
// the filter chain's options, which liblzma reads while it codes.
struct XzObjects {
    lzma_stream stream;
    lzma_allocator allocator;
    lzma_options_lzma options;
    lzma_filter filters[2];
};

bool filters_for(const CodecRun& run, lzma_options_lzma* options, lzma_filter* filters)
{
    if (lzma_lzma_preset(options, static_cast<uint32_t>(run.level)))
        return false;
    const uint32_t longest = longest_block(run);
    if (options->dict_size > longest)
        options->dict_size = longest < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : longest;
    filters[0] = lzma_filter{LZMA_FILTER_LZMA2, options};
    filters[1] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
    return true;
}

// liblzma's own estimates of what each coder takes, with a margin for
// its small allocations and their padding.
uint64_t estimate_capacity(const CodecRun& run)
{
    lzma_options_lzma options;
    lzma_filter filters[2];
    if (!filters_for(run, &options, filters))
        return 0;
    const uint64_t enc = lzma_raw_encoder_memusage(filters);
    const uint64_t dec = lzma_raw_decoder_memusage(filters);
    if (enc == UINT64_MAX || dec == UINT64_MAX)
        return 0;
    const uint64_t most = enc > dec ? enc : dec;
    return most + most / 8 + sizeof(XzObjects) + 65536;
}

uint64_t capacity(const CodecRun& run)
{
    static CapacityMemo memo;
    return memo.get(run, estimate_capacity);
}

const char* refuse(const CodecRun& run)
{
    if (capacity(run) > kPeerArenaMax)
        return peer_memory_refusal(capacity(run));
    return nullptr;
}

uint64_t state_size(const CodecRun& run)
{
    return peer_state_size(capacity(run));
}

template <class Init>
bool build(uint8_t* state, const CodecRun& run, Init init)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    auto* x = static_cast<XzObjects*>(peer_alloc(a, sizeof(XzObjects)));
    if (x == nullptr)
        return false;
    std::memset(x, 0, sizeof *x);
    x->stream = LZMA_STREAM_INIT;
    x->allocator = lzma_allocator{lz_alloc, lz_free, a};
    x->stream.allocator = &x->allocator;
    if (!filters_for(run, &x->options, x->filters) || init(&x->stream, x->filters) != LZMA_OK)
        return false;
    a->handle = x;
    return true;
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    return build(state, run, lzma_raw_encoder);
}

bool build_decoder(uint8_t* state, const CodecRun& run)
{
    return build(state, run, lzma_raw_decoder);
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    auto* x = static_cast<XzObjects*>(a->handle);
    if (x == nullptr)
        return peer_encoder_failed("liblzma", a);
    lzma_stream* s = &x->stream;
    s->next_in = src;
    s->avail_in = n;
    s->next_out = body + 1;
    s->avail_out = peer_payload_room(room);
    const lzma_ret r = lzma_code(s, LZMA_FINISH);
    if (r == LZMA_OK || r == LZMA_BUF_ERROR)  // out of room: far larger than the block
        return 0;
    if (r != LZMA_STREAM_END)
        return peer_encoder_failed("liblzma", a);
    body[0] = kPeerMethodCoded;
    return peer_body_length(peer_payload_room(room) - s->avail_out, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* x = static_cast<XzObjects*>(as_peer_arena(state)->handle);
    if (x == nullptr)
        return kPeerFailed;
    lzma_stream* s = &x->stream;
    s->next_in = body + 1;
    s->avail_in = len - 1;
    s->next_out = out;
    s->avail_out = room;
    if (lzma_code(s, LZMA_FINISH) != LZMA_STREAM_END || s->avail_in != 0)
        return kPeerFailed;
    return room - static_cast<uint32_t>(s->avail_out);
}

}  // namespace

const CodecHooks kXzHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = refuse,
    .state_size = state_size,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = peer_restore_nothing,
    .encode = encode,
    .decode = decode,
    .used_bytes = peer_used_bytes,
    .outside_bytes = peer_outside_bytes,
};

extern const Descriptor kXzDescriptor;
const Descriptor kXzDescriptor = {
    .name = "xz",
    .hooks = &kXzHooks,
    .summary = "liblzma, raw LZMA2: xz's presets, the dictionary capped at the longest block",
    .reset = ResetRule::kRebuild,
    .reset_work = ResetWork::kFrame,
    .levels = {.min = 0, .max = 9, .usual = 6,
               .meaning = "xz's presets; the dictionary is capped at the longest block"},
    .library = {.name = "liblzma", .version = lzma_version_string, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {1, 6}, .count = 2},
};
