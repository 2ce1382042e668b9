// The QLFC encoder and decoder stages: ranks, alphabet, the decisions a run
// takes, round trips of single chunks, and streams no encoder writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "qlfc/decoder.h"
#include "qlfc/encoder.h"
#include "qlfc/pipeline.h"
#include "stage_harness.h"

namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One QLFC stage with its own chunk and ranks buffers, for chunks of up to
// `limit` bytes.
struct QlfcFixture {
    std::unique_ptr<QlfcStage> s = make_stage<QlfcStage>();
    std::vector<uint8_t> chunk, ranks;
    explicit QlfcFixture(uint32_t limit) : chunk(limit), ranks(limit)
    {
        coro_init(&s->co, nullptr);
        s->block_limit = limit;
        s->chunk = chunk.data();
        s->ranks = ranks.data();
        s->context_maps = qlfc_builtin_context_maps();
        model_reset(&s->model);  // as a first build does
    }
    Bytes encode(const Bytes& stream) { return run_stage(&s->co, qlfc_encode, stream).out; }
    StageRun decode(const Bytes& coded, size_t room = 1 << 20, bool stop_when_full = false)
    {
        return run_stage(&s->co, qlfc_decode, coded, room, stop_when_full);
    }
};

struct RanksCase {
    std::string name;
    Bytes chunk;
    std::vector<uint8_t> ranks;  // forward run order
    Bytes alphabet;
};

TEST(QlfcEncoder, BackwardRanks)
{
    const RanksCase cases[] = {
        {"a b c a b", bytes_of("abcab"), {2, 2, 2, 1, 1}, bytes_of("abc")},
        {"one byte", {'x'}, {1}, {'x'}},
        {"0 0: one run of 0", {0, 0}, {1}, {0}},
        {"ends in 0", {7, 0}, {1, 1}, {7, 0}},
        {"two symbols", bytes_of("aabbbab"), {1, 1, 1, 1}, bytes_of("ab")},
    };
    for (const auto& c : cases) {
        const uint32_t n = static_cast<uint32_t>(c.chunk.size());
        std::vector<uint8_t> ranks(n);
        uint8_t symbols[257];
        uint32_t runs = 0;
        const uint32_t count = backward_ranks(c.chunk.data(), n, ranks.data(), symbols, &runs);
        EXPECT_EQ(std::vector<uint8_t>(ranks.end() - runs, ranks.end()), c.ranks) << c.name;
        EXPECT_EQ(Bytes(symbols, symbols + count), c.alphabet) << c.name;
    }

    // All 256 values: every rank within 1..255, the alphabet in order of first appearance.
    const Bytes all = all_byte_values(2);
    std::vector<uint8_t> ranks(all.size());
    uint8_t symbols[257];
    uint32_t runs = 0;
    ASSERT_EQ(backward_ranks(all.data(), static_cast<uint32_t>(all.size()), ranks.data(), symbols, &runs), 256u);
    EXPECT_EQ(runs, all.size());
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(symbols[i], i);
    for (uint8_t r : ranks) {
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 255);
    }
}

// Records the bits and probabilities an encoder codes; replays them to a decoder.
struct TracePort {
    std::vector<std::pair<uint32_t, uint32_t>>* trace;
    uint32_t code(uint32_t bit, uint32_t p0) const
    {
        EXPECT_GE(p0, 1u);
        EXPECT_LE(p0, 4095u);
        trace->push_back({bit, p0});
        return bit;
    }
};
struct ReplayPort {
    const std::vector<std::pair<uint32_t, uint32_t>>* trace;
    size_t* at;
    uint32_t code(uint32_t, uint32_t p0) const
    {
        EXPECT_LT(*at, trace->size());
        if (*at >= trace->size())
            return 0;
        EXPECT_EQ((*trace)[*at].second, p0) << "decision " << *at;
        return (*trace)[(*at)++].first;
    }
};

TEST(QlfcEncoder, AlphabetAndItsTerminator)
{
    const struct {
        const char* name;
        Bytes symbols;  // as the encoder holds them, terminator included
        uint32_t size;
    } cases[] = {
        {"a b c", bytes_of("abcc"), 3},
        {"one symbol", bytes_of("ss"), 1},
        {"0 and 255", {0, 255, 255}, 2},
        {"all 256, no terminator", all_byte_values(1), 256},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<uint32_t, uint32_t>> trace;
        Bytes sent = c.symbols;
        sent.resize(257);
        EXPECT_EQ(code_alphabet(TracePort{&trace}, sent.data()), c.size) << c.name;
        for (const auto& t : trace)
            EXPECT_EQ(t.second, kDirectP0) << c.name;
        size_t at = 0;
        Bytes got(257, 0);
        EXPECT_EQ(code_alphabet(ReplayPort{&trace, &at}, got.data()), c.size) << c.name;
        EXPECT_EQ(at, trace.size()) << c.name << ": the decoder reads exactly what was sent";
        EXPECT_EQ(Bytes(got.begin(), got.begin() + c.symbols.size()), c.symbols) << c.name;
    }
}

