// The run frame's details: a run that gathers them prints and logs exactly
// what a run without them does, and the facts are the ones its clock saw.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

#include "driver/run_facts.h"
#include "support/run_cli.h"

namespace {

// A method-byte codec (every byte XOR 0x5A) whose state a restore can copy.
struct XorState {
    uint32_t extent;
};
uint64_t xor_size(const CodecRun&) { return sizeof(XorState); }
uint64_t xor_restore(const uint8_t*) { return sizeof(XorState); }
bool xor_build(uint8_t* s, const CodecRun&)
{
    reinterpret_cast<XorState*>(s)->extent = sizeof(XorState);
    return true;
}
uint32_t xor_encode(uint8_t*, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t)
{
    body[0] = 7;
    for (uint32_t i = 0; i < n; ++i)
        body[1 + i] = src[i] ^ 0x5A;
    return n / 2 + 1;  // keeps half the block: a ratio below 1
}
uint32_t xor_decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    // Gives back what the encoder kept, then the other half, which a test
    // input of all-same bytes makes known.
    const uint32_t n = room;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (i + 1 < len ? body[1 + i] : body[1]) ^ 0x5A;
    return n;
}
const CodecHooks kHalfHooks = {
    .form = BodyForm::kMethodByte,
    .state_size = xor_size,
    .build_encoder = xor_build,
    .build_decoder = xor_build,
    .restore_length = xor_restore,
    .encode = xor_encode,
    .decode = xor_decode,
};

// A clock that moves by the steps it is given, one per read.
std::deque<uint64_t> g_steps;
uint64_t g_now = 0;
uint64_t g_reads = 0;
uint64_t scripted_clock()
{
    ++g_reads;
    if (!g_steps.empty()) {
        g_now += g_steps.front();
        g_steps.pop_front();
    }
    else
        g_now += 3;
    return g_now;
}

struct Captured {
    RunFacts facts{};
    std::vector<uint64_t> c_passes, d_passes;
    int writes = 0;
};
bool capture(FILE* f, const RunFacts& facts, void* context)
{
    auto* c = static_cast<Captured*>(context);
    c->facts = facts;
    c->c_passes.assign(facts.compress.pass_ns, facts.compress.pass_ns + facts.compress.passes);
    c->d_passes.assign(facts.decompress.pass_ns, facts.decompress.pass_ns + facts.decompress.passes);
    ++c->writes;
    return std::fputs("{}\n", f) >= 0;
}

uint64_t nearest_rank(std::vector<uint64_t> v, double q)
{
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(q * static_cast<double>(v.size()) + 0.999999999);
    rank = std::max<size_t>(1, std::min(rank, v.size()));
    return v[rank - 1];
}

constexpr uint32_t kBlocks = 10, kAttempts = 3, kOverhead = 5;

// The steps of the run's clock reads, in the order the frame reads it: the
// timed passes (a start and an end each), the clock's cost (257 reads),
// then every block of the extra passes (before reset, after it, after the
// coding).
void script(std::vector<uint64_t>* reset_c, std::vector<uint64_t>* total_c, std::vector<uint64_t>* reset_d,
            std::vector<uint64_t>* total_d)
{
    g_steps.clear();
    for (uint32_t a = 0; a < kAttempts; ++a)
        g_steps.insert(g_steps.end(), {1, 1000u * (a + 1)});
    for (uint32_t a = 0; a < kAttempts; ++a)
        g_steps.insert(g_steps.end(), {1, 500u * (3 - a)});
    g_steps.push_back(1);
    for (int k = 0; k < 256; ++k)
        g_steps.push_back(kOverhead + (k == 100 ? 40 : 0));  // one slow read: the smallest counts
    for (int phase = 0; phase < 2; ++phase)
        for (uint32_t i = 0; i < kBlocks; ++i) {
            const uint64_t reset = phase == 0 ? 10 * i : 3 * (i % 4), coding = phase == 0 ? 100 + 37 * ((i * 7) % 10) : 60 + i;
            g_steps.insert(g_steps.end(), {1, kOverhead + reset, kOverhead + coding});
            (phase == 0 ? reset_c : reset_d)->push_back(reset);
            (phase == 0 ? total_c : total_d)->push_back(reset + coding);
        }
}

