/*
 * Holds the one dictionary in use, either the embedded bytes or a copy of a file's. Choosing reads
 * the environment variable, loads the file when its path differs from the one held, and only then
 * switches the choice that zstd_dictionary hands out. New bytes replace the held ones after zstd
 * has accepted them, so a refusal leaves the held file and the choice as they were.
 */
#include "zstd_codecs/dictionary.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zstd_codecs/dict_driver.h"

const char kDictionaryVariable[] = "BLOCKTALLY_DICTIONARY";

namespace {

ZstdDictionary g_chosen{builtin_dictionary, builtin_dictionary_size};

// The file's dictionary, kept for the process.
std::string g_loaded_path;
void* g_loaded = nullptr;
size_t g_loaded_size = 0;

// The last refusal line, overwritten by the next one. A longer line, say from a very long path, is
// cut to 599 characters.
char g_refusal[600];

const char* refusal(const char* path, const char* why, const char* detail = "")
{
    std::snprintf(g_refusal, sizeof g_refusal, "%s \"%s\" %s%s", kDictionaryVariable, path, why, detail);
    return g_refusal;
}

uint32_t le32(const uint8_t* p)
{
    // Built byte by byte, so the host's byte order and alignment do not matter: 37 A4 30 EC gives
    // 0xEC30A437, the dictionary magic.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Whether zstd takes the bytes as a dictionary in its format for both
// directions: magic, ID and entropy tables.
const char* not_a_dictionary(const uint8_t* data, size_t size)
{
    // The size test comes first so that le32 has its four bytes; eight cover the magic and the ID.
    if (size < 8 || le32(data) != kDictionaryMagic)
        return "does not start with zstd's dictionary magic number";
    // ZSTD_dct_fullDict makes zstd fail on content it cannot parse, where automatic detection
    // could take it as raw bytes. ZSTD_dlm_byRef copies nothing, so both trial objects are freed
    // before the caller's buffer goes away.
    ZSTD_DDict* d = ZSTD_createDDict_advanced(data, size, ZSTD_dlm_byRef, ZSTD_dct_fullDict, ZSTD_defaultCMem);
    ZSTD_CDict* c = ZSTD_createCDict_advanced(data, size, ZSTD_dlm_byRef, ZSTD_dct_fullDict,
                                              ZSTD_getCParams(3, 0, size), ZSTD_defaultCMem);
    const bool ok = d != nullptr && c != nullptr;
    // Either pointer may be null here; zstd's free functions accept that.
    ZSTD_freeDDict(d);
    ZSTD_freeCDict(c);
    return ok ? nullptr : "has entropy tables zstd cannot load";
}

const char* load(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return refusal(path, "cannot be opened: ", std::strerror(errno));
    std::string bytes;
    char buf[65536];
    size_t n;
    // Reading stops once 2 GiB is reached, so the string passes the limit by less than one 64 KiB
    // chunk.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (size_t{1} << 31))
        bytes.append(buf, n);
    // A zero from fread means end of file or an error; ferror tells them apart and has to be asked
    // before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return refusal(path, "cannot be read");
    if (bytes.size() >= (size_t{1} << 31))
        return refusal(path, "is not a zstd dictionary: ", "it is 2 GiB or larger");
    if (const char* why = not_a_dictionary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        return refusal(path, "is not a zstd dictionary: it ", why);
    void* kept = std::malloc(bytes.size());
    if (kept == nullptr)
        return refusal(path, "does not fit in memory");
    std::memcpy(kept, bytes.data(), bytes.size());
    // Nothing refers to an earlier file's dictionary once another is chosen.
    std::free(g_loaded);
    g_loaded = kept;
    g_loaded_size = bytes.size();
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
    // Only the path is compared: a file rewritten under the held path is not read again.
    if (g_loaded == nullptr || g_loaded_path != path)
        if (const char* why = load(path))
            return why;
    g_chosen = ZstdDictionary{g_loaded, g_loaded_size};
    std::fprintf(stderr, "dictionary \"%s\": %zu bytes, ID %u\n", path, g_loaded_size,
                 ZSTD_getDictID_fromDict(g_loaded, g_loaded_size));
    return nullptr;
}

ZstdDictionary zstd_dictionary()
{
    return g_chosen;
}