struct CountPort {
    uint32_t* count;
    uint32_t code(uint32_t bit, uint32_t) const
    {
        ++*count;
        return bit;
    }
};

struct RunCodingFixture {
    std::unique_ptr<QlfcModel> m{new QlfcModel};
    ChunkContext c{};
    const uint8_t* maps = qlfc_builtin_context_maps();
    RunCodingFixture(uint32_t alphabet, int32_t rank_avg)
    {
        model_reset(m.get());
        chunk_context_init(c, alphabet);
        c.rank_avg = rank_avg;
    }
    uint32_t rank_decisions(uint32_t v, uint32_t r)
    {
        uint32_t n = 0;
        EXPECT_EQ(code_rank(CountPort{&n}, *m, c, maps, v, r), r);
        return n;
    }
    uint32_t run_decisions(uint32_t v, uint32_t r, uint32_t len)
    {
        uint32_t n = 0;
        EXPECT_EQ(code_run_length(CountPort{&n}, *m, c, maps + kRankMapSize, v, r, len), len);
        return n;
    }
};

TEST(QlfcEncoder, DecisionsPerRankAndRun)
{
    const struct {
        const char* name;
        uint32_t alphabet;
        int32_t rank_avg;
        uint32_t rank, decisions;
    } ranks[] = {
        {"rank 1", 256, 0, 1, 1},
        {"rank 2, three symbols: no exponent, one mantissa bit", 3, 0, 2, 2},
        {"two symbols: the rank is always 1", 2, 0, 1, 1},
        {"rank 2, all symbols: one exponent step", 256, 0, 2, 3},
        {"rank 255: exponent stops at max_exp", 256, 0, 255, 1 + 6 + 7},
        {"rank 4 of five symbols: exponent stops at max_exp 2", 5, 0, 4, 1 + 1 + 2},
        {"rank_avg 31 keeps rank_is_one", 256, 31, 2, 3},
        {"rank_avg 32 codes max_exp + 1 direct bits", 256, 32, 2, 8},
        {"direct with 40 symbols", 40, 32, 39, 6},
    };
    for (const auto& c : ranks) {
        RunCodingFixture f(c.alphabet, c.rank_avg);
        EXPECT_EQ(f.rank_decisions('v', c.rank), c.decisions) << c.name;
    }

    const struct {
        uint32_t len, decisions;
    } runs[] = {{1, 1}, {2, 1 + 1 + 1}, {3, 3}, {4, 1 + 2 + 2}, {64, 1 + 6 + 6}, {70000, 1 + 16 + 16}};
    for (const auto& c : runs) {
        RunCodingFixture f(256, 0);
        EXPECT_EQ(f.run_decisions('v', 1, c.len), c.decisions) << "run of " << c.len;
    }
}

TEST(QlfcEncoder, LongRunsUsePositionalMantissaNodes)
{
    // 64 = 1000000b: the binary tree would visit nodes 1, 2, 4, 8, 16, 32;
    // from exponent 6 on the nodes are 1, 2, ..., 6.
    RunCodingFixture f(256, 0);
    f.run_decisions('v', 1, 64);
    for (uint32_t node = 1; node <= 6; ++node)
        EXPECT_NE(f.m->run_mantissa_base[6][node], 2048) << node;
    for (uint32_t node : {7u, 8u, 16u})
        EXPECT_EQ(f.m->run_mantissa_base[6][node], 2048) << node;

    RunCodingFixture g(256, 0);
    g.run_decisions('v', 1, 32);  // exponent 5: still the binary tree
    for (uint32_t node : {1u, 2u, 4u, 8u, 16u})
        EXPECT_NE(g.m->run_mantissa_base[5][node], 2048) << node;
    EXPECT_EQ(g.m->run_mantissa_base[5][3], 2048);
}

TEST(QlfcCoder, EmptyStage)
{
    QlfcFixture f(8194);
    const Bytes coded = f.encode({});
    EXPECT_EQ(coded, (Bytes{0xBF, 0xFF, 0xFB, 0xFF}));
    const StageRun d = f.decode(coded);
    EXPECT_TRUE(d.out.empty());
    EXPECT_EQ(d.codes.back(), 0u);
}

