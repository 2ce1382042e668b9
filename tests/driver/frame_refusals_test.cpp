// Every way a run can end early, in the frame's order: each prints its one
// line, appends no row, and gives back the record cut's lengths and the
// details' arrays; only the run's buffers are left to the end of the
// process. The blocks come from a source that counts them (and fails one of
// them where the case runs out of memory).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/run_frame.h"
#include "support/run_cli.h"

namespace {

// The counting source: every take is counted, and the take numbered
// g_fail_at (from 1) fails.
uint64_t g_takes = 0, g_taken = 0, g_given = 0, g_fail_at = 0;
uint8_t* counting_take(uint64_t n)
{
    if (++g_takes == g_fail_at)
        return nullptr;
    ++g_taken;
    return alloc_aligned(n);
}
void counting_give_back(uint8_t* p)
{
    ++g_given;
    free_aligned(p);
}
constexpr BlockSource kCountingBlocks = {counting_take, counting_give_back};

// A method-byte codec that stores every block; each of its steps can be
// made to fail.
bool g_encoder_fails = false, g_decoder_fails = false, g_decodes_wrong = false;
uint64_t one_word(const CodecRun&) { return 8; }
uint64_t restore_word(const uint8_t*) { return 8; }
bool build_encoder(uint8_t*, const CodecRun&) { return !g_encoder_fails; }
bool build_decoder(uint8_t*, const CodecRun&) { return !g_decoder_fails; }
uint32_t store(uint8_t*, const CodecRun&, const uint8_t*, uint32_t, uint8_t*, uint32_t) { return 0; }
uint32_t copy_back(uint8_t*, const CodecRun&, const uint8_t*, uint32_t len, uint8_t* out, uint32_t room)
{
    if (!g_decodes_wrong)
        return kCopyPayload;
    const uint32_t n = len - 1 < room ? len - 1 : room;
    std::memset(out, '#', n);
    return n;
}
const char* g_refusal = nullptr;
const char* refuse(const CodecRun&) { return g_refusal; }
const CodecHooks kHooks = {
    .form = BodyForm::kMethodByte,
    .refuse = refuse,
    .state_size = one_word,
    .build_encoder = build_encoder,
    .build_decoder = build_decoder,
    .restore_length = restore_word,
    .encode = store,
    .decode = copy_back,
};

bool g_write_fails = false;
bool write_details(FILE* f, const RunFacts&, void*)
{
    std::fputs("{}\n", f);
    return !g_write_fails;
}

const Levels kLevels = {.min = 1, .max = 9, .usual = 5, .meaning = "a test's levels"};
const BlockSizes kBlocks = {.min_kib = 1, .max_kib = 64, .powers_of_two = true};

struct Case {
    const char* what;
    const char* line;  // the start of the one line it prints last
    int32_t level = 5;
    uint32_t block_size = 4096;
    const char* records = "lines";
    bool details = true;
    bool pipe_input = false;
    const char* details_path = "details.json";  // in the scratch folder
    bool log_is_folder = false;
    uint64_t fail_take = 0;  // the take that fails, 0: none
    const char* refusal = nullptr;
    bool encoder_fails = false, decoder_fails = false, decodes_wrong = false, write_fails = false;
};

// Lines of 20 bytes, and one of 5000 where `long_line` is set.
Bytes lines(bool long_line)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(1000000 + i) + " of text\n";
    if (long_line)
        text += std::string(5000, 'x') + "\n";
    return Bytes(text.begin(), text.end());
}

