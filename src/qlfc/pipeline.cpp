#include "qlfc/pipeline.h"

#include <cstring>

#include "driver/state_arena.h"
#include "qlfc/decoder.h"
#include "qlfc/encoder.h"

extern "C" const unsigned char qlfc_context_maps[];
extern "C" const unsigned int qlfc_context_maps_size;

const uint8_t* qlfc_builtin_context_maps() { return qlfc_context_maps; }

// Gives the room R for one transform block, so that short inputs need only small buffers: a length
// of 5000 rounds up to 8192, or to the block size g if that is smaller.
uint32_t transform_block_room(uint32_t block_size, uint64_t input_length)
{
    const uint32_t g = transform_block_size(block_size);
    if (input_length >= g)
        return g;
    // Whole pages, at least one.
    const uint64_t rounded = input_length == 0 ? 4096 : (input_length + 4095) & ~uint64_t{4095};
    return rounded < g ? static_cast<uint32_t>(rounded) : g;
}

uint64_t qlfc_arena_capacity(uint32_t g, uint32_t room)
{
    // This is the exact sum of the compressor's carves: R for the input block, 4R for the work
    // array, and R plus the index bytes for each of chunk and ranks. The decompressor takes 6R +
    // 4. A new or larger carve has to be counted here as well.
    const uint64_t need = 7 * uint64_t{room} + 2 * uint64_t{primary_index_bytes(g)};
    return need > kQlfcArenaMin ? need : kQlfcArenaMin;
}

uint64_t qlfc_state_size(uint32_t block_size, uint64_t input_length)
{
    return kArenaDataOffset + qlfc_arena_capacity(transform_block_size(block_size),
                                                  transform_block_room(block_size, input_length));
}

// Carves size bytes from the arena, front to back, without padding (every
// size is G-sized or G + index bytes, so int32 arrays stay 4-aligned).
static uint8_t* arena_carve(QlfcArena* a, uint64_t size)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(a) + sizeof(QlfcArena) + a->used;
    a->used += size;
    return p;
}

