/*
 * Turns the user's text into a form of cut, then cuts an input by it into record lengths with
 * their count, shortest and longest. Parsing comes first, since it overwrites the whole RecordCut;
 * making the cut fills in the results that the description prints. A refusal is formatted into the
 * cut's own buffer and returned as a pointer to it, so it lasts until the next refusal or parse. A
 * length table taken before a refusal stays attached to the cut, so the cut has to be freed after
 * a failure too, and before it is made again.
 */
#include "driver/record_cut.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/aligned_alloc.h"
#include "base/regular_file.h"
#include "base/shown_name.h"

const char kRecordsVariable[] = "BLOCKTALLY_RECORDS";

namespace {

constexpr char kIndexPrefix[] = "index:";
constexpr size_t kIndexPrefixLength = sizeof kIndexPrefix - 1;
// The longest index line a valid index can have: a length below 2^31 has at
// most ten digits, then CR LF.
constexpr uint64_t kLongestIndexLine = 12;

// The attribute has the compiler check the arguments from the third on against the format, as it
// does for printf.
const char* refuse(RecordCut* cut, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* refuse(RecordCut* cut, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(cut->refusal, sizeof cut->refusal, format, args);
    va_end(args);
    return cut->refusal;
}

// Digits only, at most 10 of them, and the value within 32 bits.
bool parse_length(const char* s, size_t n, uint64_t* value)
{
    // Ten digits reach at most 9999999999, far inside 64 bits, so the sum below cannot wrap and
    // the 32-bit test can wait until the end: 4294967295 passes, 4294967296 does not.
    if (n == 0 || n > 10)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    *value = v;
    return v <= UINT32_MAX;
}

// Has to run before cut->records is raised: a count of 0 is what marks the first record, whose
// length replaces the initial shortest of 0.
void note_length(RecordCut* cut, uint32_t n)
{
    if (cut->records == 0 || n < cut->shortest)
        cut->shortest = n;
    if (n > cut->longest)
        cut->longest = n;
}

uint32_t* alloc_lengths(const RecordCut* cut, uint64_t records)
{
    // An empty cut still takes room for one length, so the source is not asked for zero bytes.
    return reinterpret_cast<uint32_t*>(cut->blocks.take((records == 0 ? 1 : records) * sizeof(uint32_t)));
}

// Scans twice: once to count the lines for a table of the exact size, once to fill it. Both scans
// end a record just after its newline, so they agree on the count. "ab\n\ncd" gives 3, 1 and 2: a
// blank line still has its newline, so no record is empty.
const char* cut_lines(RecordCut* cut, const uint8_t* input, uint32_t count, uint32_t block_size)
{
    uint64_t lines = 0;
    for (const uint8_t* p = input; p < input + count;) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(input + count - p));
        ++lines;
        p = nl == nullptr ? input + count : static_cast<const uint8_t*>(nl) + 1;
    }
    cut->lengths = alloc_lengths(cut, lines);
    if (cut->lengths == nullptr)
        return refuse(cut, "%s lines: no memory for the lengths of %llu records", kRecordsVariable,
                      static_cast<unsigned long long>(lines));
    uint64_t at = 0;
    while (at < count) {
        const void* nl = std::memchr(input + at, '\n', static_cast<size_t>(count - at));
        const uint64_t end = nl == nullptr ? count : static_cast<uint64_t>(static_cast<const uint8_t*>(nl) - input) + 1;
        const uint64_t n = end - at;
        if (n > block_size)
            return refuse(cut,
                          "%s lines: line %llu (from byte %llu) is %llu bytes, longer than the block size (%u bytes)",
                          kRecordsVariable, static_cast<unsigned long long>(cut->records + 1),
                          static_cast<unsigned long long>(at), static_cast<unsigned long long>(n), block_size);
        note_length(cut, static_cast<uint32_t>(n));
        cut->lengths[cut->records++] = static_cast<uint32_t>(n);
        at = end;
    }
    return nullptr;
}

const char* cut_fixed(RecordCut* cut, uint32_t count)
{
    // Rounds up, in 64 bits so that the sum cannot wrap: 10 bytes cut by 4 make (10 + 3) / 4 = 3
    // records, the last 10 - 2 * 4 = 2 bytes. The parse has ruled out a length of 0, which would
    // divide by zero here.
    cut->records = (uint64_t{count} + cut->fixed - 1) / cut->fixed;
    if (cut->records != 0) {
        const uint32_t last = count - static_cast<uint32_t>((cut->records - 1) * cut->fixed);
        cut->shortest = last;
        cut->longest = cut->records > 1 ? cut->fixed : last;
    }
    return nullptr;
}

