/*
 * Trains a zstd dictionary from the records of one input file and writes it to an output file.
 * train_dictionary_main checks the arguments and the record setting, opens the input, begins the
 * output, and only then reads the input into memory. train cuts that memory into samples, runs the
 * library's trainer and commits the result. Failures print one line and give status 1, while a
 * wrong argument count gives 2. Ownership moves along the way: read_input closes the input
 * descriptor, and train frees the record cut.
 */
#include "blocktally_peers/train.h"

#include <unistd.h>

#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/aligned_alloc.h"
#include "base/output_file.h"
#include "base/regular_file.h"
#include "base/shown_name.h"
#include "base/stop_signals.h"
#include "driver/record_cut.h"

namespace {

constexpr uint32_t kDefaultSampleKib = 8;
constexpr uint64_t kLargestDictionary = uint64_t{1} << 30;
// What the library trainer does by default: fastCover with d = 8, trying
// four values of k, on one thread, so the same samples give the same bytes.
constexpr unsigned kFastCoverD = 8;
constexpr unsigned kFastCoverSteps = 4;

// Returns the failure status so that callers can report and leave in one statement. A format with
// one %s may ignore b.
int fail(const char* format, const char* a, const char* b = "")
{
    std::fputs("blocktally-peers --train-dictionary: ", stderr);
    std::fprintf(stderr, format, a, b);
    std::fputc('\n', stderr);
    return 1;
}

// Digits, and an optional K for KiB.
bool parse_size(const char* s, uint64_t* value)
{
    uint64_t v = 0;
    size_t i = 0;
    for (; s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        // Checked after every digit, so v is at most 2^30 before the next multiplication and
        // cannot overflow, however long the digits run.
        if (v > kLargestDictionary)
            return false;
    }
    if (i == 0)
        return false;
    // The K must end the text: 8K gives 8192, while 8KB is refused.
    if ((s[i] == 'K' || s[i] == 'k') && s[i + 1] == '\0')
        v *= 1024;
    else if (s[i] != '\0')
        return false;
    *value = v;
    // The limit is tested again because K can pass it: 2097152K gets through the digit loop but
    // comes to 2^31. Zero is refused here too. The value is already stored even when the answer is
    // false, so callers must go by the result.
    return v != 0 && v <= kLargestDictionary;
}

// The input, which must be a regular file below 4 GiB, opened: false after
// the line that says why not.
bool open_input(const char* path, RegularFile* file)
{
    const std::string shown = shown_name(path);
    switch (open_regular_file(path, FileUse::kRead, file)) {
    case FileCheck::kRegular: break;
    case FileCheck::kCannotOpen:
        fail("cannot open \"%s\": %s", shown.c_str(), file->why);
        return false;
    case FileCheck::kNotRegular:
        fail("\"%s\" is %s, not a regular file", shown.c_str(), file->why);
        return false;
    }
    // Keeps the size within 32 bits, which the cast in read_input and the uint32_t counts in train
    // rely on.
    if (file->size >= (uint64_t{1} << 32)) {
        close(file->fd);
        fail("\"%s\" is 4 GiB or larger", shown.c_str());
        return false;
    }
    return true;
}

// The whole of the open input, which is then closed.
uint8_t* read_input(const char* path, const RegularFile& file, uint32_t* count)
{
    uint8_t* data = alloc_aligned(file.size);
    const char* why = data == nullptr ? "no memory for it" : read_exactly(file.fd, data, file.size);
    // The descriptor is closed whether or not the read worked, so the caller must not close it
    // again.
    close(file.fd);
    if (why != nullptr) {
        fail("cannot read \"%s\": %s", shown_name(path).c_str(), why);
        free_aligned(data);
        return nullptr;
    }
    *count = static_cast<uint32_t>(file.size);
    return data;
}

// What one training holds, given back on every way out.
struct Owned {
    size_t* sizes;
    void* dictionary;
    RecordCut* cut;
    // The cut pointed to is train's own parameter, which outlives this local object. Null pointers
    // from a failed malloc are fine for free.
    ~Owned()
    {
        std::free(sizes);
        std::free(dictionary);
        record_cut_free(cut);
    }
};

// Trains on the cut's records of input; the exit status.
int train(RecordCut cut, const uint8_t* input, uint32_t count, uint32_t block_size, uint64_t size,
          OutputFile* out)
{
    const char* out_path = out->path;
    // Without a record setting, the block size is parsed as if the user had given it as N, 8192 by
    // default, so plain blocks are cut like fixed-length records.
    if (cut.form == CutForm::kBlocks)
        record_cut_parse(&cut, std::to_string(block_size).c_str(), block_size);
    // Owned does not exist yet, so this exit has to free the cut itself.
    if (const char* why = record_cut_make(&cut, input, count, block_size)) {
        fail("%s", why);
        record_cut_free(&cut);
        return 1;
    }

    // The trainer takes the samples' sizes as size_t, back to back.
    const uint64_t samples = cut.records;
    // At least one element is requested, because malloc(0) may return null and would look like a
    // lack of memory.
    Owned owned{static_cast<size_t*>(std::malloc((samples == 0 ? 1 : samples) * sizeof(size_t))),
                std::malloc(size), &cut};
    size_t* sizes = owned.sizes;
    void* dictionary = owned.dictionary;
    if (sizes == nullptr || dictionary == nullptr || samples > UINT32_MAX)
        return fail("no memory for %s", "the samples");
    // With fixed records the last sample takes what remains, so the sizes add up to count: 20000
    // bytes in records of 8192 give 8192, 8192 and 3616.
    for (uint64_t i = 0; i < samples; ++i)
        sizes[i] = cut.form == CutForm::kFixed
                       ? (i + 1 < samples ? cut.fixed : count - static_cast<uint32_t>(i * cut.fixed))
                       : cut.lengths[i];

    ZDICT_fastCover_params_t params;
    // Fields left at zero, k among them, tell the trainer to use its own defaults.
    std::memset(&params, 0, sizeof params);
    params.d = kFastCoverD;
    params.steps = kFastCoverSteps;
    params.zParams.notificationLevel = 1;  // the trainer's own warnings reach the user
    const size_t r = ZDICT_optimizeTrainFromBuffer_fastCover(dictionary, size, input, sizes,
                                                             static_cast<unsigned>(samples), &params);
    // Must come before r is used as a length, since the library returns errors through the same
    // size_t.
    if (ZDICT_isError(r)) {
        char what[160];
        std::snprintf(what, sizeof what, "%llu samples of %u bytes in all", static_cast<unsigned long long>(samples),
                      count);
        return fail("cannot train a dictionary from %s: zstd says \"%s\"", what, ZDICT_getErrorName(r));
    }
    // A new file beside OUTPUT, renamed over it once whole.
    std::fwrite(dictionary, 1, r, out->stream);
    const char* why = output_finish(out);
    if (why == nullptr)
        why = output_commit(out);
    if (why != nullptr)
        return fail("cannot write \"%s\": %s", shown_name(out_path).c_str(), why);
    std::fprintf(stderr, "trained \"%s\": %zu bytes, ID %u, from %llu samples of %u bytes in all\n",
                 shown_name(out_path).c_str(), r,
                 ZDICT_getDictID(dictionary, r), static_cast<unsigned long long>(samples), count);
    return 0;
}

}  // namespace

