/*
 * Runs codecs, the date stage and the whole frame on arbitrary bytes and reports misbehaviour as a
 * message, or null. The codec checks derive a run from two bytes, borrow one shared memory block
 * and drive it through a Phase, which builds and snapshots the state, then resets it before each
 * block; decode_body judges each decode. The date checks resume a coroutine over small output
 * windows. The frame check passes probe hooks that share two globals with it. Unusable input also
 * gives null. Static memory, one message buffer and the swapped stderr and working directory mean
 * that checks must run one at a time.
 */
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "driver/state_arena.h"
#include "fuzz_util.h"
#include "zstd_codecs/date_coder.h"

namespace {

using fuzz_util::GuardedBuffer;
using fuzz_util::fail;

constexpr uint8_t kStateFill = 0xBE;

// Codec memory, kept between inputs: the working state and its snapshot.
uint8_t* codec_memory(uint64_t state_size)
{
    static uint8_t* memory = nullptr;
    static uint64_t capacity = 0;
    // The block holds two areas of snapshot_distance bytes: the live state first, its snapshot in
    // the second.
    const uint64_t need = 2 * snapshot_distance(state_size);
    if (need > capacity) {
        // Growing drops the old contents, and pointers from earlier calls die with them. That is
        // fine because Phase::begin fills the state afresh for every input.
        free_aligned(memory);
        memory = alloc_aligned(need);
        if (memory == nullptr)
            std::abort();
        capacity = need;
    }
    return memory;
}

// The frame's per-block reset of one phase: build once and snapshot, then
// rebuild or restore before each block.
struct Phase {
    uint8_t* state;
    uint64_t state_size;
    // Bytes that reset copies back from the snapshot; begin sets it, so the initial value given by
    // the callers does not matter.
    uint64_t restore_length;
    bool (*build)(uint8_t*, const CodecRun&);
    // Non-zero builds the state again before each block; zero restores it from the snapshot.
    uint32_t rebuild;

    bool begin(const CodecHooks& hooks, const CodecRun& run)
    {
        // Whatever a build leaves unset holds the same junk for every input,
        // so a codec that reads it fails the same way each time.
        std::memset(state, kStateFill, static_cast<size_t>(state_size));
        // A refused build is not a fault by itself: callers skip the input, except for a decoder
        // refused after its encoder was accepted.
        if (!build(state, run))
            return false;
        // The snapshot must be taken before any block is coded, since every restore returns to
        // exactly this state.
        state_snapshot(state, state_size);
        // The length is read from the snapshot, not from the live state, which later blocks will
        // change.
        restore_length = hooks.restore_length(state + snapshot_distance(state_size));
        // Keeps a restore inside the state even if the hook asks for more.
        if (restore_length > state_size)
            restore_length = state_size;
        return true;
    }
    // Needs a successful begin first, for the snapshot and the restore length.
    void reset(const CodecRun& run) const
    {
        if (rebuild) {
            CodecRun again = run;
            // Tells the build that it follows an earlier one with the same parameters; a copy
            // carries the flag, so the caller's run stays as it was.
            again.repeat_build = true;
            build(state, again);
        } else
            state_restore(state, state_size, restore_length);
    }
};

// Decodes one record body the way the frame does; returns the bytes
// produced into out (kCopyPayload handled), or a failure.
const char* decode_body(const CodecHooks& hooks, uint8_t* state, const CodecRun& run,
                        const uint8_t* body_src, uint32_t len, GuardedBuffer& out, uint32_t* produced)
{
    // The body gets its own buffer of exactly len bytes, so under AddressSanitizer even a read
    // past its end is caught, which the guard comparison alone could not show.
    GuardedBuffer body(len);
    if (len != 0)
        std::memcpy(body.p, body_src, len);
    const uint32_t room = static_cast<uint32_t>(out.n);
    uint32_t got = hooks.decode(state, run, body.p, len, out.p, room);
    // Both guards are checked before the returned length is looked at, so an overrun is reported
    // even when the decoder also returns a bad length.
    if (!out.guard_intact())
        return fail("decode wrote past its %u bytes of room", room);
    if (!body.guard_intact())
        return fail("decode wrote past the end of its %u-byte body", len);
    // kCopyPayload is a request and not a length, so it has to be handled before the comparison
    // with room.
    if (got == kCopyPayload) {
        if (hooks.form != BodyForm::kMethodByte)
            return fail("a bare-stream decoder asked for a copy");
        // The frame ends its pass at a copy that does not fit; nothing is
        // restored from such a record.
        got = 0;
        // Skips the method byte: a 5-byte body yields 4 bytes if room is at least 4, else none.
        // Callers pass at least one byte in the method form, so len - 1 does not wrap.
        if (len - 1 <= room) {
            std::memcpy(out.p, body.p + 1, len - 1);
            got = len - 1;
        }
    } else if (got > room) {
        return fail("decode reported %u bytes for %u of room", got, room);
    }
    *produced = got;
    return nullptr;
}

}  // namespace