// One index line, CR LF or LF ended (the last may end without either).
const char* index_line(RecordCut* cut, const char* path, const char* line, size_t n, uint64_t line_no,
                       uint64_t* sum, uint32_t count, uint32_t block_size)
{
    // Drops a single CR; a line left empty then fails parse_length, so a blank line refuses the
    // index.
    if (n != 0 && line[n - 1] == '\r')
        --n;
    uint64_t v = 0;
    if (!parse_length(line, n, &v)) {
        char shown[48];
        std::snprintf(shown, sizeof shown, "%.*s%s", static_cast<int>(n < 40 ? n : 40), line, n > 40 ? "..." : "");
        return refuse(cut, "%s index \"%s\": line %llu is not a length in bytes: \"%s\"", kRecordsVariable, path,
                      static_cast<unsigned long long>(line_no), shown_name(shown).c_str());
    }
    if (v == 0)
        return refuse(cut, "%s index \"%s\": line %llu is a record of 0 bytes", kRecordsVariable, path,
                      static_cast<unsigned long long>(line_no));
    if (v > block_size)
        return refuse(cut,
                      "%s index \"%s\": line %llu is a record of %llu bytes, longer than the block size (%u bytes)",
                      kRecordsVariable, path, static_cast<unsigned long long>(line_no),
                      static_cast<unsigned long long>(v), block_size);
    *sum += v;
    // Tested after each line, so the refusal names the first line that overruns the input. The sum
    // passes count by at most one block size before that, so it cannot wrap.
    if (*sum > count)
        return refuse(cut,
                      "%s index \"%s\": the records up to line %llu add up to %llu bytes, more than the input's %u",
                      kRecordsVariable, path, static_cast<unsigned long long>(line_no),
                      static_cast<unsigned long long>(*sum), count);
    note_length(cut, static_cast<uint32_t>(v));
    cut->lengths[cut->records++] = static_cast<uint32_t>(v);
    return nullptr;
}

// Checks the index before trusting its numbers: its kind, then its size, then each line, and last
// the total. Once the file is open, every way out closes it.
const char* cut_index(RecordCut* cut, uint32_t count, uint32_t block_size)
{
    // Kept in a local because path points into it and the refusals below use it.
    const std::string shown = shown_name(cut->index);
    const char* path = shown.c_str();
    RegularFile file;
    switch (open_regular_file(cut->index, FileUse::kRead, &file)) {
    case FileCheck::kRegular: break;
    case FileCheck::kCannotOpen:
        return refuse(cut, "%s index \"%s\" cannot be opened: %s", kRecordsVariable, path, file.why);
    case FileCheck::kNotRegular:
        return refuse(cut, "%s index \"%s\" is %s, not a regular file", kRecordsVariable, path, file.why);
    }
    const int fd = file.fd;
    // Every record holds at least one input byte and takes one line.
    const uint64_t most_bytes = (uint64_t{count} + 1) * kLongestIndexLine;
    if (file.size > most_bytes) {
        close(fd);
        return refuse(cut, "%s index \"%s\" is %llu bytes, more than an index of a %u-byte input can hold",
                      kRecordsVariable, path, static_cast<unsigned long long>(file.size), count);
    }
    // At most one record per two index bytes ("1\n"), and per input byte.
    uint64_t most_records = file.size / 2 + 1;
    // A 9-byte index gives 9 / 2 + 1 = 5, the 1 for a last line without its newline; an input of 3
    // bytes brings that down to 3, as records of 0 bytes are refused.
    if (most_records > count)
        most_records = count;
    cut->lengths = alloc_lengths(cut, most_records);
    if (cut->lengths == nullptr) {
        close(fd);
        return refuse(cut, "%s index \"%s\": no memory for the lengths of its records", kRecordsVariable, path);
    }

    // Streamed through a small buffer: `line` gathers a line across reads.
    char buf[65536];
    // Holds 14 characters. A line that fills it has at least 13 left once a CR is dropped, more
    // than parse_length accepts, so a cut-off line cannot pass for a shorter valid number.
    char line[kLongestIndexLine + 2];
    size_t line_len = 0;
    bool line_too_long = false;
    uint64_t line_no = 0, sum = 0;
    const char* why = nullptr;
    ssize_t got;
    // A refusal is tested before the next read, so it ends the loop at once; a read interrupted by
    // a signal is tried again, and 0 is the end of the file.
    while (why == nullptr && (got = read(fd, buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            why = refuse(cut, "%s index \"%s\" cannot be read: %s", kRecordsVariable, path, std::strerror(errno));
            break;
        }
        for (ssize_t i = 0; i < got && why == nullptr; ++i) {
            if (buf[i] != '\n') {
                if (line_len < sizeof line)
                    line[line_len++] = buf[i];
                else
                    line_too_long = true;
                continue;
            }
            ++line_no;
            if (line_too_long)
                line_len = sizeof line;  // shown cut short, refused as not a length
            why = index_line(cut, path, line, line_len, line_no, &sum, count, block_size);
            line_len = 0;
            line_too_long = false;
        }
    }
    // Text after the last newline is one more line, not yet counted in line_no. A file that ends
    // in a newline leaves nothing here, so it gets no blank line.
    if (why == nullptr && (line_len != 0 || line_too_long))
        why = index_line(cut, path, line, line_too_long ? sizeof line : line_len, line_no + 1, &sum, count,
                         block_size);
    close(fd);
    // A sum above count was refused at its line, so this catches records that fall short: 3 and 4
    // for an input of 10. An empty index suits an empty input.
    if (why == nullptr && sum != count)
        why = refuse(cut, "%s index \"%s\": the records add up to %llu bytes, the input has %u", kRecordsVariable, path,
                     static_cast<unsigned long long>(sum), count);
    return why;
}

}  // namespace

