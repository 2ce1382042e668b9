/*
 * Keeps the one dictionary the process currently uses, either the built-in bytes or a file's, and
 * hands out views of it. Choosing a file runs in a fixed order: open, admission by size, admission
 * by first bytes, full read, then a trial load by zstd; the choice changes only once all have
 * passed. The reading steps take the caller's rules, while the trial load is for zstd alone.
 * Failures travel up as message strings, with null for success. The state is plain globals without
 * a lock.
 */
#include "zstd_codecs/dictionary.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/progress.h"
#include "base/regular_file.h"
#include "base/shown_name.h"

const char kDictionaryVariable[] = "BLOCKTALLY_DICTIONARY";

namespace {

// Owns nothing: it points at the built-in bytes or at g_loaded.
ZstdDictionary g_chosen{builtin_dictionary, builtin_dictionary_size};

// The file's dictionary, kept for the process.
std::string g_loaded_path;
void* g_loaded = nullptr;
size_t g_loaded_size = 0;

// Shared by all refusals, so a message lasts only until the next one.
char g_refusal[600];

const char* refusal(const char* path, const char* why, const char* detail = "")
{
    // No argument may point into g_refusal, as snprintf's source and target must not overlap.
    std::snprintf(g_refusal, sizeof g_refusal, "%s \"%s\" %s%s", kDictionaryVariable, shown_name(path).c_str(), why,
                  detail);
    return g_refusal;
}

uint32_t le32(const uint8_t* p)
{
    // Built byte by byte, so host order and alignment do not matter: 01 02 00 00 gives 513.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

const char kNoMagic[] = "it does not start with zstd's dictionary magic number";

// A zstd dictionary: below 2 GiB, from its size; zstd's magic number, from
// its first bytes.
const char* admit_zstd(const void*, uint64_t size, const uint8_t* head, size_t head_size)
{
    if (size > kDictionaryFileMax)
        return "it is 2 GiB or larger";
    // A null head means nothing has been read yet, so only the size is judged. An empty file
    // passes that call and is refused here on the second, with head_size 0.
    if (head != nullptr && !starts_with_dictionary_magic(head, head_size))
        return kNoMagic;
    return nullptr;
}

const DictionaryFileRules kZstdRules = {"is not a zstd dictionary: ", admit_zstd};

// Whether zstd takes the bytes, magic number checked, as a dictionary in its
// format for both directions: ID and entropy tables.
const char* not_a_dictionary(const uint8_t* data, size_t size)
{
    if (size < 8)
        return kNoMagic;
    // fullDict makes zstd reject bytes it would otherwise take as raw content. byRef avoids a
    // copy, and is sound because both objects are freed before returning.
    ZSTD_DDict* d = ZSTD_createDDict_advanced(data, size, ZSTD_dlm_byRef, ZSTD_dct_fullDict, ZSTD_defaultCMem);
    ZSTD_CDict* c = ZSTD_createCDict_advanced(data, size, ZSTD_dlm_byRef, ZSTD_dct_fullDict,
                                              ZSTD_getCParams(3, 0, size), ZSTD_defaultCMem);
    const bool ok = d != nullptr && c != nullptr;
    ZSTD_freeDDict(d);
    ZSTD_freeCDict(c);
    return ok ? nullptr : "it has entropy tables zstd cannot load";
}

// The open file's bytes, read whole once the rules admit its size and its
// first bytes; anything else is refused having read at most those.
const char* read_admitted(const char* path, const RegularFile& file, const DictionaryFileRules& rules,
                          uint8_t** out)
{
    if (const char* no = rules.admit(rules.context, file.size, nullptr, 0))
        return refusal(path, rules.not_one, no);
    uint8_t head[kDictionaryHeadBytes];
    const size_t head_size = file.size < kDictionaryHeadBytes ? static_cast<size_t>(file.size) : kDictionaryHeadBytes;
    if (const char* failed = read_exactly(file.fd, head, head_size))
        return refusal(path, "cannot be read: ", failed);
    if (const char* no = rules.admit(rules.context, file.size, head, head_size))
        return refusal(path, rules.not_one, no);
    // malloc(0) may return null, which would read as out of memory, hence at least one byte.
    auto* bytes = static_cast<uint8_t*>(std::malloc(file.size > 0 ? static_cast<size_t>(file.size) : 1));
    if (bytes == nullptr)
        return refusal(path, "does not fit in memory");
    // The head has already been consumed from the descriptor, so it is copied and reading goes on
    // after it.
    std::memcpy(bytes, head, head_size);
    if (const char* failed = read_exactly(file.fd, bytes + head_size, file.size - head_size)) {
        std::free(bytes);
        return refusal(path, "cannot be read: ", failed);
    }
    *out = bytes;
    return nullptr;
}

// Reads the file as a zstd dictionary, checked whole.
const char* load(const char* path)
{
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    if (const char* why = dictionary_file_read(path, kZstdRules, &bytes, &size))
        return why;
    if (const char* bad = not_a_dictionary(bytes, static_cast<size_t>(size))) {
        std::free(bytes);
        return refusal(path, kZstdRules.not_one, bad);
    }
    // Nothing refers to an earlier file's dictionary once another is chosen.
    std::free(g_loaded);
    // Replaced only after the new file passed, so a failed load leaves the earlier dictionary
    // usable.
    g_loaded = bytes;
    g_loaded_size = static_cast<size_t>(size);
    g_loaded_path = path;
    return nullptr;
}

}  // namespace

// On failure the previous choice stands. Going back to the built-in one keeps the loaded file for
// later.
const char* zstd_choose_dictionary(const char* path)
{
    if (path == nullptr || *path == '\0') {
        g_chosen = ZstdDictionary{builtin_dictionary, builtin_dictionary_size};
        return nullptr;
    }
    // Compares the path text only: the same name again reuses the bytes in memory without
    // rereading the file.
    if (g_loaded == nullptr || g_loaded_path != path)
        if (const char* why = load(path))
            return why;
    g_chosen = ZstdDictionary{g_loaded, g_loaded_size};
    std::fprintf(stderr, "dictionary \"%s\": %zu bytes, ID %u\n", shown_name(path).c_str(), g_loaded_size,
                 ZSTD_getDictID_fromDict(g_loaded, g_loaded_size));
    return nullptr;
}

ZstdDictionary zstd_dictionary()
{
    return g_chosen;
}

bool starts_with_dictionary_magic(const uint8_t* head, size_t head_size)
{
    // The length test comes first, so le32 never reads past a short head.
    return head_size >= kDictionaryHeadBytes && le32(head) == kDictionaryMagic;
}

// On success the caller owns *bytes and releases it with std::free; on failure neither output is
// written.
const char* dictionary_file_read(const char* path, const DictionaryFileRules& rules, uint8_t** bytes, uint64_t* size)
{
    RegularFile file;
    switch (open_regular_file(path, FileUse::kRead, &file)) {
    case FileCheck::kRegular: break;
    case FileCheck::kCannotOpen: return refusal(path, "cannot be opened: ", file.why);
    // The temporary string lives until refusal has copied its text.
    case FileCheck::kNotRegular: return refusal(path, rules.not_one, (std::string("it is ") + file.why).c_str());
    }
    // Reading and checking a dictionary of a GiB takes seconds.
    char what[160];
    std::snprintf(what, sizeof what, "reading the dictionary \"%s\" (%llu bytes)", shown_name(path).c_str(),
                  static_cast<unsigned long long>(file.size));
    slow_step_begin(what);
    uint8_t* whole = nullptr;
    const char* why = read_admitted(path, file, rules, &whole);
    slow_step_end();
    close(file.fd);
    if (why != nullptr)
        return why;
    *bytes = whole;
    *size = file.size;
    return nullptr;
}