// Reads data[0] and data[1] unchecked; callers test for kFuzzParamBytes first.
CodecRun fuzz_run_params(const FuzzCodec& codec, const uint8_t* data)
{
    const uint32_t b = data[0];
    // For example, 10 gives 1 << 3, or 8 KiB, and 200 gives 1 + 8, or 9 KiB. The size is never
    // zero, so the block loops advance.
    const uint32_t kib = b < 128 ? 1u << (b % 7) : 1 + (b & 63);
    // The count of levels, both ends included. With a range of 0 to 24 the span is 25, and a byte
    // of 30 chooses level 5. It must not be zero, as it divides below.
    const uint32_t span = static_cast<uint32_t>(codec.fuzz.hi - codec.fuzz.lo) + 1;
    return CodecRun{kib * 1024, codec.fuzz.lo + static_cast<int32_t>(data[1] % span)};
}

const char* fuzz_decode_record(const FuzzCodec& codec, const uint8_t* data, size_t size)
{
    const CodecHooks& hooks = *codec.hooks;
    const bool method_form = hooks.form == BodyForm::kMethodByte;
    // A method-form record has at least its method byte, while a bare stream may be empty.
    if (size < kFuzzParamBytes + (method_form ? 1 : 0))
        return nullptr;
    const CodecRun run = fuzz_run_params(codec, data);
    // Settings that the descriptor or the codec turns down are skipped before any state is sized
    // or built.
    if (!descriptor_takes(codec, run.block_size, run.level) ||
        (hooks.refuse != nullptr && hooks.refuse(run) != nullptr))
        return nullptr;
    const uint8_t* body = data + kFuzzParamBytes;
    const uint64_t len64 = size - kFuzzParamBytes;
    if (len64 > 2 * uint64_t{run.block_size})  // more than a record can hold
        return nullptr;
    // Cannot truncate: the test above limits the length to two blocks, at most 128 KiB.
    const uint32_t len = static_cast<uint32_t>(len64);

    const uint64_t state_size = hooks.state_size(run);
    uint8_t* state = codec_memory(state_size);
    Phase phase{state, state_size, 0, hooks.build_decoder, descriptor_rebuild_each_block(codec, run.level)};
    if (!phase.begin(hooks, run))
        return nullptr;

    GuardedBuffer first(run.block_size), second(run.block_size);
    uint32_t n1 = 0, n2 = 0;
    // Reset even before the first decode, so both start from a reset state and neither from the
    // fresh build.
    phase.reset(run);
    if (const char* why = decode_body(hooks, state, run, body, len, first, &n1))
        return why;
    phase.reset(run);
    if (const char* why = decode_body(hooks, state, run, body, len, second, &n2))
        return why;
    // The lengths are compared first, so memcmp covers bytes that both decodes reported;
    // decode_body has already held n1 to the block size.
    if (n1 != n2 || std::memcmp(first.p, second.p, n1) != 0)
        return fail("two decodes of one record after a reset differ (%u and %u bytes)", n1, n2);
    return nullptr;
}

