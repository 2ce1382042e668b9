#include "blocktally_peers/train.h"

#include <unistd.h>

#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/record_cut.h"
#include "driver/regular_file.h"
#include "driver/run_frame.h"
#include "driver/shown_name.h"

namespace {

constexpr uint32_t kDefaultSampleKib = 8;
constexpr uint64_t kLargestDictionary = uint64_t{1} << 30;
// What the library trainer does by default: fastCover with d = 8, trying
// four values of k, on one thread, so the same samples give the same bytes.
constexpr unsigned kFastCoverD = 8;
constexpr unsigned kFastCoverSteps = 4;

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
        if (v > kLargestDictionary)
            return false;
    }
    if (i == 0)
        return false;
    if ((s[i] == 'K' || s[i] == 'k') && s[i + 1] == '\0')
        v *= 1024;
    else if (s[i] != '\0')
        return false;
    *value = v;
    return v != 0 && v <= kLargestDictionary;
}

// The whole file, which must be a regular one below 4 GiB.
uint8_t* read_input(const char* path, uint32_t* count)
{
    const std::string shown = shown_name(path);
    RegularFile file;
    switch (open_regular_file(path, FileUse::kRead, &file)) {
    case FileCheck::kRegular: break;
    case FileCheck::kCannotOpen:
        fail("cannot open \"%s\": %s", shown.c_str(), file.why);
        return nullptr;
    case FileCheck::kNotRegular:
        fail("\"%s\" is %s, not a regular file", shown.c_str(), file.why);
        return nullptr;
    }
    if (file.size >= (uint64_t{1} << 32)) {
        close(file.fd);
        fail("\"%s\" is 4 GiB or larger", shown.c_str());
        return nullptr;
    }
    uint8_t* data = alloc_aligned(file.size);
    const char* why = data == nullptr ? "no memory for it" : read_exactly(file.fd, data, file.size);
    close(file.fd);
    if (why != nullptr) {
        fail("cannot read \"%s\": %s", shown.c_str(), why);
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
    ~Owned()
    {
        std::free(sizes);
        std::free(dictionary);
        record_cut_free(cut);
    }
};

// Trains on the cut's records of input; the exit status.
int train(RecordCut cut, const uint8_t* input, uint32_t count, uint32_t block_size, uint64_t size,
          const char* out_path)
{
    if (cut.form == CutForm::kBlocks)
        record_cut_parse(&cut, std::to_string(block_size).c_str(), block_size);
    if (const char* why = record_cut_make(&cut, input, count, block_size)) {
        fail("%s", why);
        record_cut_free(&cut);
        return 1;
    }

    // The trainer takes the samples' sizes as size_t, back to back.
    const uint64_t samples = cut.records;
    Owned owned{static_cast<size_t*>(std::malloc((samples == 0 ? 1 : samples) * sizeof(size_t))),
                std::malloc(size), &cut};
    size_t* sizes = owned.sizes;
    void* dictionary = owned.dictionary;
    if (sizes == nullptr || dictionary == nullptr || samples > UINT32_MAX)
        return fail("no memory for %s", "the samples");
    for (uint64_t i = 0; i < samples; ++i)
        sizes[i] = cut.form == CutForm::kFixed
                       ? (i + 1 < samples ? cut.fixed : count - static_cast<uint32_t>(i * cut.fixed))
                       : cut.lengths[i];

    ZDICT_fastCover_params_t params;
    std::memset(&params, 0, sizeof params);
    params.d = kFastCoverD;
    params.steps = kFastCoverSteps;
    params.zParams.notificationLevel = 1;  // the trainer's own warnings reach the user
    const size_t r = ZDICT_optimizeTrainFromBuffer_fastCover(dictionary, size, input, sizes,
                                                             static_cast<unsigned>(samples), &params);
    if (ZDICT_isError(r)) {
        char what[160];
        std::snprintf(what, sizeof what, "%llu samples of %u bytes in all", static_cast<unsigned long long>(samples),
                      count);
        return fail("cannot train a dictionary from %s: zstd says \"%s\"", what, ZDICT_getErrorName(r));
    }
    FILE* f = std::fopen(out_path, "wb");
    if (f == nullptr)
        return fail("cannot write \"%s\": %s", shown_name(out_path).c_str(), std::strerror(errno));
    const bool written = std::fwrite(dictionary, 1, r, f) == r;
    if (std::fclose(f) != 0 || !written)
        return fail("cannot write \"%s\": %s", shown_name(out_path).c_str(), std::strerror(errno));
    std::fprintf(stderr, "trained \"%s\": %zu bytes, ID %u, from %llu samples of %u bytes in all\n",
                 shown_name(out_path).c_str(), r,
                 ZDICT_getDictID(dictionary, r), static_cast<unsigned long long>(samples), count);
    return 0;
}

}  // namespace

int train_dictionary_main(int argc, char** argv)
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
                    argv[3]);
    uint32_t sample_kib = kDefaultSampleKib;
    if (argc == 6) {
        uint64_t kib = 0;
        if (!parse_size(argv[5], &kib) || kib > 1048576)
            return fail("SAMPLE_KIB must be from 1 to 1048576: \"%s\"", argv[5]);
        sample_kib = static_cast<uint32_t>(kib);
    }
    const uint32_t block_size = sample_kib * 1024u;

    RecordCut cut;
    if (const char* why = record_cut_parse(&cut, std::getenv(kRecordsVariable), block_size))
        return fail("%s", why);
    uint32_t count = 0;
    uint8_t* input = read_input(input_path, &count);
    if (input == nullptr)
        return 1;
    const int status = train(cut, input, count, block_size, size, out_path);
    free_aligned(input);
    return status;
}