int train_dictionary_main(int argc, char** argv, const ProgramEnvironment& environment)
{
    if (argc < 5 || argc > 6) {
        std::fputs("Usage: blocktally-peers --train-dictionary OUTPUT SIZE INPUT [SAMPLE_KIB]\n"
                   "  Trains a zstd dictionary of SIZE bytes (or SIZEK KiB) into OUTPUT with libzstd's trainer.\n"
                   "  Each record of INPUT is a sample: the records of BLOCKTALLY_RECORDS (lines, N or index:PATH,\n"
                   "  none longer than SAMPLE_KIB KiB), or without it INPUT's blocks of SAMPLE_KIB KiB (default 8).\n",
                   stderr);
        return 2;
    }
    const char* out_path = argv[2];
    const char* input_path = argv[4];
    uint64_t size = 0;
    if (!parse_size(argv[3], &size))
        return fail("the size must be a whole number of bytes, with an optional K for KiB, up to 1 GiB: \"%s\"",
                    shown_name(argv[3]).c_str());
    uint32_t sample_kib = kDefaultSampleKib;
    if (argc == 6) {
        uint64_t kib = 0;
        // The same parser serves here, so 1K means 1024 KiB. The upper bound makes block_size at
        // most 2^30, which fits its 32 bits.
        if (!parse_size(argv[5], &kib) || kib > 1048576)
            return fail("SAMPLE_KIB must be from 1 to 1048576: \"%s\"", shown_name(argv[5]).c_str());
        sample_kib = static_cast<uint32_t>(kib);
    }
    const uint32_t block_size = sample_kib * 1024u;

    RecordCut cut;
    if (const char* why = record_cut_parse(&cut, environment.records, block_size))
        return fail("%s", why);
    stop_signals_install();
    RegularFile file;
    if (!open_input(input_path, &file))
        return 1;
    // OUTPUT is checked against what the training reads before it starts.
    OutputFile out;
    // Each entry names a file by open descriptor or by path; the record index has a path only when
    // the cut uses one.
    const GuardedFile reads[] = {{"the input", file.fd, nullptr},
                                 {"the record index", -1, cut.form == CutForm::kIndex ? cut.index : nullptr},
                                 {"\"log.txt\"", -1, "log.txt"}};
    if (const char* why = output_begin(&out, out_path, reads, 3)) {
        // read_input, which would have closed the descriptor, is not reached on this path.
        close(file.fd);
        return fail("cannot write \"%s\": %s", shown_name(out_path).c_str(), why);
    }
    uint32_t count = 0;
    uint8_t* input = read_input(input_path, file, &count);
    // The cut is passed by value but its contents are freed inside train, so it must not be used
    // after this call.
    const int status = input != nullptr ? train(cut, input, count, block_size, size, &out) : 1;
    // Runs on success as well, after train has committed the output.
    output_discard(&out);
    free_aligned(input);
    return status;
}