const char* fuzz_round_trip(const FuzzCodec& codec, const uint8_t* data, size_t size)
{
    const CodecHooks& hooks = *codec.hooks;
    if (size < kFuzzParamBytes)
        return nullptr;
    // Positions and counts below are 32-bit, so longer inputs are skipped.
    if (size - kFuzzParamBytes >= uint64_t{1} << 32)
        return nullptr;
    const uint8_t* x = data + kFuzzParamBytes;
    const uint32_t count = static_cast<uint32_t>(size - kFuzzParamBytes);
    CodecRun run = fuzz_run_params(codec, data);
    run.input_length = count;  // as the frame tells it
    if (!descriptor_takes(codec, run.block_size, run.level) ||
        (hooks.refuse != nullptr && hooks.refuse(run) != nullptr))
        return nullptr;
    const bool method_form = hooks.form == BodyForm::kMethodByte;
    // Twice the block size, the same limit that fuzz_decode_record puts on a record body.
    const uint32_t room = 2 * run.block_size;

    const uint64_t state_size = hooks.state_size(run);
    uint8_t* state = codec_memory(state_size);
    const uint32_t rebuild = descriptor_rebuild_each_block(codec, run.level);

    // The encoder and the decoder use the same memory one after the other, so all blocks are coded
    // and their records kept before decoding starts.
    Phase enc{state, state_size, 0, hooks.build_encoder, rebuild};
    if (!enc.begin(hooks, run))
        return nullptr;
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t pos = 0; pos < count; pos += run.block_size) {
        // The last block may be short: 2500 bytes in 1024-byte blocks give 1024, 1024 and 452. An
        // empty input gives no blocks.
        const uint32_t n = count - pos < run.block_size ? count - pos : run.block_size;
        GuardedBuffer src(n);
        std::memcpy(src.p, x + pos, n);
        GuardedBuffer body(room);
        enc.reset(run);
        uint32_t length = hooks.encode(state, run, src.p, n, body.p, room);
        if (!body.guard_intact())
            return fail("block at %u: encode wrote past its %u bytes of room", pos, room);
        if (!src.guard_intact())
            return fail("block at %u: encode wrote past its input", pos);
        if (length > room)
            return fail("block at %u: encode reported %u bytes for %u of room", pos, length, room);
        // In the method form a length of zero means "store this block", so the record is made here
        // as the method byte and the raw bytes. It fits, because n + 1 is at most block_size + 1.
        // In the bare form zero stays an empty record.
        if (method_form && length == 0) {
            body.p[0] = kMethodStored;
            std::memcpy(body.p + 1, src.p, n);
            length = n + 1;
        }
        // Also covers an encoder that writes a stored record itself. Decoding takes the size of a
        // stored block from the record length, so any other length would change the block.
        if (method_form && body.p[0] == kMethodStored && length != n + 1)
            return fail("block at %u: a stored record of %u bytes for %u input bytes", pos, length, n);
        // Copied out because the guarded body buffer is freed at the end of each turn.
        records.emplace_back(body.p, body.p + length);
    }

    // begin overwrites the whole state with the fill byte first, so the decoder cannot lean on
    // anything the encoder left behind.
    Phase dec{state, state_size, 0, hooks.build_decoder, rebuild};
    if (!dec.begin(hooks, run))
        return fail("the decoder could not be set up after the encoder was");
    uint32_t pos = 0;
    for (const std::vector<uint8_t>& r : records) {
        const uint32_t n = count - pos < run.block_size ? count - pos : run.block_size;
        // The frame's room is the block size, or less at the end of its
        // restored buffer, down to exactly the last block.
        const bool exact = pos + n == count && (count & 1) != 0;
        // With 1024-byte blocks, 2049 input bytes leave one last byte and a room of 1; 2050 leave
        // two bytes but a room of 1024. Both kinds of room get tried.
        GuardedBuffer out(exact ? n : run.block_size);
        uint32_t produced = 0;
        dec.reset(run);
        if (const char* why = decode_body(hooks, state, run, r.data(), static_cast<uint32_t>(r.size()), out,
                                          &produced))
            return why;
        // The length is checked before the bytes, since the loop below reads n bytes of out
        // whatever was produced.
        if (produced != n)
            return fail("block at %u (block size %u, level %d): %u bytes came back for %u", pos,
                        run.block_size, run.level, produced, n);
        for (uint32_t i = 0; i < n; ++i)
            if (out.p[i] != x[pos + i])
                return fail("block at %u (block size %u, level %d): byte %u came back as %02X, not %02X", pos,
                            run.block_size, run.level, i, out.p[i], x[pos + i]);
        pos += n;
    }
    return nullptr;
}