TEST(QlfcCoder, ChunkRoundTrips)
{
    Bytes long_runs;
    for (uint32_t len : {64u, 65u, 127u, 1000u, 3u, 70000u})
        long_runs.insert(long_runs.end(), len, static_cast<uint8_t>(long_runs.size() % 3));
    Bytes two(5000), three(5000);
    std::mt19937 rng(9);
    for (auto& b : two)
        b = rng() & 1 ? 'x' : 'y';
    for (auto& b : three)
        b = "pqr"[rng() % 3];
    const uint32_t limit = 65536 + 4 + 10000;
    const NamedInput cases[] = {
        {"one byte", {'x'}},
        {"0 0", {0, 0}},
        {"a b c a b", bytes_of("abcab")},
        {"all 256 values", all_byte_values(3)},
        {"two symbols", two},
        {"three symbols", three},
        {"long runs", long_runs},
        {"random, a full chunk", random_bytes(limit)},
        {"several chunks", text_bytes(3 * limit + 17)},
    };
    for (const auto& c : cases) {
        QlfcFixture f(limit);
        const Bytes coded = f.encode(c.bytes);
        EXPECT_EQ(f.decode(coded).out, c.bytes) << c.name;
        // Extra bytes after the stream change nothing.
        Bytes padded = coded;
        padded.insert(padded.end(), {0x00, 0x12, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(f.decode(padded).out, c.bytes) << c.name << ", padded";
    }
}

// Decodes `coded` handed over `piece` bytes at a time, each piece in a
// buffer of its own (the stage asks for each with code 1); the decoder
// must never read past the piece it holds.
Bytes decode_in_pieces(QlfcFixture& f, const Bytes& coded, size_t piece, bool* inside)
{
    Coroutine* co = &f.s->co;
    Bytes out(1 << 20);
    co->body = qlfc_decode;
    co->state = 0;
    co->input_complete = 0;
    std::unique_ptr<uint8_t[]> held;
    window_set(&co->window[0], nullptr, 0);
    window_set(&co->window[1], out.data(), out.size());
    size_t given = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const uint32_t code = coro_call(co);
        *inside = *inside && co->window[0].cur <= co->window[0].end;
        if (code != 1)
            break;
        const size_t n = std::min(piece, coded.size() - given);
        held.reset(new uint8_t[n + 1]);
        std::memcpy(held.get(), coded.data() + given, n);
        window_set(&co->window[0], held.get(), n);
        given += n;
        co->input_complete = given == coded.size() ? 1 : 0;
    }
    out.resize(window_fill(&co->window[1]));
    return out;
}

// The coder's bytes come out the same whatever room the output window
// leaves (the usual case writes without looking at the window, a window
// nearly full takes the careful way), and the decoder reads them back alike
// whether its input comes whole or a byte or a few at a time; neither goes
// past its window.
TEST(QlfcCoder, WindowsOfAnySizeGiveTheSameStream)
{
    const NamedInput inputs[] = {{"text", text_bytes(20000, 7)}, {"random", random_bytes(6000, 8)},
                                 {"runs", runs_bytes(9000, 9)}};
    for (const NamedInput& in : inputs) {
        QlfcFixture whole(8194);
        const Bytes coded = whole.encode(in.bytes);
        for (size_t room : {1, 2, 3, 4, 7}) {
            QlfcFixture f(8194);
            const StageRun r = run_stage(&f.s->co, qlfc_encode, in.bytes, room);
            EXPECT_EQ(r.out, coded) << in.name << ", output room " << room;
            EXPECT_TRUE(r.inside) << in.name << ": wrote past a window of " << room;
        }
        for (size_t piece : {1, 2, 3, 5}) {
            QlfcFixture f(8194);
            bool inside = true;
            EXPECT_EQ(decode_in_pieces(f, coded, piece, &inside), in.bytes) << in.name << ", input pieces of " << piece;
            EXPECT_TRUE(inside) << in.name << ": read past a piece of " << piece;
        }
    }
}

// Writes a coded stream by hand: the same templates the encoder uses, with
// a model kept in step with the decoder's.
struct StreamWriter {
    std::unique_ptr<QlfcStage> s = make_stage<QlfcStage>();
    Bytes out = Bytes(1 << 16);
    StreamWriter()
    {
        coro_init(&s->co, nullptr);
        window_set(&s->co.window[1], out.data(), out.size());
        model_reset(&s->model);
        rc_encoder_init(&s->coder);
        s->context_maps = qlfc_builtin_context_maps();
    }
    EncoderPort port() { return EncoderPort{&s->coder, &s->co.window[1]}; }
    void direct(uint32_t bit) { rc_encode(&s->coder, &s->co.window[1], bit, kDirectP0); }
    void header(const Bytes& alphabet_with_terminator, uint32_t n)
    {
        direct(0);
        Bytes a = alphabet_with_terminator;
        a.resize(257);
        code_alphabet(port(), a.data());
        code_length(port(), n);
    }
    Bytes finish()
    {
        rc_flush(&s->coder, &s->co.window[1]);
        return Bytes(out.begin(), out.begin() + window_fill(&s->co.window[1]));
    }
};

// A few mixers and counters of one family, coded at random indices.
struct DecisionBench {
    Mixer mix[4];
    int16_t counters[3][16];
};

// The coder's plain form, for the plain decisions: rc_encode on the state.
struct PlainEncodePort {
    RangeCoderState* coder;
    ByteWindow* out;
    uint32_t code(uint32_t bit, uint32_t p0)
    {
        rc_encode(coder, out, bit, p0);
        return bit;
    }
};

// An encoder stage writing into out, and a decoder stage reading coded.
std::unique_ptr<QlfcStage> encoder_stage(Bytes& out)
{
    std::unique_ptr<QlfcStage> st = make_stage<QlfcStage>();
    coro_init(&st->co, nullptr);
    window_set(&st->co.window[1], out.data(), out.size());
    rc_encoder_init(&st->coder);
    return st;
}
std::unique_ptr<QlfcStage> decoder_stage(const Bytes& coded)
{
    std::unique_ptr<QlfcStage> st = make_stage<QlfcStage>();
    coro_init(&st->co, nullptr);
    window_set(&st->co.window[0], const_cast<uint8_t*>(coded.data()), coded.size());
    st->co.input_complete = 1;
    rc_decoder_init(&st->coder, &st->co.window[0]);
    return st;
}
Bytes flushed(QlfcStage& st, const Bytes& out)
{
    rc_flush(&st.coder, &st.co.window[1]);
    return Bytes(out.begin(), out.begin() + window_fill(&st.co.window[1]));
}

// The mixers' maps and weights (decide_plain also keeps its inputs, pr and
// bucket in the mixer, which the fast forms leave alone: nothing reads them).
bool same_mixers(const Mixer* a, const Mixer* b, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        if (std::memcmp(a[j].map, b[j].map, sizeof a[j].map) != 0 || a[j].w0 != b[j].w0 || a[j].w1 != b[j].w1 ||
            a[j].w2 != b[j].w2)
            return false;
    return true;
}

// The coding ports' decide() (assembly where the build has it, in the form
// of the port's instruction set) against decide_plain with the plain coder:
// the same bytes and the same model after thousands of decisions per family,
// from random states; then the decoder's port reads the bytes back into the
// same bits and the same model. Long stretches of one bit drive the
// probabilities to their edges, so that normalisation and carries both happen.
template <int F, Isa I>
void check_ports_against_plain_form(std::mt19937& rng)
{
    DecisionBench start;
    for (Mixer& m : start.mix) {
        m = initial_mixer();
        for (int16_t& e : m.map)
            e = static_cast<int16_t>(1 + rng() % 4095);
        m.w0 = static_cast<int32_t>(rng() % 400000) - 100000;
        m.w1 = static_cast<int32_t>(rng() % 400000) - 100000;
        m.w2 = static_cast<int32_t>(rng());  // sometimes far off, so that the products wrap
    }
    for (auto& row : start.counters)
        for (int16_t& c : row)
            c = static_cast<int16_t>(1 + rng() % 4095);
    const int steps = 6000;
    std::vector<uint32_t> bits(steps), where(steps);
    for (int i = 0; i < steps; ++i) {
        const int phase = (i / 500) % 3;
        bits[i] = phase == 0 ? rng() & 1 : (rng() % 100 < 97 ? phase - 1 : 2 - phase);
        where[i] = rng();
    }
    auto site = [&](DecisionBench& b, int i, Mixer*& m, int16_t*& s, int16_t*& c, int16_t*& t) {
        m = &b.mix[where[i] & 3];
        s = &b.counters[0][(where[i] >> 2) & 15];
        c = &b.counters[1][(where[i] >> 6) & 15];
        t = &b.counters[2][(where[i] >> 10) & 15];
    };

    Bytes out_a(1 << 16), out_b(1 << 16);
    std::unique_ptr<QlfcStage> a = encoder_stage(out_a), b = encoder_stage(out_b);
    DecisionBench plain = start;
    PlainEncodePort plain_port{&a->coder, &a->co.window[1]};
    for (int i = 0; i < steps; ++i) {
        Mixer* m;
        int16_t *s, *c, *t;
        site(plain, i, m, s, c, t);
        ASSERT_EQ(decide_plain<F>(plain_port, *m, s, c, t, bits[i]), bits[i]);
    }
    DecisionBench ported = start;
    {
        EncoderPortT<I> port{&b->coder, &b->co.window[1]};
        for (int i = 0; i < steps; ++i) {
            Mixer* m;
            int16_t *s, *c, *t;
            site(ported, i, m, s, c, t);
            ASSERT_EQ(decide<F>(port, *m, s, c, t, bits[i]), bits[i]);
        }
    }
    const Bytes coded = flushed(*a, out_a);
    ASSERT_EQ(flushed(*b, out_b), coded) << "family " << F;
    auto same_model = [&](const DecisionBench& x, const char* what) {
        EXPECT_TRUE(same_mixers(x.mix, plain.mix, 4)) << what << F;
        EXPECT_EQ(std::memcmp(x.counters, plain.counters, sizeof plain.counters), 0) << what << F;
    };
    same_model(ported, "encoder port, family ");

    DecisionBench decoded = start;
    std::unique_ptr<QlfcStage> d = decoder_stage(coded);
    {
        DecoderPortT<I> port{&d->coder, &d->co.window[0]};
        for (int i = 0; i < steps; ++i) {
            Mixer* m;
            int16_t *s, *c, *t;
            site(decoded, i, m, s, c, t);
            ASSERT_EQ(decide<F>(port, *m, s, c, t, 0), bits[i]) << "family " << F << " decision " << i;
        }
    }
    same_model(decoded, "decoder port, family ");
}

template <Isa I>
void check_every_family_against_plain_form(uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < 3; ++round) {
        check_ports_against_plain_form<kRankIsOne, I>(rng);
        check_ports_against_plain_form<kRankExponent, I>(rng);
        check_ports_against_plain_form<kRankMantissa, I>(rng);
        check_ports_against_plain_form<kRankDirect, I>(rng);
        check_ports_against_plain_form<kRunIsOne, I>(rng);
        check_ports_against_plain_form<kRunExponent, I>(rng);
        check_ports_against_plain_form<kRunMantissa, I>(rng);
    }
}

