// PPMd close to its memory limit. A fresh model needs hundreds of KiB of
// input before it runs out of memory and prunes (restore_model,
// prune_context), far more than a fuzz input; so each check starts from a
// model primed with generated data to just short of its first pruning, and
// the fuzzer's few KiB push it over. The primed models are made once per
// process and kept as byte copies of the stage, restored before every run
// at the same address (as "memcpy init" restores a state).
#include <cstring>
#include <vector>

#include "base/aligned_alloc.h"
#include "fuzz_util.h"
#include "harness.h"
#include "ppmd/coding.h"
#include "ppmd/driver.h"
#include "ppmd/model.h"
#include "ppmd/range_coder.h"

namespace {

using fuzz_util::fail;
using fuzz_util::GuardedBuffer;

// Orders on either side of the rules that depend on the order (one-state
// contexts above order 8 go when they lose their successor), and how many
// bytes short of its first pruning each model is left.
struct PrimedModel {
    int32_t max_order;
    uint32_t short_by;
};
constexpr PrimedModel kPrimedModels[kPpmdPrimedModels] = {
    {2, 2048}, {4, 1024}, {6, 2048}, {9, 1024}, {12, 512}, {24, 256}, {64, 128}, {255, 32},
};

constexpr uint32_t kPrimerLimit = 4u << 20;  // priming gives up here (no pruning found)
constexpr uint32_t kDecodeRoom = 16384;      // output of a coded-stream run

// A generated primer: stretches of words, of repeats of earlier stretches
// (long contexts), of digits and of noise, so that the model grows at every
// order. One draw per statement, so that every compiler makes the same bytes.
struct Primer {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    std::vector<uint8_t> made;
    uint32_t left = 0;  // bytes left in the current stretch
    uint32_t kind = 0;
    uint32_t from = 0;  // a repeat's source, or the place in the current word
    uint32_t word = 0;

    uint32_t next()
    {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return static_cast<uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32);
    }
    uint8_t pick()
    {
        static const char* const kWords[] = {"the ", "model ", "of ", "block ", "memory ", "and ", "prune ",
                                             "context ", "a ", "order ", "symbol ", "range ", "is ", "to ",
                                             "escape ", "text ", "\n", ", ", ". ", "state "};
        if (left == 0) {
            const uint32_t r = next();
            kind = made.size() < 4096 ? 0 : r % 5;
            left = 64 + (r >> 8) % 1024;
            from = 0;
            word = 0;
            if (kind == 2) {
                const uint32_t span = made.size() < 65536 ? static_cast<uint32_t>(made.size()) : 65536;
                from = static_cast<uint32_t>(made.size()) - 1 - next() % span;
            }
        }
        left -= 1;
        switch (kind) {
        case 0:
        case 1: {
            const char* w = kWords[word];
            if (w[from] == 0) {
                word = next() % 20;
                from = 0;
                w = kWords[word];
            }
            return static_cast<uint8_t>(w[from++]);
        }
        case 2:
            return made[from++];
        case 3:
            return static_cast<uint8_t>('0' + next() % 10);
        default:
            return static_cast<uint8_t>(next());
        }
    }
    uint8_t byte()
    {
        const uint8_t b = pick();
        made.push_back(b);
        return b;
    }
};

uint8_t* g_stage_memory = nullptr;  // the one stage every run uses
std::vector<uint8_t> g_primed[kPpmdPrimedModels];  // restore images, made on first use
uint32_t g_primed_text[kPpmdPrimedModels];        // text area in use when primed
uint64_t g_prunes = 0;

PpmStage* stage()
{
    if (g_stage_memory == nullptr) {
        g_stage_memory = alloc_aligned(sizeof(PpmStage));
        if (g_stage_memory == nullptr)
            std::abort();
    }
    return reinterpret_cast<PpmStage*>(g_stage_memory);
}

uint32_t text_in_use(const PpmStage* st) { return static_cast<uint32_t>(st->text_top - st->heap_base); }

// Codes `count` primer bytes into a fresh model, directly (no coroutine:
// the output window never fills); returns how many it coded before the
// first pruning, when that came first.
uint32_t prime(PpmStage* st, int32_t max_order, uint32_t count, std::vector<uint8_t>& scratch)
{
    construct_stage(st, max_order, ppm_encoder_body);
    coder_reset(st);
    window_set(coder_out(st), scratch.data(), scratch.size());
    Primer primer;
    uint32_t before = text_in_use(st);
    for (uint32_t i = 0; i < count; ++i) {
        // The coded primer is of no use: the window starts again long before it fills.
        if (window_fill(coder_out(st)) > scratch.size() / 2)
            window_set(coder_out(st), scratch.data(), scratch.size());
        encode_symbol(st, primer.byte());
        const uint32_t now = text_in_use(st);
        // The text area shrinks only when pruning empties it.
        if (now + 16 < before)
            return i;
        before = now;
    }
    return count;
}