// ---- the date preprocessor ------------------------------------------------

namespace {

uint32_t window_size(uint8_t b)
{
    // 0 gives 1, 127 gives 128, 128 gives 512 and 255 gives 65536. A window is never empty, which
    // run_date_stage needs to make progress.
    return b < 128 ? uint32_t{b} + 1 : (uint32_t{b} - 127) * 512;
}

DateCoder* date_coder()
{
    // Allocated once and used by every stage run; coro_init starts it again each time, so one run
    // must end before the next begins.
    static DateCoder* dc = reinterpret_cast<DateCoder*>(alloc_aligned(sizeof(DateCoder)));
    if (dc == nullptr)
        std::abort();
    return dc;
}

// Runs body over in[0..n) with output windows of `window` bytes, draining
// each full window into out and resuming. Fails when a window overflows or
// the output passes `limit` bytes.
const char* run_date_stage(CoroBody body, const uint8_t* in, size_t n, uint32_t window, size_t limit,
                           std::vector<uint8_t>* out, uint32_t* last_code)
{
    DateCoder* dc = date_coder();
    coro_init(&dc->co, body);
    GuardedBuffer src(n);
    if (n != 0)
        std::memcpy(src.p, in, n);
    GuardedBuffer room(window);
    window_set(&dc->co.window[0], src.p, n);
    // The whole input is in window 0 from the start, so the stage has no reason to wait for more,
    // and only code 0 (finished) or 2 (output full) is accepted below.
    dc->co.input_complete = 1;
    out->clear();
    for (;;) {
        // The same room is offered again from its start on each turn, so its bytes must have been
        // appended to out before the loop comes round.
        window_set(&dc->co.window[1], room.p, window);
        const uint32_t code = coro_run(&dc->co);
        *last_code = code;
        if (!room.guard_intact())
            return fail("the stage wrote past its %u-byte output window", window);
        const uint32_t filled = window_fill(&dc->co.window[1]);
        // Checked before the insert, which would otherwise read past the room.
        if (filled > window)
            return fail("the stage reports %u bytes in a %u-byte window", filled, window);
        if (code != 0 && code != 2)
            return fail("the stage suspended with code %u", code);
        out->insert(out->end(), room.p, room.p + filled);
        // This also ends the loop: each resumed turn has added a full window of at least one byte,
        // so a stage that never finishes runs into the limit.
        if (out->size() > limit)
            return fail("%zu bytes out of %zu in, more than %zu", out->size(), n, limit);
        if (code == 0)
            return nullptr;
        if (filled != window)
            return fail("the stage suspended with code 2 before its window was full (%u of %u)", filled,
                        window);
    }
}

}  // namespace