namespace {

void pipeline_encode(Coroutine* p);
void pipeline_decode(Coroutine* p);

// Readies a stage for the next block, with no end-of-input mark or window left from the last one.
// Its buffers and its model are not touched here.
void reset_stage(Coroutine* s)
{
    s->state = 0;
    s->input_complete = 0;
    for (ByteWindow& w : s->window)
        window_clear(&w);
}

void make_empty(ByteWindow* w, uint8_t* at) { w->cur = w->begin = w->end = at; }

// The pipeline body: A feeds B through the link; P's window 0 is A's input,
// P's window 1 B's output. Yields 1 to ask for input, 2 when B's output is
// full, 0 when both stages have finished.
void pipeline_run(Coroutine* p, Coroutine* a, CoroBody a_body, Coroutine* b, CoroBody b_body, uint8_t* link)
{
    // In an input window cur..end is still unread; in an output window begin..cur is written and
    // cur..end is free.
    ByteWindow* p_in = &p->window[0];
    ByteWindow* p_out = &p->window[1];
    ByteWindow* a_in = &a->window[0];
    ByteWindow* a_out = &a->window[1];
    ByteWindow* b_in = &b->window[0];
    ByteWindow* b_out = &b->window[1];

    reset_stage(a);
    reset_stage(b);
    window_set(a_out, link, kLinkSize);
    b_out->cur = b_out->begin = p_out->cur;
    b_out->end = p_out->end;
    b->body = b_body;
    coro_call(b);  // resets its model and stops at its first input request

    uint32_t r, s;
    for (;;) {
        a->body = a_body;
        r = coro_call(a);
        if (r == 1) {
            // Input left in P's window is used before the caller is asked for more. A window still
            // empty after the yield means that the input is over.
            if (p_in->cur >= p_in->end)
                coro_yield(p, 1);
            if (p_in->cur < p_in->end) {
                a_in->cur = a_in->begin = p_in->cur;
                a_in->end = p_in->end;
                // A now holds the whole window, so its next request leads to a yield.
                p_in->cur = p_in->end;
            } else {
                a->input_complete = 1;
                make_empty(a_in, p_in->end);
            }
            continue;
        }
        if (r != 0 && r != 2)
            continue;
        // Takes back the claim made when the window was handed over: P's position becomes the
        // point where A really stopped reading.
        if (r == 0)
            p_in->cur = a_in->cur;
        if (a_out->begin < a_out->cur) {
            b_in->cur = b_in->begin = a_out->begin;
            b_in->end = a_out->cur;
        } else {
            b->input_complete = 1;
            make_empty(b_in, a_out->begin);
        }
        // Runs B until it has used up the link's bytes or has finished. A full output is dealt
        // with in here, without going back to A.
        for (;;) {
            b->body = b_body;
            s = coro_call(b);
            if (s == 2) {
                p_out->cur = p_out->end = b_out->cur;
                coro_yield(p, 2);
                // The caller may have changed the output window during the yield, so B's pointers
                // are taken from it again.
                b_out->cur = b_out->begin = p_out->cur;
                b_out->end = p_out->end;
                continue;
            }
            // A has finished and B has read all it left, so B is told that the input is over and
            // called again to write out what it still holds. Stopping at this request would lose
            // the tail of the block.
            if (s == 1 && r == 0) {
                b->input_complete = 1;
                make_empty(b_in, b_in->end);
                continue;
            }
            break;
        }
        if (s == 0 || r == 0)
            break;
        // B asked for more, so the link's bytes are used up and A may overwrite them.
        window_set(a_out, link, kLinkSize);
    }
    p_out->begin = b_out->begin;
    p_out->cur = p_out->end = b_out->cur;
    coro_yield(p, 0);
}

void pipeline_encode(Coroutine* p)
{
    uint8_t* state = reinterpret_cast<uint8_t*>(p);
    pipeline_run(p, &compress_bwt_stage(state)->co, bwt_forward, &compress_qlfc_stage(state)->co, qlfc_encode,
                 state + kLinkOffset);
}

void pipeline_decode(Coroutine* p)
{
    uint8_t* state = reinterpret_cast<uint8_t*>(p);
    // The coded stream enters the QLFC stage first, and the inverse transform writes the final
    // output.
    pipeline_run(p, &decompress_qlfc_stage(state)->co, qlfc_decode, &decompress_bwt_stage(state)->co,
                 bwt_inverse, state + kLinkOffset);
}

void init_bwt(BwtStage* s, CoroBody body, uint32_t g, uint32_t room, QlfcArena* arena)
{
    coro_init(&s->co, body);
    s->block_limit = g;
    s->block_room = room;
    s->in_block = nullptr;
    // The buffers stay null until the build function carves them; the compressing build leaves
    // out_block null.
    s->out_block = nullptr;
    s->work = nullptr;
    s->arena = arena;
}

// Chunks are cut at R + index bytes: a benchmark block holds a single
// transform block whenever R < G, so its whole stream is one chunk either way.
void init_qlfc(QlfcStage* s, CoroBody body, uint32_t g, uint32_t room, QlfcArena* arena, bool rebuild)
{
    // A first build meets memory that may hold anything; the stage keeps
    // its model fresh from then on (it resets what each block touched).
    if (!rebuild)
        model_reset(&s->model);
    coro_init(&s->co, body);
    // The decoder refuses chunk lengths above its own limit, so both directions have to be built
    // with the same block size and input length.
    s->block_limit = room + primary_index_bytes(g);
    s->chunk = nullptr;
    s->ranks = nullptr;
    s->arena = arena;
    s->context_maps = qlfc_builtin_context_maps();
}

}  // namespace

// The first build of a state must pass rebuild as false, since only then is the model reset whole.
// Later builds may keep the model, because each block starts by resetting the rows that the one
// before it touched.
void qlfc_build_compress(uint8_t* state, uint32_t block_size, uint64_t input_length, bool rebuild)
{
    const uint32_t g = transform_block_size(block_size);
    const uint32_t room = transform_block_room(block_size, input_length);
    QlfcArena* arena = codec_arena(state);
    // Starting again from zero lays a rebuild's buffers over the old ones, at the same addresses
    // for the same sizes.
    arena->used = 0;
    coro_init(reinterpret_cast<Coroutine*>(state + kPipelineOffset), pipeline_encode);
    BwtStage* bwt = compress_bwt_stage(state);
    QlfcStage* q = compress_qlfc_stage(state);
    init_bwt(bwt, bwt_forward, g, room, arena);
    init_qlfc(q, qlfc_encode, g, room, arena, rebuild);
    bwt->in_block = arena_carve(arena, room);
    bwt->work = reinterpret_cast<int32_t*>(arena_carve(arena, 4 * uint64_t{room}));
    // init_qlfc has to run before this, as it sets block_limit.
    q->chunk = arena_carve(arena, q->block_limit);
    // One byte per chunk byte, because in the worst case each byte is a run of its own with its
    // own rank.
    q->ranks = arena_carve(arena, q->block_limit);
}