// The SSE4.1 forms run only where the processor has SSE4.1 (or the build
// has no assembly, where both go through the C++ forms).
bool sse41_runs_here() { return !qlfc_asm_compiled() || qlfc_best_isa() == Isa::kSse41; }

TEST(QlfcDecision, PortsCodeAsThePlainForm)
{
    check_every_family_against_plain_form<Isa::kSse2>(31);
    if (sse41_runs_here())
        check_every_family_against_plain_form<Isa::kSse41>(31);
    else
        std::printf("no SSE4.1 on this processor: its forms were not run\n");
}

// Room for every site of a loop: the exponent loops' mixers up to
// [(31 << 5) + 31] and rows of 32; the trees' rows up to node 255.
struct LoopBench {
    Mixer mix[1024];
    int16_t counters[3][256];
};

// One call of a loop: the tree's bit count and value, or the exponent
// loop's floor, end and coded exponent.
struct LoopCall {
    uint32_t a, b, c;
};

// The loop of family F, in its plain form or the one the port's overloads give.
template <int F, bool Plain, class P>
uint32_t run_loop(P& port, LoopBench& b, const LoopCall& k)
{
    constexpr int S = F == kRankExponent ? 3 : 5;
    if constexpr (F == kRankMantissa || F == kRunMantissa) {
        if constexpr (Plain)
            return code_tree_plain<F>(port, b.mix[0], b.counters[0], b.counters[1], b.counters[2], k.a, k.b);
        else
            return code_tree<F>(port, b.mix[0], b.counters[0], b.counters[1], b.counters[2], k.a, k.b);
    } else if constexpr (F == kRankDirect) {
        if constexpr (Plain)
            return code_direct_plain<F>(port, b.mix, b.counters[0], b.counters[1], b.counters[2], k.a, k.b);
        else
            return code_direct<F>(port, b.mix, b.counters[0], b.counters[1], b.counters[2], k.a, k.b);
    } else {
        if constexpr (Plain)
            return code_unary_plain<F, S>(port, b.mix, k.a, b.counters[0], b.counters[1], b.counters[2], k.b, k.c);
        else
            return code_unary<F, S>(port, b.mix, k.a, b.counters[0], b.counters[1], b.counters[2], k.b, k.c);
    }
}