const char* fuzz_date_decode(const uint8_t* data, size_t size)
{
    if (size < 1)
        return nullptr;
    const uint32_t window = window_size(data[0]);
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    // Every input byte gives at most 10/3 output bytes (a date token).
    const size_t limit = n / 3 * 10 + 10;
    std::vector<uint8_t> small, whole;
    uint32_t code = 0;
    if (const char* why = run_date_stage(date_decode, in, n, window, limit, &small, &code))
        return why;
    // The window is as large as the limit, so output within the limit needs no drain midway. A
    // difference from the first run therefore comes from suspending and resuming.
    if (const char* why = run_date_stage(date_decode, in, n, static_cast<uint32_t>(limit), limit, &whole, &code))
        return why;
    if (small != whole)
        return fail("%u-byte windows gave %zu bytes, one window %zu bytes", window, small.size(), whole.size());
    return nullptr;
}

const char* fuzz_date_round_trip(const uint8_t* data, size_t size)
{
    // Longer blocks than kDateBlockMax are skipped, not reported.
    if (size < 2 || size - 2 > kDateBlockMax)
        return nullptr;
    const uint8_t* x = data + 2;
    const size_t n = size - 2;
    std::vector<uint8_t> coded, back;
    uint32_t code = 0;
    if (const char* why = run_date_stage(date_encode, x, n, window_size(data[0]), 2 * n + 1, &coded, &code))
        return why;
    // Even an empty block must produce something. For n = 0 the limit above is 1, so exactly one
    // byte passes.
    if (coded.empty())
        return fail("no escape byte in the transformed block");
    // The output limit is n itself, so extra bytes fail inside the run and the size test below is
    // left to find missing ones.
    if (const char* why = run_date_stage(date_decode, coded.data(), coded.size(), window_size(data[1]), n, &back,
                                         &code))
        return why;
    if (back.size() != n)
        return fail("%zu bytes came back for %zu", back.size(), n);
    for (size_t i = 0; i < n; ++i)
        if (back[i] != x[i])
            return fail("byte %zu came back as %02X, not %02X", i, back[i], x[i]);
    return nullptr;
}

// ---- run_frame over arbitrary records -------------------------------------

