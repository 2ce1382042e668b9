/*
 * Writes a run's facts as one JSON object, in two steps. details_prepare fills the caller's plan
 * before the run and returns a request that carries write_details with the plan as its context;
 * write_details later joins that plan with the facts it is handed. The put_ helpers print straight
 * to the stream and nothing is assembled in memory first, so commas, quotes and braces have to
 * balance by hand across the calls. Strings pass through put_string, which does the escaping.
 */
#include "common/details.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/build_config.h"
#include "common/build_info.h"
#include "driver/record_cut.h"
#include "driver/run_facts.h"

namespace {

// A JSON string: quotes, backslashes and control bytes escaped; a byte that
// is not part of valid UTF-8 (a file name may hold any) as the code point of
// the same value, so that the file stays valid JSON.
void put_string(FILE* f, const char* s)
{
    std::fputc('"', f);
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            std::fputc('\\', f);
            std::fputc(c, f);
            ++p;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            std::fprintf(f, "\\u%04x", c);
            ++p;
            continue;
        }
        if (c < 0x80) {
            std::fputc(c, f);
            ++p;
            continue;
        }
        // A whole UTF-8 sequence goes as it is.
        const int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        bool whole = len != 0;
        // Continuation bytes have the form 10xxxxxx. The terminating zero does not, so a sequence
        // cut off by the end of the string stops the loop there and nothing beyond the terminator
        // is read.
        for (int k = 1; whole && k < len; ++k)
            whole = (p[k] & 0xC0) == 0x80;
        if (whole) {
            std::fwrite(p, 1, static_cast<size_t>(len), f);
            p += len;
        }
        else {
            std::fprintf(f, "\\u%04x", c);
            ++p;
        }
    }
    std::fputc('"', f);
}

void put_key(FILE* f, const char* key)
{
    put_string(f, key);
    std::fputs(": ", f);
}

// "key": "text"
void put_text_field(FILE* f, const char* key, const char* text)
{
    put_key(f, key);
    put_string(f, text);
}

void put_u64(FILE* f, uint64_t v)
{
    // uint64_t is a different type from platform to platform; the cast makes the argument fit %llu
    // on all of them.
    std::fprintf(f, "%llu", static_cast<unsigned long long>(v));
}

// v, or null where it is not known.
void put_u64_or_null(FILE* f, bool known, uint64_t v)
{
    if (known)
        put_u64(f, v);
    else
        std::fputs("null", f);
}

// s as a JSON string, or null where there is none.
void put_string_or_null(FILE* f, const char* s)
{
    if (s != nullptr)
        put_string(f, s);
    else
        std::fputs("null", f);
}

// The CPU's model name, as the kernel gives it.
std::string cpu_model()
{
    // The result is empty when the file cannot be opened or has no "model name" line, and the
    // details then show an empty string, not null.
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr)
        return "";
    char line[512];
    std::string model;
    // The kernel repeats the line for each processor; the first one that yields a name ends the
    // loop.
    while (model.empty() && std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "model name", 10) == 0)
            if (const char* colon = std::strchr(line, ':')) {
                // Skips the colon and one space after it, so "model name : X" gives "X"; the loop
                // below drops the newline that fgets keeps. With nothing after the colon, colon[1]
                // is still inside the line, at worst its terminator.
                model = colon + 1 + (colon[1] == ' ' ? 1 : 0);
                while (!model.empty() && (model.back() == '\n' || model.back() == ' '))
                    model.pop_back();
            }
    std::fclose(f);
    return model;
}

// *sep is empty for the first library and becomes a comma and line break from then on. The caller
// therefore needs no count, even though it skips some entries and cannot tell which one will be
// the last.
void put_library(FILE* f, const char* name, const char* version, VersionSource source, const char** sep)
{
    std::fputs(*sep, f);
    *sep = ",\n      ";
    std::fputs("{", f);
    put_text_field(f, "name", name);
    std::fputs(", ", f);
    put_text_field(f, "version", version);
    std::fputs(", ", f);
    put_text_field(f, "source", version_source_name(source));
    std::fputs("}", f);
}