// The coding ports' loops (one block of assembly each, where the build has
// it, leaving it only to normalise) against the plain loops (the trees of
// the mantissas and of a direct rank, the exponent loops, over
// decide_plain): the same results, bytes and model over thousands of calls
// from random states, with stretches of calls that drive the probabilities
// to their edges; then the decoder's loops read the bytes back alike.
template <int F, Isa I>
void check_loops_against_plain_form(std::mt19937& rng)
{
    const bool tree = F == kRankMantissa || F == kRunMantissa || F == kRankDirect;
    auto start = std::make_unique<LoopBench>();
    for (Mixer& m : start->mix) {
        m = initial_mixer();
        for (int16_t& e : m.map)
            e = static_cast<int16_t>(1 + rng() % 4095);
        m.w0 = static_cast<int32_t>(rng() % 400000) - 100000;
        m.w1 = static_cast<int32_t>(rng() % 400000) - 100000;
        m.w2 = static_cast<int32_t>(rng());
    }
    for (auto& row : start->counters)
        for (int16_t& c : row)
            c = static_cast<int16_t>(1 + rng() % 4095);
    std::vector<LoopCall> calls(2500);
    for (size_t i = 0; i < calls.size(); ++i) {
        const uint32_t phase = (i / 300) % 3;  // 0: random, 1: mostly low, 2: mostly high
        const bool skew = rng() % 100 < 95;
        LoopCall& k = calls[i];
        if (tree) {
            k.a = 1 + rng() % (F == kRankMantissa ? 7 : F == kRankDirect ? 8 : 5);
            k.b = phase == 0 || !skew ? rng() : (phase == 1 ? 0 : ~0u);
            k.c = 0;
        } else {
            k.b = F == kRankExponent ? 2 + rng() % 6 : 32;
            k.a = rng() % (F == kRankExponent ? 8 : 32);
            const uint32_t top = F == kRankExponent ? k.b : 31;
            k.c = phase == 0 || !skew ? 1 + rng() % top : (phase == 1 ? 1 : top);
        }
    }
    Bytes out_a(1 << 16), out_b(1 << 16);
    std::unique_ptr<QlfcStage> a = encoder_stage(out_a), b = encoder_stage(out_b);
    auto plain = std::make_unique<LoopBench>(*start), ported = std::make_unique<LoopBench>(*start);
    std::vector<uint32_t> results(calls.size());
    {
        PlainEncodePort pa{&a->coder, &a->co.window[1]};
        EncoderPortT<I> pb{&b->coder, &b->co.window[1]};
        for (size_t i = 0; i < calls.size(); ++i) {
            results[i] = run_loop<F, true>(pa, *plain, calls[i]);
            ASSERT_EQ((run_loop<F, false>(pb, *ported, calls[i])), results[i]) << "family " << F << " call " << i;
        }
    }
    const Bytes coded = flushed(*a, out_a);
    ASSERT_EQ(flushed(*b, out_b), coded) << "family " << F;
    EXPECT_TRUE(same_mixers(ported->mix, plain->mix, 1024)) << "encoder, family " << F;
    EXPECT_EQ(std::memcmp(ported->counters, plain->counters, sizeof plain->counters), 0) << "encoder, family " << F;

    auto decoded = std::make_unique<LoopBench>(*start);
    std::unique_ptr<QlfcStage> d = decoder_stage(coded);
    {
        DecoderPortT<I> port{&d->coder, &d->co.window[0]};
        for (size_t i = 0; i < calls.size(); ++i) {
            LoopCall k = calls[i];
            k.b = tree ? 0 : k.b;  // the decoder's tree has no value; its exponent loop keeps the end
            k.c = 0;
            ASSERT_EQ((run_loop<F, false>(port, *decoded, k)), results[i]) << "family " << F << " call " << i;
        }
    }
    EXPECT_TRUE(same_mixers(decoded->mix, plain->mix, 1024)) << "decoder, family " << F;
    EXPECT_EQ(std::memcmp(decoded->counters, plain->counters, sizeof plain->counters), 0) << "decoder, family " << F;
}