TEST(RunDetails, ChangeNothingPrintedAndGiveTheFactsTheClockSaw)
{
    const Bytes data(kBlocks * 1000, 'q');
    const std::string dir = scratch_dir();

    // Without details: the bytes a run prints and logs.
    FrameOptions options;
    options.clock = scripted_clock;
    std::vector<uint64_t> rc, tc, rd, td;
    script(&rc, &tc, &rd, &td);
    g_reads = 0;
    const FrameResult plain = run_frame_on(data, 1000, 4, 0, kHalfHooks, kAttempts, "half", options);
    const uint64_t plain_reads = g_reads;

    Captured got;
    const std::string path = dir + "/details.json";
    const DetailsRequest request{path.c_str(), capture, &got};
    options.details = &request;
    rc.clear(), tc.clear(), rd.clear(), td.clear();
    script(&rc, &tc, &rd, &td);
    const FrameResult detailed = run_frame_on(data, 1000, 4, 0, kHalfHooks, kAttempts, "half", options);

    ASSERT_EQ(plain.rc, kRunComplete) << plain.err;
    ASSERT_EQ(detailed.rc, kRunComplete) << detailed.err;
    EXPECT_EQ(detailed.err, plain.err);
    EXPECT_EQ(detailed.log, plain.log);
    EXPECT_EQ(detailed.compressed, plain.compressed);
    EXPECT_EQ(plain_reads, 4u * kAttempts);
    EXPECT_EQ(read_text(path), "{}\n");

    ASSERT_EQ(got.writes, 1);
    const RunFacts& f = got.facts;
    EXPECT_EQ(got.c_passes, (std::vector<uint64_t>{1000, 2000, 3000}));
    EXPECT_EQ(got.d_passes, (std::vector<uint64_t>{1500, 1000, 500}));
    EXPECT_EQ(f.clock_overhead_ns, kOverhead);
    EXPECT_EQ(f.blocks, kBlocks);
    EXPECT_EQ(f.input_bytes, kBlocks * 1000);
    const BlockLatency& lc = f.compress.latency;
    EXPECT_EQ(lc.p50, nearest_rank(tc, 0.5));
    EXPECT_EQ(lc.p90, nearest_rank(tc, 0.9));
    EXPECT_EQ(lc.p99, nearest_rank(tc, 0.99));
    EXPECT_EQ(lc.max, *std::max_element(tc.begin(), tc.end()));
    EXPECT_EQ(lc.reset_p50, nearest_rank(rc, 0.5));
    EXPECT_EQ(lc.reset_p99, nearest_rank(rc, 0.99));
    const BlockLatency& ld = f.decompress.latency;
    EXPECT_EQ(ld.p50, nearest_rank(td, 0.5));
    EXPECT_EQ(ld.max, *std::max_element(td.begin(), td.end()));
    EXPECT_EQ(ld.reset_p99, nearest_rank(rd, 0.99));
    // Every record keeps 501 of its 1000 bytes, and 5 bytes of framing.
    EXPECT_EQ(f.compressed_bytes, kBlocks * (501u + 4));
    EXPECT_EQ(f.payload_bytes, kBlocks * 500u);
    for (double r : f.ratio_quantiles)
        EXPECT_DOUBLE_EQ(r, static_cast<double>(505.0f / 1000.0f));
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RunDetails, AFileThatCannotBeMadeRefusesTheRunBeforeTheLog)
{
    const std::string dir = scratch_dir();
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir, dir + "/missing/details.json", dir + "/fifo"}) {
        Captured got;
        const DetailsRequest request{path.c_str(), capture, &got};
        FrameOptions options;
        options.details = &request;
        const FrameResult r = run_frame_on(Bytes(100, 'q'), 1000, 1, 1, kHalfHooks, 1, "half", options);
        EXPECT_EQ(r.rc, kRunFailed) << path;
        EXPECT_EQ(r.err.rfind("half: BLOCKTALLY_DETAILS \"" + path + "\" cannot be written: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.log, "");
        EXPECT_EQ(got.writes, 0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