// Every library the program links, each once, as its lists name them.
void put_libraries(FILE* f, const DetailsProgram& p)
{
    // Holds pointers only; the names belong to the descriptors.
    std::vector<const char*> seen;
    const char* sep = "";
    std::fputs("[\n      ", f);
    for (const DescriptorList* list : {p.names, p.also_linked}) {
        if (list == nullptr)
            continue;
        for (const Descriptor* d : *list) {
            const Library& lib = d->library;
            // Several descriptors may name the same library. Names are compared by their text, not
            // by address, and the first descriptor to name one supplies the version and source
            // that are printed. Entries without a library are left out.
            if (lib.name == nullptr ||
                std::any_of(seen.begin(), seen.end(), [&](const char* s) { return std::strcmp(s, lib.name) == 0; }))
                continue;
            seen.push_back(lib.name);
            put_library(f, lib.name, lib.version(), lib.source, &sep);
        }
    }
    std::fputs("\n    ]", f);
}

void put_latency(FILE* f, const BlockLatency& l, bool frame_resets)
{
    std::fputs("{", f);
    const std::pair<const char*, uint64_t> figures[] = {
        {"p50_ns", l.p50}, {"p90_ns", l.p90}, {"p99_ns", l.p99}, {"max_ns", l.max}};
    for (const auto& [key, value] : figures) {
        put_key(f, key);
        put_u64(f, value);
        std::fputs(", ", f);
    }
    // When the reset happens inside the coding there is no separate time to report, so both reset
    // figures are null. A zero would read as a reset that costs nothing.
    put_key(f, "reset_p50_ns");
    put_u64_or_null(f, frame_resets, l.reset_p50);
    std::fputs(", ", f);
    put_key(f, "reset_p99_ns");
    put_u64_or_null(f, frame_resets, l.reset_p99);
    std::fputs("}", f);
}

// The times stay in the order of the passes, and zero passes give an empty array.
void put_passes(FILE* f, const PhaseFacts& p)
{
    std::fputs("[", f);
    for (uint32_t i = 0; i < p.passes; ++i) {
        if (i != 0)
            std::fputs(", ", f);
        put_u64(f, p.pass_ns[i]);
    }
    std::fputs("]", f);
}

// How the input was cut, with the records' lengths at every tenth.
void put_cut(FILE* f, const RecordCut* cut)
{
    std::fputs("{", f);
    put_key(f, "form");
    // A missing cut counts as plain blocks. That form has no records to describe, so the object
    // closes here with "form" as its single field.
    if (cut == nullptr || cut->form == CutForm::kBlocks) {
        put_string(f, "blocks");
        std::fputs("}", f);
        return;
    }
    put_string(f, record_cut_name(cut->form));
    std::fprintf(f, ", \"records\": %llu, \"shortest\": %u, \"longest\": %u",
                 static_cast<unsigned long long>(cut->records), cut->shortest, cut->longest);
    if (cut->form == CutForm::kFixed)
        std::fprintf(f, ", \"length\": %u", cut->fixed);
    if (cut->form == CutForm::kIndex) {
        std::fputs(", ", f);
        put_text_field(f, "index", cut->index);
    }
    // The lengths are optional: without them, or with no records, the field is left out. The ranks
    // below need at least one element.
    if (cut->lengths != nullptr && cut->records != 0) {
        // nth_element reorders what it works on, so it gets a copy and the run's own array keeps
        // its order. Later rounds may search the reordered copy, since it still holds the same
        // values.
        std::vector<uint32_t> lengths(cut->lengths, cut->lengths + cut->records);
        std::fputs(", \"length_quantiles\": [", f);
        for (uint32_t k = 0; k < kRatioQuantiles; ++k) {
            const uint64_t n = lengths.size();
            // Nearest rank, counted from 1 and rounded up: k = 0 gives the shortest record and the
            // last k the longest. If kRatioQuantiles is 11, 25 records and k = 5 give (125 + 9) /
            // 10 = 13, the middle one.
            uint64_t rank = k == 0 ? 1 : (n * k + kRatioQuantiles - 2) / (kRatioQuantiles - 1);
            rank = std::max<uint64_t>(1, std::min(rank, n));
            std::nth_element(lengths.begin(), lengths.begin() + static_cast<long>(rank - 1), lengths.end());
            std::fprintf(f, "%s%u", k == 0 ? "" : ", ", lengths[rank - 1]);
        }
        std::fputs("]", f);
    }
    std::fputs("}", f);
}