template <Isa I>
void check_every_loop_against_plain_form(uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < 2; ++round) {
        check_loops_against_plain_form<kRankExponent, I>(rng);
        check_loops_against_plain_form<kRankMantissa, I>(rng);
        check_loops_against_plain_form<kRankDirect, I>(rng);
        check_loops_against_plain_form<kRunExponent, I>(rng);
        check_loops_against_plain_form<kRunMantissa, I>(rng);
    }
}

TEST(QlfcDecision, LoopsCodeAsThePlainForm)
{
    check_every_loop_against_plain_form<Isa::kSse2>(47);
    if (sse41_runs_here())
        check_every_loop_against_plain_form<Isa::kSse41>(47);
    else
        std::printf("no SSE4.1 on this processor: its loops were not run\n");
}

// The optimised builds must code through the assembly: if its guard stopped
// holding (a compiler change, a flag), every test above would compare the
// C++ forms with the plain ones and pass. The expectation is the build's
// configuration as CMake knows it (build type, sanitizer, compiler), not
// the macro that selects the assembly.
TEST(QlfcDecision, OptimisedBuildsCompileTheAssembly)
{
    EXPECT_EQ(qlfc_asm_compiled(), QLFC_EXPECT_ASM != 0)
        << "this build is expected " << (QLFC_EXPECT_ASM ? "to" : "not to") << " compile qlfc's assembly";
    // And the run-time choice takes SSE4.1 exactly where the processor has it.
    const bool sse41 = __builtin_cpu_supports("sse4.1");
    EXPECT_EQ(qlfc_best_isa(), qlfc_asm_compiled() && sse41 ? Isa::kSse41 : Isa::kSse2);
    EXPECT_EQ(qlfc_isa(), qlfc_best_isa());
}