TEST(FrameRefusals, EachWayOutPrintsItsLineAndGivesBackAllButTheBuffers)
{
    // The takes of a run with a cut and details: the input (1), the cut's
    // lengths (2), codec memory (3), compressed (4), restored (5), the
    // details' two pass arrays (6, 7) and three block arrays (8 to 10).
    const Case cases[] = {
        {.what = "an input that is no regular file", .line = "t: the input must be a regular file",
         .pipe_input = true},
        {.what = "a details file that cannot be made", .line = "t: BLOCKTALLY_DETAILS \"",
         .details_path = "missing/details.json"},
        {.what = "a level outside the levels", .line = "t: the level must be from 1 to 9 (a test's levels)",
         .level = 10},
        {.what = "a block size outside the sizes",
         .line = "t: the block size must be a power of two from 1 to 64 KiB (1, 2, 4, 8, 16, 32 or 64)",
         .block_size = 3072},
        {.what = "the codec's refusal", .line = "t: not this input", .refusal = "not this input"},
        {.what = "a cut that is none", .line = "t: BLOCKTALLY_RECORDS \"bogus\" is not a record cut",
         .records = "bogus"},
        {.what = "a line longer than the block", .line = "t: BLOCKTALLY_RECORDS lines: line 301", .records = "long"},
        {.what = "an index that is missing", .line = "t: BLOCKTALLY_RECORDS index \"",
         .records = "index:missing"},
        {.what = "log.txt a folder", .line = "cannot open \"log.txt\" for appending: it is a directory",
         .log_is_folder = true},
        {.what = "no input buffer", .line = "t: out of memory for the run's buffers", .fail_take = 1},
        {.what = "no memory for the cut", .line = "t: BLOCKTALLY_RECORDS lines: no memory", .fail_take = 2},
        {.what = "no codec memory", .line = "t: out of memory for the run's buffers", .fail_take = 3},
        {.what = "no restored buffer", .line = "t: out of memory for the run's buffers", .fail_take = 5},
        {.what = "no restored buffer, blocks", .line = "t: out of memory for the run's buffers",
         .records = nullptr, .fail_take = 4},
        {.what = "no memory for the details", .line = "t: out of memory for the details", .fail_take = 8},
        {.what = "an encoder that cannot be set up", .line = "t: the encoder could not be set up",
         .encoder_fails = true},
        {.what = "a decoder that cannot be set up", .line = "t: the decoder could not be set up",
         .decoder_fails = true},
        {.what = "a broken round trip", .line = "t: round trip failed: ", .decodes_wrong = true},
        {.what = "details that cannot be written", .line = "BLOCKTALLY_DETAILS \"details.json\" could not be",
         .write_fails = true},
        {.what = "a complete run", .line = "\"t\" level 5: time="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = scratch_dir();
        const bool long_line = c.records != nullptr && std::strcmp(c.records, "long") == 0;
        write_file(dir + "/in", lines(long_line));
        if (c.log_is_folder) {
            ASSERT_EQ(mkdir((dir + "/log.txt").c_str(), 0700), 0);
        }
        char old[4096];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);

        int fds[2] = {-1, -1};
        FILE* in = nullptr;
        if (c.pipe_input) {
            ASSERT_EQ(pipe(fds), 0);
            in = fdopen(fds[0], "rb");
        }
        else {
            in = std::fopen("in", "rb");
        }
        ASSERT_NE(in, nullptr);
        const DetailsRequest request{c.details_path, write_details, nullptr};
        FrameOptions options;
        options.records = long_line ? "lines" : c.records;
        options.details = c.details ? &request : nullptr;
        options.blocks = kCountingBlocks;
        g_takes = g_taken = g_given = 0;
        g_fail_at = c.fail_take;
        g_refusal = c.refusal;
        g_encoder_fails = c.encoder_fails;
        g_decoder_fails = c.decoder_fails;
        g_decodes_wrong = c.decodes_wrong;
        g_write_fails = c.write_fails;

        BufferSet b{};
        testing::internal::CaptureStderr();
        const FrameJob job{"t", c.block_size, 2, c.level, 1, &kLevels, &kBlocks};
        const int rc = run_frame(b, in, job, kHooks, options);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool complete = c.line[0] == '"';
        EXPECT_EQ(rc, complete ? kRunComplete : kRunFailed) << err;
        const size_t last = err.rfind('\n', err.size() - 2);
        const std::string last_line = err.substr(last == std::string::npos ? 0 : last + 1);
        if (complete) {
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        }
        else {
            EXPECT_EQ(last_line.rfind(c.line, 0), 0u) << err;
        }

        // All that was taken is back, but the buffers the run holds.
        const uint64_t buffers = (b.codec_memory != nullptr) + (b.input != nullptr) + (b.compressed != nullptr) +
                                 (b.restored != nullptr);
        EXPECT_EQ(g_taken - g_given, buffers) << g_taken << " taken, " << g_given << " given back";
        if (c.fail_take != 0) {
            EXPECT_GE(g_takes, c.fail_take) << "the failing take was never asked for";
        }
        EXPECT_EQ(read_text(dir + "/log.txt").empty(), !complete);
        EXPECT_EQ(access((dir + "/details.json").c_str(), F_OK) == 0, complete);

        for (uint8_t* p : {b.codec_memory, b.input, b.compressed, b.restored})
            free_aligned(p);
        if (b.input == nullptr || c.pipe_input)
            std::fclose(in);
        if (fds[1] >= 0)
            close(fds[1]);
        ASSERT_EQ(chdir(old), 0);
    }
}

}  // namespace
