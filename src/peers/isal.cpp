// isal: ISA-L's igzip, raw deflate (no gzip or zlib wrapper, as the deflate
// peer), levels 0 to 3. One isal_zstream per phase, reset for every block
// with isal_deflate_reset, with the level buffer igzip itself gives a level
// (ISAL_DEF_LVLn_DEFAULT), which gives igzip's bytes; decoded by
// isal_inflate on one inflate_state, reset for every record. Both structures
// hold their whole state, buffers and hash tables included: ISA-L allocates
// nothing. The decoder and the level buffer lie in the arena. The encoder's
// stream lies at one fixed address of its own: at levels 1 and 2 ISA-L's
// matches depend on where the stream lies (moved by 64 KiB, it codes a few
// of 2,500 small records a byte longer or shorter), so only a stream at the
// same address in every run gives the same records from run to run.
#include <isa-l.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "driver/descriptor.h"
#include "peers/peer_arena.h"

namespace {

constexpr int32_t kLowest = 0, kHighest = ISAL_DEF_MAX_LEVEL;
constexpr char kMeaning[] = "igzip's levels: 0 fastest, 3 smallest";

// The hash table at the stream's end wants a cache line of its own.
constexpr uint64_t kAlign = 64;

uint32_t level_buffer_bytes(int32_t level)
{
    switch (level) {
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    case 3: return ISAL_DEF_LVL3_DEFAULT;
    }
    return ISAL_DEF_LVL0_DEFAULT;
}

uint64_t encoder_bytes(int32_t level)
{
    return sizeof(isal_zstream) + kAlign + level_buffer_bytes(level) + 16;
}

uint64_t capacity(const CodecRun& run)
{
    const uint64_t enc = encoder_bytes(run.level), dec = sizeof(inflate_state) + kAlign;
    return enc > dec ? enc : dec;
}

void* aligned(PeerArena* a, size_t size)
{
    auto* p = static_cast<uint8_t*>(peer_alloc(a, size + kAlign));
    if (p == nullptr)
        return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return p + ((kAlign - at % kAlign) % kAlign);
}

// Far below where the kernel puts mappings (just under 2^47) and far above
// the program, its heap and a sanitizer's shadow.
const uintptr_t kStreamAddress = uintptr_t{0x6f} << 40;
constexpr size_t kStreamMapping = (sizeof(isal_zstream) + 4095) & ~size_t{4095};

// The encoder's stream at kStreamAddress, mapped at the first build; null
// where that address cannot be had (the stream then lies in the arena, and
// its bytes at levels 1 and 2 may differ between runs).
isal_zstream* fixed_stream()
{
    static void* const mapping = mmap(reinterpret_cast<void*>(kStreamAddress), kStreamMapping,
                                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapping == MAP_FAILED || mapping != reinterpret_cast<void*>(kStreamAddress))
        return nullptr;
    return static_cast<isal_zstream*>(mapping);
}

uint64_t state_size(const CodecRun& run)
{
    return peer_state_size(capacity(run));
}

bool build_encoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    isal_zstream* s = fixed_stream();
    if (s != nullptr)
        std::memset(s, 0, sizeof *s);
    else
        s = static_cast<isal_zstream*>(aligned(a, sizeof(isal_zstream)));
    const uint32_t buffer = level_buffer_bytes(run.level);
    auto* level_buf = buffer != 0 ? static_cast<uint8_t*>(peer_alloc(a, buffer)) : nullptr;
    if (s == nullptr || (buffer != 0 && level_buf == nullptr))
        return false;
    isal_deflate_init(s);
    s->level = static_cast<uint32_t>(run.level);
    s->level_buf = level_buf;
    s->level_buf_size = buffer;
    s->gzip_flag = IGZIP_DEFLATE;
    s->flush = NO_FLUSH;
    a->handle = s;
    return true;
}

bool build_decoder(uint8_t* state, const CodecRun& run)
{
    PeerArena* a = as_peer_arena(state);
    peer_arena_empty(a, capacity(run));
    auto* s = static_cast<inflate_state*>(aligned(a, sizeof(inflate_state)));
    if (s == nullptr)
        return false;
    isal_inflate_init(s);
    a->handle = s;
    return true;
}

uint32_t encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    PeerArena* a = as_peer_arena(state);
    auto* s = static_cast<isal_zstream*>(a->handle);
    isal_deflate_reset(s);  // keeps the level, its buffer and the wrapper
    s->next_in = const_cast<uint8_t*>(src);
    s->avail_in = n;
    s->next_out = body + 1;
    s->avail_out = peer_payload_room(room);
    s->end_of_stream = 1;
    if (isal_deflate(s) != COMP_OK)
        return peer_encoder_failed("isa-l", a);
    if (s->internal_state.state != ZSTATE_END)  // out of room: far larger than the block
        return 0;
    body[0] = kPeerMethodCoded;
    return peer_body_length(s->total_out, n);
}

uint32_t decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const PeerBody kind = peer_body_kind(body);
    if (kind != PeerBody::kCoded)
        return kind == PeerBody::kStored ? kCopyPayload : kPeerFailed;
    auto* s = static_cast<inflate_state*>(as_peer_arena(state)->handle);
    isal_inflate_reset(s);
    s->crc_flag = ISAL_DEFLATE;
    s->next_in = const_cast<uint8_t*>(body + 1);
    s->avail_in = len - 1;
    s->next_out = out;
    s->avail_out = room;
    if (isal_inflate(s) != ISAL_DECOMP_OK || s->block_state != ISAL_BLOCK_FINISH)
        return kPeerFailed;
    // The stream must end with the record: isal_inflate reads ahead into
    // read_in, so whole bytes left there were never part of it.
    if (s->avail_in != 0 || s->read_in_length >= 8)
        return kPeerFailed;
    return s->total_out;
}

const CodecHooks kIsalHooks = {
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

// ISA-L states its version only in its header.
const char* isal_version()
{
    static char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", ISAL_MAJOR_VERSION, ISAL_MINOR_VERSION, ISAL_PATCH_VERSION);
    return text;
}

}  // namespace

extern const Descriptor kIsalDescriptor;
const Descriptor kIsalDescriptor = {
    .name = "isal",
    .hooks = &kIsalHooks,
    .summary = "ISA-L's igzip, raw deflate: 0 fastest, 3 smallest",
    .reset = ResetRule::kRestore,
    .reset_work = ResetWork::kInsideCoding,  // isal_deflate_reset / isal_inflate_reset in every record step
    .levels = {.min = kLowest, .max = kHighest, .usual = 1, .meaning = kMeaning},
    .library = {.name = "isa-l", .version = isal_version, .source = VersionSource::kCompiledAgainst},
    .memory_note = "its deflate stream (80 KiB) lies at one fixed address outside codec memory, where levels 1 and 2 "
                   "code the same bytes in every run",
    .sweep_levels = {.values = {1}, .count = 1},
};