TEST(QlfcDecoder, StreamsBreakingTheBoundsEndTheBlock)
{
    {  // A chunk of length 0 (without this, garbage could loop forever writing nothing).
        StreamWriter w;
        for (int i = 0; i < 3; ++i)
            w.header(bytes_of("aa"), 0);
        w.direct(1);
        QlfcFixture f(16);
        const StageRun d = f.decode(w.finish());
        EXPECT_TRUE(d.out.empty());
        EXPECT_EQ(d.codes.back(), 0u);
    }
    const uint32_t limit = 1026;
    const uint8_t* rank_map = qlfc_builtin_context_maps();
    const uint8_t* run_map = rank_map + kRankMapSize;

    {  // A chunk length above the chunk limit.
        StreamWriter w;
        w.header(bytes_of("aa"), limit + 1);
        ChunkContext c;
        chunk_context_init(c, 1);
        code_rank(w.port(), w.s->model, c, rank_map, 'a', 1);
        code_run_length(w.port(), w.s->model, c, run_map, 'a', 1, limit + 1);
        w.direct(1);
        QlfcFixture f(limit);
        const StageRun d = f.decode(w.finish());
        EXPECT_TRUE(d.out.empty()) << "length above the limit";
        EXPECT_EQ(d.codes.back(), 0u);
    }
    {  // A run longer than the rest of its chunk: the first run is kept.
        StreamWriter w;
        w.header(bytes_of("abb"), 6);
        ChunkContext c;
        chunk_context_init(c, 2);
        code_rank(w.port(), w.s->model, c, rank_map, 'a', 1);
        code_run_length(w.port(), w.s->model, c, run_map, 'a', 1, 2);
        code_rank(w.port(), w.s->model, c, rank_map, 'b', 1);
        code_run_length(w.port(), w.s->model, c, run_map, 'b', 1, 5);
        w.direct(1);
        QlfcFixture f(limit);
        EXPECT_EQ(f.decode(w.finish()).out, bytes_of("aa")) << "run past the chunk";
    }
    {  // A run exponent of 32: 31 exponent steps all saying "more".
        StreamWriter w;
        w.header(bytes_of("aa"), 100);
        ChunkContext c;
        chunk_context_init(c, 1);
        code_rank(w.port(), w.s->model, c, rank_map, 'a', 1);
        QlfcModel& m = w.s->model;
        const uint32_t v = 'a', qc = run_map[0];
        decision_step<kRunIsOne>(w.port(), m.run_is_one_mix[v], m.run_is_one_sym[v], m.run_is_one_ctx[qc],
                                 m.run_is_one_base[0], 1);
        for (uint32_t er = 1; er < 32; ++er)
            decision_step<kRunExponent>(w.port(), m.run_exponent_mix[er][er], m.run_exponent_sym[v][er],
                                        m.run_exponent_ctx[qc][er], m.run_exponent_base[er], 1);
        QlfcFixture f(limit);
        const StageRun d = f.decode(w.finish());
        EXPECT_TRUE(d.out.empty()) << "run exponent 32";
        EXPECT_EQ(d.codes.back(), 0u);
    }
}