namespace {

struct ProbeState {
    // Bytes a reset has to restore; probe_restore reads it from the snapshot, and the probe always
    // asks for its whole state.
    uint32_t extent;
    uint32_t builds;
};

struct Probe {
    // The hooks receive no context argument, so what they need for a run is kept in globals that
    // fuzz_frame_records sets before calling run_frame.
    const BufferSet* buffers;
    const uint8_t* replacement;
    size_t replacement_size;
    uint64_t csize;     // end of the records the frame wrote
    bool pending;       // the records are still to be replaced
    const char* fault;  // first fault seen inside a hook
};
Probe g_probe;
BufferSet g_buffers;

uint64_t probe_size(const CodecRun&) { return sizeof(ProbeState); }
uint64_t probe_restore(const uint8_t* snap) { return reinterpret_cast<const ProbeState*>(snap)->extent; }

bool probe_build_encoder(uint8_t* s, const CodecRun&)
{
    auto* p = reinterpret_cast<ProbeState*>(s);
    p->extent = sizeof(ProbeState);
    ++p->builds;
    return true;
}

// Once the compression passes are over, the records become fuzzer bytes.
bool probe_build_decoder(uint8_t* s, const CodecRun& run)
{
    // The decoder may be built again for later blocks or passes, so the flag makes the overwrite
    // happen once per run.
    if (g_probe.pending) {
        g_probe.pending = false;
        uint8_t* c = g_buffers.compressed;
        // Only bytes inside the written records are replaced. With 300 record bytes and 40
        // replacement bytes, the first 40 change and the other 260 stay as encoded.
        const uint64_t n = g_probe.replacement_size < g_probe.csize ? g_probe.replacement_size : g_probe.csize;
        std::memcpy(c, g_probe.replacement, static_cast<size_t>(n));
    }
    return probe_build_encoder(s, run);
}

// Keeps a varying share of each block: method 1 and the bytes, or in the
// bare form the bytes alone; a zero first byte asks to be stored.
uint32_t probe_encode(uint8_t*, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room,
                      bool method_form)
{
    const BufferSet& b = g_buffers;
    if (body < b.compressed || body + room > b.compressed + b.compressed_capacity)
        g_probe.fault = "encode was given room outside the compressed buffer";
    const uint32_t head = method_form ? 1 : 0;
    // Between 1 and n bytes are kept: n = 100 and a first byte of 205 keep 6. The test for n == 0
    // also avoids a division by zero.
    const uint32_t keep = n == 0 ? 0 : 1 + src[0] % n;
    uint32_t length = keep + head;
    // A method body that does not fit is stored, while a bare one, which cannot ask for that, is
    // cut to the room.
    if (method_form && (length > room || (n > 0 && src[0] == 0))) {
        length = 0;  // stored by the frame
    } else {
        if (length > room)
            length = room;
        if (method_form)
            body[0] = 1;
        std::memcpy(body + head, src, length - head);
    }
    // A stored block takes n + 1 bytes although this hook returns 0, so csize has to count what
    // the frame will write.
    const uint32_t body_length = length == 0 && method_form ? n + 1 : length;
    const uint64_t end = static_cast<uint64_t>(body - b.compressed) + body_length;
    // Keeps the furthest end over all blocks and passes; probe_decode and the report checks use it
    // as the end of valid data.
    if (end > g_probe.csize)
        g_probe.csize = end;
    return length;
}

uint32_t probe_encode_method(uint8_t* s, const CodecRun& r, const uint8_t* src, uint32_t n, uint8_t* body,
                             uint32_t room)
{
    return probe_encode(s, r, src, n, body, room, true);
}
uint32_t probe_encode_bare(uint8_t* s, const CodecRun& r, const uint8_t* src, uint32_t n, uint8_t* body,
                           uint32_t room)
{
    return probe_encode(s, r, src, n, body, room, false);
}

// Decodes by the body's first byte: copy it back, ask for a copy, fill the
// whole room, or claim more than the room (a broken decoder).
uint32_t probe_decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const BufferSet& b = g_buffers;
    if (body < b.compressed || body + len > b.compressed + g_probe.csize)
        g_probe.fault = "a record body reaches outside the compressed data";
    if (out < b.restored || out + room > b.restored + b.restored_capacity)
        g_probe.fault = "decode was given room outside the restored buffer";
    // An empty body has no first byte to choose a case by.
    if (len == 0)
        return 0;
    // In the method form this is the method byte, so the replaced records steer the choice.
    switch (body[0] % 4) {
    case 0:
        return kCopyPayload;
    case 1: {
        const uint32_t n = len < room ? len : room;
        std::memcpy(out, body, n);
        return n;
    }
    case 2:
        std::memset(out, body[0], room);
        return room;
    default:
        // Writes nothing and claims too much: a room of 1000 and a second byte of 5 give 1006.
        return room + 1 + (len > 1 ? body[1] : 0);
    }
}

// The two tables differ only in the form and the encode hook, so both record layouts meet the same
// decoder behaviour.
const CodecHooks kProbeMethodHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = probe_size,
    .build_encoder = probe_build_encoder,
    .build_decoder = probe_build_decoder,
    .restore_length = probe_restore,
    .encode = probe_encode_method,
    .decode = probe_decode,
};
const CodecHooks kProbeBareHooks = {
    .form = BodyForm::kBareStream,
    .state_size = probe_size,
    .build_encoder = probe_build_encoder,
    .build_decoder = probe_build_decoder,
    .restore_length = probe_restore,
    .encode = probe_encode_bare,
    .decode = probe_decode,
};

}  // namespace