void qlfc_build_decompress(uint8_t* state, uint32_t block_size, uint64_t input_length, bool rebuild)
{
    const uint32_t g = transform_block_size(block_size);
    const uint32_t room = transform_block_room(block_size, input_length);
    QlfcArena* arena = codec_arena(state);
    arena->used = 0;
    coro_init(reinterpret_cast<Coroutine*>(state + kPipelineOffset), pipeline_decode);
    QlfcStage* q = decompress_qlfc_stage(state);
    BwtStage* bwt = decompress_bwt_stage(state);
    init_qlfc(q, qlfc_decode, g, room, arena, rebuild);
    init_bwt(bwt, bwt_inverse, g, room, arena);
    bwt->in_block = arena_carve(arena, room);
    bwt->out_block = arena_carve(arena, room);
    // The inverse's guard entry work[-1] (see bwt_inverse), then work.
    bwt->work = reinterpret_cast<int32_t*>(arena_carve(arena, 4 + 4 * uint64_t{room})) + 1;
    // The extra 4 bytes in front make room for this entry and leave work[0] onwards its full R
    // entries.
    bwt->work[-1] = 1;
}

// "memcpy init" copies this many bytes from the start of the snapshot: the
// arena's used plus 8. That length is the codec's reset rule, what the
// frame times at even levels, and not an address: it counts from the start
// of the state, not of the arena, so it is a prefix of the whole state
// (the + 8 adds nothing the arena needs). Every build's used (at least
// 7172 bytes compressing and 6148 decompressing, both at 1 KiB blocks)
// makes it cover the pipeline's windows and state, which the next block
// needs; how much of the stages it covers besides only moves the time, as
// each stage resets its model from whatever the copy left (see
// model_reset_touched), so every prefix gives the same records.
uint64_t qlfc_restore_length(const uint8_t* snapshot)
{
    uint64_t used;
    std::memcpy(&used, snapshot + kArenaOffset, sizeof used);
    return used + 8;
}

// The stages and all they carved of the arena (the model among them), which
// the restore length above need not all cover.
static uint64_t qlfc_used_bytes(const uint8_t* state)
{
    uint64_t used;
    std::memcpy(&used, state + kArenaOffset, sizeof used);
    return kArenaDataOffset + used;
}

static uint32_t run_pipeline(uint8_t* state, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room)
{
    // Which way the block goes was settled by the build, which gave this coroutine its body; the
    // compress and decompress calls differ in name only.
    Coroutine* p = reinterpret_cast<Coroutine*>(state + kPipelineOffset);
    uint32_t written;
    coro_run_block(p, src, n, dst, room, &written);
    return written;
}

uint32_t qlfc_compress_block(uint8_t* state, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room)
{
    return run_pipeline(state, src, n, dst, room);
}

uint32_t qlfc_decompress_block(uint8_t* state, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t room)
{
    return run_pipeline(state, src, n, dst, room);
}

namespace {

uint64_t hook_state_size(const CodecRun& run) { return qlfc_state_size(run.block_size, run.input_length); }

bool hook_build_encoder(uint8_t* state, const CodecRun& run)
{
    qlfc_build_compress(state, run.block_size, run.input_length, run.repeat_build);
    return true;
}

bool hook_build_decoder(uint8_t* state, const CodecRun& run)
{
    qlfc_build_decompress(state, run.block_size, run.input_length, run.repeat_build);
    return true;
}

uint32_t hook_encode(uint8_t* state, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body,
                     uint32_t room)
{
    return qlfc_compress_block(state, src, n, body, room);
}

uint32_t hook_decode(uint8_t* state, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out,
                     uint32_t room)
{
    return qlfc_decompress_block(state, body, len, out, room);
}

}  // namespace

const CodecHooks kQlfcHooks = {
    .form = BodyForm::kBareStream,
    .state_size = hook_state_size,
    .build_encoder = hook_build_encoder,
    .build_decoder = hook_build_decoder,
    .restore_length = qlfc_restore_length,
    .encode = hook_encode,
    .decode = hook_decode,
    .used_bytes = qlfc_used_bytes,
};