TEST(QlfcDecoder, GarbageStaysInsideTheWindows)
{
    std::mt19937 rng(21);
    QlfcFixture enc(1026);
    const Bytes real = enc.encode(text_bytes(3000));
    for (int trial = 0; trial < 150; ++trial) {
        Bytes in;
        if (trial % 2 == 0) {
            in = random_bytes(1 + rng() % 600, static_cast<uint64_t>(trial));
        } else {
            in = real;
            for (int k = 0; k < 1 + trial % 5; ++k)
                in[rng() % in.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            in.resize(1 + rng() % in.size());
        }
        QlfcFixture f(1026);
        const StageRun d = f.decode(in, 4096, true);
        ASSERT_FALSE(d.codes.empty());
        const uint32_t last = d.codes.back();
        EXPECT_TRUE(last == 0 || last == 2) << "trial " << trial;
    }
}

// The mantissa slots against the old form ([e][context][node] with room for
// every node): every node a context can reach has a slot of its own, inside
// its array.
TEST(QlfcModelLayout, MantissaSlotsCoverEveryReachableNode)
{
    std::unique_ptr<QlfcModel> m(new QlfcModel);
    std::vector<int> owner(256 * kRankMantissaSlots, -1);
    for (uint32_t e = 1; e <= 7; ++e)
        for (uint32_t c = 0; c < 256; ++c)
            for (uint32_t node = 1; node < (1u << e); ++node) {
                const size_t slot = static_cast<size_t>(rank_mantissa_row(m->rank_mantissa_ctx, e, c) - m->rank_mantissa_ctx) + node - 1;
                ASSERT_LT(slot, owner.size());
                EXPECT_EQ(owner[slot], -1) << e << " " << c << " " << node;
                owner[slot] = static_cast<int>((e << 16) | (c << 8) | node);
            }
    EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0);

    owner.assign(256 * kRunMantissaSlots, -1);
    for (uint32_t er = 1; er <= 31; ++er) {
        // The nodes the coding visits: the binary tree up to 5, positions above.
        std::vector<uint32_t> nodes;
        for (uint32_t n = 1; n <= (er > 5 ? er : (1u << er) - 1); ++n)
            nodes.push_back(n);
        for (uint32_t c = 0; c < 256; ++c)
            for (uint32_t node : nodes) {
                const size_t slot = static_cast<size_t>(run_mantissa_row(m->run_mantissa_ctx, er, c) - m->run_mantissa_ctx) + node - 1;
                ASSERT_LT(slot, owner.size());
                EXPECT_EQ(owner[slot], -1) << er << " " << c << " " << node;
                owner[slot] = 1;
            }
    }
    EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0);
}

struct EchoBitPort {
    uint32_t code(uint32_t bit, uint32_t) const { return bit; }
};

// Codes random runs into the model, all decision families and every
// exponent among them.
void code_random_runs(QlfcModel& m, std::mt19937& rng, int runs)
{
    const uint8_t* maps = qlfc_builtin_context_maps();
    ChunkContext c;
    chunk_context_init(c, 256);
    for (int i = 0; i < runs; ++i) {
        const uint32_t v = rng() & 255;
        const uint32_t r = 1 + rng() % 255;
        const uint32_t len = 1 + (rng() % 3 == 0 ? rng() % 600000 : rng() % 40);
        if (i % 50 == 0)
            c.rank_avg = static_cast<int32_t>(rng() % 64);
        code_rank(EchoBitPort{}, m, c, maps, v, r);
        code_run_length(EchoBitPort{}, m, c, maps + kRankMapSize, v, r, len);
    }
}

// The reset a block starts with gives exactly a model reset whole: after
// coding, and after a restore of any prefix of the model from a snapshot of
// a fresh one (memcpy init).
TEST(QlfcModelReset, TouchedRowsGiveAFreshModel)
{
    std::unique_ptr<QlfcModel> m(new QlfcModel), snap(new QlfcModel);
    std::memset(m.get(), 0x5A, sizeof(QlfcModel));
    model_reset(m.get());
    std::memcpy(snap.get(), m.get(), sizeof(QlfcModel));
    std::mt19937 rng(5);
    const size_t cuts[] = {0,
                           offsetof(QlfcModel, run_exponent_mix) + 40 * sizeof(Mixer) + 5,
                           offsetof(QlfcModel, run_exponent_ctx) + 333,
                           offsetof(QlfcModel, rank_mantissa_ctx) + 1001,
                           offsetof(QlfcModel, run_mantissa_ctx) + 77777,
                           offsetof(QlfcModel, run_mantissa_sym) + 3,
                           offsetof(QlfcModel, rank_mantissa_touched) + 2100,
                           offsetof(QlfcModel, run_mantissa_touched) + 9999,
                           offsetof(QlfcModel, run_mantissa_exponents) + 9,
                           offsetof(QlfcModel, symbol_touched) + 100,
                           offsetof(QlfcModel, run_context_touched) + 7,
                           offsetof(QlfcModel, run_exponent_top_row),
                           sizeof(QlfcModel)};
    for (size_t cut : cuts) {
        code_random_runs(*m, rng, 3000);
        EXPECT_NE(std::memcmp(m.get(), snap.get(), sizeof(QlfcModel)), 0);
        std::memcpy(m.get(), snap.get(), cut);
        model_reset_touched(m.get());
        EXPECT_EQ(std::memcmp(m.get(), snap.get(), sizeof(QlfcModel)), 0) << "restored prefix " << cut;
    }
}

}  // namespace