namespace {
// Stays -1 until fuzz_frame_setup has run; fuzz_frame_records aborts on a negative value.
int g_scratch_fd = -1;
// A writable array, because mkdtemp replaces the X's in place; remove_scratch_dir then reads the
// real name from it.
char g_scratch_dir[] = "/tmp/blocktally-fuzz-XXXXXX";

void remove_scratch_dir()
{
    // The log goes first, as rmdir removes only an empty directory.
    unlink((std::string(g_scratch_dir) + "/log.txt").c_str());
    rmdir(g_scratch_dir);
}
}  // namespace

void fuzz_frame_setup()
{
    // A second call would abort, since the template no longer ends in the X's that mkdtemp
    // requires.
    const char* dir = mkdtemp(g_scratch_dir);
    if (dir == nullptr)
        std::abort();
    // A regular file (the frame appends to nothing else), emptied after
    // every run.
    const std::string log = std::string(dir) + "/log.txt";
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0)
        std::abort();
    close(log_fd);
    std::atexit(remove_scratch_dir);
    // An open descriptor lets each run enter the directory with fchdir.
    g_scratch_fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (g_scratch_fd < 0)
        std::abort();
}

const char* fuzz_frame_records(const uint8_t* data, size_t size)
{
    if (size < 5)
        return nullptr;
    const uint8_t flags = data[0];
    // Little-endian: the bytes 00 and 04 give 1024.
    uint32_t block_size = uint32_t{data[1]} | uint32_t{data[2]} << 8;
    if (block_size == 0)
        block_size = 65536;
    size_t file_len = uint32_t{data[3]} | uint32_t{data[4]} << 8;
    // A length beyond the input is cut to what is there, which leaves no replacement bytes, so the
    // records then stay as encoded.
    if (file_len > size - 5)
        file_len = size - 5;
    const uint8_t* file = data + 5;

    g_probe = Probe{&g_buffers, file + file_len, size - 5 - file_len, 0, true, nullptr};
    // Clears the pointers freed at the end of the previous run.
    g_buffers = BufferSet{};
    const CodecHooks& hooks = flags & 1 ? kProbeBareHooks : kProbeMethodHooks;

    // fmemopen wants a writable buffer even to read.
    std::vector<uint8_t> copy(file, file + file_len);
    // Gives an empty file a real buffer address too; the added byte is not counted in the stream's
    // length.
    copy.push_back(0);
    FILE* input = fmemopen(copy.data(), file_len, "rb");
    if (input == nullptr)
        std::abort();
    char* report = nullptr;
    size_t report_size = 0;
    FILE* captured = open_memstream(&report, &report_size);
    FILE* const saved_stderr = stderr;
    // The frame's report goes to stderr, so the stream is swapped to capture the text for parsing
    // below.
    stderr = captured;
    // The frame appends to "log.txt" in the working directory.
    const int cwd = open(".", O_RDONLY | O_DIRECTORY);
    if (g_scratch_fd < 0 || cwd < 0 || fchdir(g_scratch_fd) != 0)
        std::abort();
    // For example, flags of 6 mean two attempts and a rebuild before each block, in the method
    // form.
    const FrameJob job{"probe", block_size, flags & 4 ? 2u : 1u, 1, (flags >> 1) & 1u};
    const int rc = run_frame(g_buffers, input, job, hooks, FrameOptions{});
    // The name is relative, so the log must be emptied before the working directory is switched
    // back.
    if (truncate("log.txt", 0) != 0 || fchdir(cwd) != 0)
        std::abort();
    close(cwd);
    stderr = saved_stderr;
    // report and report_size are final only once the stream is closed, and stderr must no longer
    // point to it by then.
    std::fclose(captured);
    const std::string err(report, report_size);
    std::free(report);

    // A fault seen by a hook takes precedence; each check below runs only while why is still null,
    // so the earliest finding is the one returned.
    const char* why = g_probe.fault;
    // A run whose round trip broke is refused with a line of its own.
    if (why == nullptr && rc != kRunComplete && std::strstr(err.c_str(), "round trip failed") == nullptr)
        why = fail("run_frame failed: %s", err.c_str());
    double from = -1, to = -1;
    unsigned crc = 0;
    const char* d = std::strstr(err.c_str(), "; decompress ");
    if (why == nullptr && (d == nullptr || std::sscanf(d, "; decompress %lf to %lf", &from, &to) != 2))
        why = fail("no decompress line in: %s", err.c_str());
    // The search starts at the decompress part, so a CRC printed earlier in the report is not
    // taken for the restored one.
    const char* cp = d ? std::strstr(d, "crc32=") : nullptr;
    if (why == nullptr && (cp == nullptr || std::sscanf(cp, "crc32=%X", &crc) != 1))
        why = fail("no restored CRC-32 in: %s", err.c_str());
    if (why == nullptr && from > static_cast<double>(g_probe.csize))
        why = fail("the decompress line consumed %.0f of %llu compressed bytes", from,
                   static_cast<unsigned long long>(g_probe.csize));
    if (why == nullptr && to > static_cast<double>(g_buffers.restored_capacity))
        why = fail("the decompress line restored %.0f bytes into %llu", to,
                   static_cast<unsigned long long>(g_buffers.restored_capacity));
    // to has just been held to the restored capacity, which keeps this read inside the buffer. The
    // all-ones start and the final inversion are the usual CRC-32 convention.
    if (why == nullptr && crc != ~crc32_update(0xFFFFFFFFu, g_buffers.restored, static_cast<uint32_t>(to)))
        why = fail("the restored CRC-32 is not that of the restored bytes");

    // With an input buffer present, the stream counts as already closed by the frame, and closing
    // it again would be an error.
    if (g_buffers.input == nullptr)
        std::fclose(input);
    // Freed last, because the CRC check still reads the restored bytes.
    free_aligned(g_buffers.codec_memory);
    free_aligned(g_buffers.input);
    free_aligned(g_buffers.compressed);
    free_aligned(g_buffers.restored);
    return why;
}