// The context must be the DetailsPlan that details_prepare filled. argv[3] and argv[4] are read
// unchecked, which relies on program_main having turned away command lines with fewer than five
// entries.
bool write_details(FILE* f, const RunFacts& facts, void* context)
{
    const DetailsPlan& p = *static_cast<const DetailsPlan*>(context);
    const char* name = p.argv[3];
    const Descriptor* d = find_descriptor(*p.program.names, name);
    // Fails before the first byte is written, so an unknown name leaves no half-finished object.
    if (d == nullptr)
        return false;
    const int32_t used = descriptor_level_used(*d, p.level);
    const char* reset = descriptor_reset_form(*d, p.level);
    const bool frame_resets = std::strcmp(reset, "inside-coding") != 0;

    std::fputs("{\n  \"format\": \"blocktally-details 1\",\n  ", f);
    put_text_field(f, "program", p.program.program);
    std::fputs(",\n  ", f);
    put_text_field(f, "date", p.date);
    std::fputs(",\n  \"command\": [", f);
    for (int i = 0; i < p.argc; ++i) {
        if (i != 0)
            std::fputs(", ", f);
        put_string(f, p.argv[i]);
    }
    std::fputs("],\n  \"run\": {\n    ", f);
    put_text_field(f, "name", name);
    std::fputs(", ", f);
    put_text_field(f, "kind", p.program.kind);
    std::fputs(",\n    ", f);
    put_text_field(f, "level_given", p.argv[4]);
    std::fprintf(f, ", \"level\": %d, \"level_used\": ", static_cast<int>(p.level));
    // A number appears only when the level used differs from the one asked for; null means the
    // level ran as given.
    if (used != p.level)
        std::fprintf(f, "%d", static_cast<int>(used));
    else
        std::fputs("null", f);
    std::fprintf(f, ",\n    \"block_size\": %u, \"attempts\": %u, \"input_bytes\": %u, \"blocks\": %llu,\n    ",
                 facts.block_size, facts.attempts, facts.input_bytes, static_cast<unsigned long long>(facts.blocks));
    put_text_field(f, "reset", reset);
    std::fputs(",\n    ", f);
    put_key(f, "cut");
    put_cut(f, facts.cut);
    std::fputs("\n  },\n  \"build\": {\n    ", f);
    put_text_field(f, "project_version", kProjectVersion);
    std::fputs(", ", f);
    put_key(f, "commit");
    // A build without a commit carries the text "unknown", which becomes null so that readers need
    // not know that word.
    put_string_or_null(f, std::strcmp(kBuildCommit, "unknown") == 0 ? nullptr : kBuildCommit);
    std::fputs(",\n    ", f);
    put_text_field(f, "compiler", kBuildCompiler);
    std::fputs(", ", f);
    put_text_field(f, "build_type", kBuildType);
    std::fputs(",\n    ", f);
    put_text_field(f, "flags", kBuildFlags);
    std::fputs(",\n    \"libraries\": ", f);
    put_libraries(f, p.program);
    std::fputs("\n  },\n  \"machine\": {", f);
    put_text_field(f, "cpu", cpu_model().c_str());
    std::fprintf(f, ", \"cores\": %ld, \"load_average\": ", sysconf(_SC_NPROCESSORS_ONLN));
    if (p.load_known)
        std::fprintf(f, "[%.2f, %.2f, %.2f]", p.load[0], p.load[1], p.load[2]);
    else
        std::fputs("null", f);
    std::fputs("},\n  \"memory\": {", f);
    std::fprintf(f, "\"state_bytes\": %llu, \"codec_memory_bytes\": %llu, \"state_used_bytes\": ",
                 static_cast<unsigned long long>(facts.state_bytes),
                 static_cast<unsigned long long>(facts.codec_memory_bytes));
    // UINT64_MAX marks a figure that was not measured, here and for the heap bytes below.
    put_u64_or_null(f, facts.state_used_bytes != UINT64_MAX, facts.state_used_bytes);
    std::fputs(", \"heap_bytes_outside\": ", f);
    put_u64_or_null(f, facts.heap_bytes_outside != UINT64_MAX, facts.heap_bytes_outside);
    std::fputs(",\n    ", f);
    put_key(f, "note");
    put_string_or_null(f, d->memory_note);
    std::fputs("},\n  \"passes\": {\"compress_ns\": ", f);
    put_passes(f, facts.compress);
    std::fputs(", \"decompress_ns\": ", f);
    put_passes(f, facts.decompress);
    std::fprintf(f, "},\n  \"latency\": {\n    \"warm_cache\": true, \"clock_overhead_ns\": %llu,\n    ",
                 static_cast<unsigned long long>(facts.clock_overhead_ns));
    put_text_field(f, "note", "per block: the reset before it and its coding, from one extra pass of each phase after the "
                  "timed ones, with caches warm (a store that reads one record cold pays more)");
    std::fputs(",\n    \"compress\": ", f);
    put_latency(f, facts.compress.latency, frame_resets);
    std::fputs(",\n    \"decompress\": ", f);
    put_latency(f, facts.decompress.latency, frame_resets);
    std::fprintf(f, "\n  },\n  \"sizes\": {\"compressed_bytes\": %llu, \"payload_bytes\": %llu, \"ratio_deciles\": [",
                 static_cast<unsigned long long>(facts.compressed_bytes),
                 static_cast<unsigned long long>(facts.payload_bytes));
    for (uint32_t k = 0; k < kRatioQuantiles; ++k)
        std::fprintf(f, "%s%.6g", k == 0 ? "" : ", ", facts.ratio_quantiles[k]);
    std::fputs("]}\n}\n", f);
    // The stream's error flag stays set once raised, so this one check covers the earlier prints
    // too.
    return std::ferror(f) == 0;
}

}  // namespace

// The returned pointer leads into *plan, and the request's context points back to *plan, so the
// plan must neither move nor be copied while the request is in use.
const DetailsRequest* details_prepare(DetailsPlan* plan, const DetailsProgram& program, int argc, char** argv,
                                      int32_t level, const ProgramEnvironment& environment)
{
    if (environment.details == nullptr)
        return nullptr;
    DetailsPlan& p = *plan;
    p.program = program;
    p.argc = argc;
    p.argv = argv;
    p.level = level;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The time is UTC, as the closing Z says; the text takes 20 characters and a terminator, well
    // within date.
    std::strftime(p.date, sizeof p.date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // getloadavg may deliver fewer than three values or fail with -1. load is then not to be read,
    // and write_details prints null.
    p.load_known = getloadavg(p.load, 3) == 3;
    // Assigns the whole request, so reads has to be set after it or would be overwritten.
    p.request = DetailsRequest{environment.details, write_details, plan};
    // The dictionary the variable names is the user's, whether or not this
    // codec reads it.
    if (environment.dictionary != nullptr)
        p.request.reads = GuardedFile{"the dictionary", -1, environment.dictionary};
    return &p.request;
}