void make_primed(uint32_t k)
{
    PpmStage* st = stage();
    std::vector<uint8_t> scratch(1 << 16);
    const PrimedModel& m = kPrimedModels[k];
    const uint32_t first_prune = prime(st, m.max_order, kPrimerLimit, scratch);
    const uint32_t count = first_prune > m.short_by ? first_prune - m.short_by : 0;
    prime(st, m.max_order, count, scratch);
    g_primed_text[k] = text_in_use(st);
    const size_t n = static_cast<size_t>(st->extent) + 8;
    g_primed[k].assign(g_stage_memory, g_stage_memory + n);
}

// The stage as primed, with a fresh coroutine start for body.
PpmStage* restore(uint32_t k, CoroBody body)
{
    if (g_primed[k].empty())
        make_primed(k);
    std::memcpy(g_stage_memory, g_primed[k].data(), g_primed[k].size());
    PpmStage* st = stage();
    st->co.state = 0;
    st->co.input_complete = 0;
    st->co.body = body;
    return st;
}

void count_prune(uint32_t k, const PpmStage* st)
{
    if (text_in_use(st) + 16 < g_primed_text[k])
        ++g_prunes;
}

}  // namespace

const char* fuzz_ppmd_prune(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > 1u << 20)
        return nullptr;
    const uint32_t k = data[0] % kPpmdPrimedModels;
    const bool as_stream = (data[0] & 0x80) != 0;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    GuardedBuffer in(n);
    if (n != 0)
        std::memcpy(in.p, data + 1, n);

    if (as_stream) {
        // Bytes no encoder wrote, as a coded stream: the decoder stays in its
        // room and stops at the end mark or when the room is full.
        PpmStage* st = restore(k, ppm_decoder_body);
        GuardedBuffer out(kDecodeRoom);
        uint32_t produced = 0;
        const uint32_t code = coro_run_block(&st->co, in.p, n, out.p, kDecodeRoom, &produced);
        count_prune(k, st);
        if (!out.guard_intact() || !in.guard_intact())
            return fail("order %d: the decoder wrote outside its windows", kPrimedModels[k].max_order);
        if ((code != 0 && code != 2) || produced > kDecodeRoom || (code == 2 && produced != kDecodeRoom))
            return fail("order %d: the decoder stopped with code %u after %u bytes", kPrimedModels[k].max_order,
                        code, produced);
        return nullptr;
    }

    const uint32_t room = 2 * n + 64;
    GuardedBuffer coded(room);
    PpmStage* st = restore(k, ppm_encoder_body);
    uint32_t length = 0;
    const uint32_t code = coro_run_block(&st->co, in.p, n, coded.p, room, &length);
    count_prune(k, st);
    if (!coded.guard_intact() || !in.guard_intact())
        return fail("order %d: the encoder wrote outside its windows", kPrimedModels[k].max_order);
    if (code == 2)
        return nullptr;  // no shorter than the block: the frame would store it
    if (code != 0)
        return fail("order %d: the encoder stopped with code %u", kPrimedModels[k].max_order, code);

    // Room for one byte more than the block: the decoder must stop at the end mark.
    st = restore(k, ppm_decoder_body);
    GuardedBuffer out(n + 1);
    uint32_t produced = 0;
    const uint32_t dcode = coro_run_block(&st->co, coded.p, length, out.p, n + 1, &produced);
    if (!out.guard_intact())
        return fail("order %d: the decoder wrote past its room", kPrimedModels[k].max_order);
    if (dcode != 0 || produced != n)
        return fail("order %d: %u bytes came back for %u (code %u)", kPrimedModels[k].max_order, produced, n,
                    dcode);
    for (uint32_t i = 0; i < n; ++i)
        if (out.p[i] != in.p[i])
            return fail("order %d: byte %u came back as %02X, not %02X", kPrimedModels[k].max_order, i, out.p[i],
                        in.p[i]);
    return nullptr;
}

uint64_t fuzz_ppmd_prunes() { return g_prunes; }