const FuzzCodec* fuzz_codec(const char* name)
{
    const Descriptor* d = find_descriptor(kCodecList, name);
    // A range with lo above hi marks a codec without fuzz levels. Leaving it out also keeps the
    // span in fuzz_run_params from being zero.
    return d != nullptr && d->fuzz.lo <= d->fuzz.hi ? d : nullptr;
}

const char* fuzz_check(const char* target, const uint8_t* data, size_t size, bool* known)
{
    static bool frame_ready = false;
    *known = true;
    const std::string t = target;
    if (t == "frame_records") {
        if (!frame_ready)
            fuzz_frame_setup();
        frame_ready = true;
        return fuzz_frame_records(data, size);
    }
    // The fixed names come before the suffix search, which would read this one as the decode
    // target of a codec called "date".
    if (t == "date_decode")
        return fuzz_date_decode(data, size);
    if (t == "date_round_trip")
        return fuzz_date_round_trip(data, size);
    if (t == "ppmd_prune")
        return fuzz_ppmd_prune(data, size);
    if (t == "qlfc_bwt")
        return fuzz_qlfc_bwt(data, size);
    const struct {
        const char* suffix;
        bool round_trip;
    } kinds[] = {{"_decode", false}, {"_round_trip", true}};
    for (const auto& k : kinds) {
        const size_t n = std::strlen(k.suffix);
        // "zstd_round_trip" leaves "zstd" as the codec name. A name that is nothing but the suffix
        // is passed over.
        if (t.size() <= n || t.compare(t.size() - n, n, k.suffix) != 0)
            continue;
        // A matching suffix with an unknown codec falls through, so the target is reported as
        // unknown.
        if (const FuzzCodec* c = fuzz_codec(t.substr(0, t.size() - n).c_str()))
            return k.round_trip ? fuzz_round_trip(*c, data, size) : fuzz_decode_record(*c, data, size);
    }
    *known = false;
    return nullptr;
}
