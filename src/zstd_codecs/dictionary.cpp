#include "zstd_codecs/dictionary.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/progress.h"
#include "driver/regular_file.h"
#include "driver/shown_name.h"
#include "zstd_codecs/dict_driver.h"

const char kDictionaryVariable[] = "BLOCKTALLY_DICTIONARY";

namespace {

ZstdDictionary g_chosen{builtin_dictionary, builtin_dictionary_size};

// The file's dictionary, kept for the process.
std::string g_loaded_path;
void* g_loaded = nullptr;
size_t g_loaded_size = 0;

char g_refusal[600];

const char* refusal(const char* path, const char* why, const char* detail = "")
{
    std::snprintf(g_refusal, sizeof g_refusal, "%s \"%s\" %s%s", kDictionaryVariable, shown_name(path).c_str(), why,
                  detail);
    return g_refusal;
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr size_t kMagicBytes = 4;
const char kNoMagic[] = "does not start with zstd's dictionary magic number";

// Whether zstd takes the bytes, magic number checked, as a dictionary in its
// format for both directions: ID and entropy tables.
const char* not_a_dictionary(const uint8_t* data, size_t size)
{
    if (size < 8)
        return kNoMagic;
    ZSTD_DDict* d = ZSTD_createDDict_advanced(data, size, ZSTD_dlm_byRef, ZSTD_dct_fullDict, ZSTD_defaultCMem);
    ZSTD_CDict* c = ZSTD_createCDict_advanced(data, size, ZSTD_dlm_byRef, ZSTD_dct_fullDict,
                                              ZSTD_getCParams(3, 0, size), ZSTD_defaultCMem);
    const bool ok = d != nullptr && c != nullptr;
    ZSTD_freeDDict(d);
    ZSTD_freeCDict(c);
    return ok ? nullptr : "has entropy tables zstd cannot load";
}

// The bytes of a regular file below 2 GiB that starts with the magic
// number, read whole; anything else is refused having read at most its
// first bytes.
const char* read_dictionary(const char* path, int fd, uint64_t size, uint8_t** out)
{
    if (size > kDictionaryFileMax)
        return refusal(path, "is not a zstd dictionary: ", "it is 2 GiB or larger");
    uint8_t head[kMagicBytes];
    if (size < kMagicBytes)
        return refusal(path, "is not a zstd dictionary: it ", kNoMagic);
    if (const char* why = read_exactly(fd, head, kMagicBytes))
        return refusal(path, "cannot be read: ", why);
    if (le32(head) != kDictionaryMagic)
        return refusal(path, "is not a zstd dictionary: it ", kNoMagic);
    auto* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (bytes == nullptr)
        return refusal(path, "does not fit in memory");
    std::memcpy(bytes, head, kMagicBytes);
    const char* why = read_exactly(fd, bytes + kMagicBytes, size - kMagicBytes);
    if (why != nullptr)
        why = refusal(path, "cannot be read: ", why);
    else if (const char* bad = not_a_dictionary(bytes, static_cast<size_t>(size)))
        why = refusal(path, "is not a zstd dictionary: it ", bad);
    if (why != nullptr) {
        std::free(bytes);
        return why;
    }
    *out = bytes;
    return nullptr;
}

// Opens the file without blocking (a FIFO or a device is refused, not
// waited for) and reads it as a dictionary.
const char* load(const char* path)
{
    RegularFile file;
    switch (open_regular_file(path, FileUse::kRead, &file)) {
    case FileCheck::kRegular: break;
    case FileCheck::kCannotOpen: return refusal(path, "cannot be opened: ", file.why);
    case FileCheck::kNotRegular: return refusal(path, "is not a zstd dictionary: it is ", file.why);
    }
    // Reading and checking a dictionary of a GiB takes seconds.
    char what[160];
    std::snprintf(what, sizeof what, "reading the dictionary \"%s\" (%llu bytes)", shown_name(path).c_str(),
                  static_cast<unsigned long long>(file.size));
    slow_step_begin(what);
    uint8_t* bytes = nullptr;
    const char* why = read_dictionary(path, file.fd, file.size, &bytes);
    slow_step_end();
    close(file.fd);
    if (why != nullptr)
        return why;
    // Nothing refers to an earlier file's dictionary once another is chosen.
    std::free(g_loaded);
    g_loaded = bytes;
    g_loaded_size = static_cast<size_t>(file.size);
    g_loaded_path = path;
    return nullptr;
}

}  // namespace

const char* zstd_choose_dictionary()
{
    const char* path = std::getenv(kDictionaryVariable);
    if (path == nullptr || *path == '\0') {
        g_chosen = ZstdDictionary{builtin_dictionary, builtin_dictionary_size};
        return nullptr;
    }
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