const char* record_cut_name(CutForm form)
{
    switch (form) {
    case CutForm::kBlocks: return "blocks";
    case CutForm::kLines: return "lines";
    case CutForm::kFixed: return "fixed";
    case CutForm::kIndex: return "index";
    }
    return "blocks";
}

const char* record_cut_parse(RecordCut* cut, const char* text, uint32_t block_size, const BlockSource& blocks)
{
    *cut = RecordCut{CutForm::kBlocks, 0, nullptr, nullptr, 0, 0, 0, blocks, ""};
    if (text == nullptr || *text == '\0')
        return nullptr;
    if (std::strcmp(text, "lines") == 0) {
        cut->form = CutForm::kLines;
        return nullptr;
    }
    if (std::strncmp(text, kIndexPrefix, kIndexPrefixLength) == 0) {
        if (text[kIndexPrefixLength] == '\0')
            return refuse(cut, "%s \"%s\" names no index file: give index:PATH", kRecordsVariable,
                          shown_name(text).c_str());
        cut->form = CutForm::kIndex;
        // Points into the caller's text, which therefore has to outlive the cut.
        cut->index = text + kIndexPrefixLength;
        return nullptr;
    }
    uint64_t n = 0;
    // Text that is not a number of at most 32 bits, such as "-5" or "1e3", falls through to the
    // last refusal; "0" does parse and is refused for its range.
    if (parse_length(text, std::strlen(text), &n)) {
        if (n < 1 || n > block_size)
            return refuse(cut, "%s \"%s\": a record length must be from 1 to the block size (%u bytes)",
                          kRecordsVariable,
                          shown_name(text).c_str(), block_size);
        cut->form = CutForm::kFixed;
        cut->fixed = static_cast<uint32_t>(n);
        return nullptr;
    }
    return refuse(cut, "%s \"%s\" is not a record cut: give lines, a record length in bytes (1 to %u), or index:PATH",
                  kRecordsVariable, shown_name(text).c_str(), block_size);
}

const char* record_cut_make(RecordCut* cut, const uint8_t* input, uint32_t count, uint32_t block_size)
{
    // Starts the count and the extremes afresh; kBlocks leaves them at 0, and the passes work out
    // their own blocks.
    cut->records = 0;
    cut->shortest = cut->longest = 0;
    switch (cut->form) {
    case CutForm::kBlocks: return nullptr;
    case CutForm::kLines: return cut_lines(cut, input, count, block_size);
    case CutForm::kFixed: return cut_fixed(cut, count);
    case CutForm::kIndex: return cut_index(cut, count, block_size);
    }
    return nullptr;
}

void record_cut_describe(const RecordCut& cut, char* line, uint32_t size)
{
    char form[32];
    if (cut.form == CutForm::kFixed)
        std::snprintf(form, sizeof form, "%u", cut.fixed);
    // Ten bytes cut by 4 read: records "4": 3 records, 2 to 4 bytes each. The string from
    // shown_name is a temporary that lives until this call returns, so its c_str() is valid here.
    std::snprintf(line, size, "records \"%s%s\": %llu record%s, %u to %u bytes each",
                  cut.form == CutForm::kFixed ? form
                  : cut.form == CutForm::kIndex ? kIndexPrefix
                                                : record_cut_name(cut.form),
                  cut.form == CutForm::kIndex ? shown_name(cut.index).c_str() : "",
                  static_cast<unsigned long long>(cut.records),
                  cut.records == 1 ? "" : "s", cut.shortest, cut.longest);
}

void record_cut_free(RecordCut* cut)
{
    if (cut->lengths != nullptr)
        cut->blocks.give_back(reinterpret_cast<uint8_t*>(cut->lengths));
    // Cleared so that a second call gives nothing back twice; the count and the extremes stay as
    // they were.
    cut->lengths = nullptr;
}
