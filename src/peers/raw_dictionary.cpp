/*
 * Picks the bytes a raw-content coder refers back into and keeps them as one process-wide view. A
 * choice without a path points into the built-in dictionary; one with a path goes through a
 * one-entry cache, so a file is read again only when the path differs from the last one loaded.
 * The limit is tested on every choice, while the header offset is worked out once per load. The
 * view changes only after all checks pass, and a refusal comes back as text in a static buffer.
 */
#include "peers/raw_dictionary.h"

#include <zdict.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/shown_name.h"
#include "zstd_codecs/dictionary.h"

namespace {

RawDictionary g_chosen = {nullptr, 0};

// The file read last, whole, and where its content starts.
struct Loaded {
    // Compared as text with the requested path: two spellings of one file count as different
    // files.
    std::string path;
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t content = 0;  // offset: after a zstd dictionary's header, else 0
    bool zstd = false;
};
Loaded g_loaded;

constexpr char kNotOne[] = "cannot be a dictionary: ";

// Overwritten by the next refusal, so a caller must use or copy the line before choosing again;
// snprintf cuts a very long path to fit.
char g_refusal[600];

const char* refusal(const char* path, const char* why)
{
    std::snprintf(g_refusal, sizeof g_refusal, "%s \"%s\" %s%s", kDictionaryVariable, shown_name(path).c_str(),
                  kNotOne, why);
    return g_refusal;
}

const char* too_large(uint64_t content, const RawDictionaryLimit& limit)
{
    static char why[200];
    std::snprintf(why, sizeof why, "it holds %llu bytes of content, more than the %u bytes of %s",
                  static_cast<unsigned long long>(content), limit.bytes, limit.window);
    return why;
}

// A file of raw content is refused from its size where that passes the
// limit; a zstd dictionary is read whole, its content known from its header.
const char* admit(const void* context, uint64_t size, const uint8_t* head, size_t head_size)
{
    const auto& limit = *static_cast<const RawDictionaryLimit*>(context);
    if (size > kDictionaryFileMax)
        return "it is 2 GiB or larger";
    if (head == nullptr)
        return nullptr;
    if (size == 0)
        return "it is empty";
    if (!starts_with_dictionary_magic(head, head_size) && size > limit.bytes)
        return too_large(size, limit);
    return nullptr;
}

const char* load(const char* path, const RawDictionaryLimit& limit)
{
    const DictionaryFileRules rules = {kNotOne, admit, &limit};
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    // Returning here leaves the cached file untouched; from here on this function owns the bytes
    // and must free or cache them.
    if (const char* why = dictionary_file_read(path, rules, &bytes, &size))
        return why;
    const bool zstd = starts_with_dictionary_magic(bytes, static_cast<size_t>(size));
    uint64_t content = 0;
    if (zstd) {
        const size_t header = ZDICT_getDictHeaderSize(bytes, static_cast<size_t>(size));
        if (ZDICT_isError(header)) {
            std::free(bytes);
            char why[200];
            std::snprintf(why, sizeof why, "it has zstd's dictionary magic number, but a header zstd cannot read (%s)",
                          ZDICT_getErrorName(header));
            return refusal(path, why);
        }
        content = header;
    }
    // Nothing refers to an earlier file's content once another is chosen.
    std::free(g_loaded.bytes);
    g_loaded = Loaded{path, bytes, size, content, zstd};
    return nullptr;
}

// The built-in dictionary's content, its last bytes up to the limit.
RawDictionary builtin(uint32_t limit)
{
    const auto* d = static_cast<const uint8_t*>(static_cast<const void*>(builtin_dictionary));
    const size_t header = ZDICT_getDictHeaderSize(d, builtin_dictionary_size);
    const uint32_t content = static_cast<uint32_t>(builtin_dictionary_size - header);
    // With 100000 bytes of content and a limit of 65535, the view starts 65535 bytes before the
    // end; shorter content is taken whole, from just after the header.
    const uint32_t taken = content < limit ? content : limit;
    return RawDictionary{d + builtin_dictionary_size - taken, taken};
}

}  // namespace

const char* raw_dictionary_choose(RawDictionaryLimit limit, const char* path)
{
    if (path == nullptr || *path == '\0') {
        g_chosen = builtin(limit.bytes);
        return nullptr;
    }
    if (g_loaded.bytes == nullptr || g_loaded.path != path)
        if (const char* why = load(path, limit))
            return why;
    const uint64_t content = g_loaded.size - g_loaded.content;
    if (content == 0)
        return refusal(path, "it holds no content: a zstd dictionary's header alone");
    // Needed even for a cached file, which may have been loaded under a larger limit, and for zstd
    // dictionaries, whose content was not measured on reading. It also keeps the 32-bit cast below
    // lossless.
    if (content > limit.bytes)
        return refusal(path, too_large(content, limit));
    g_chosen = RawDictionary{g_loaded.bytes + g_loaded.content, static_cast<uint32_t>(content)};
    if (g_loaded.zstd)
        std::fprintf(stderr, "dictionary \"%s\": %llu bytes of content, from a zstd dictionary of %llu bytes, ID %u\n",
                     shown_name(path).c_str(), static_cast<unsigned long long>(content),
                     static_cast<unsigned long long>(g_loaded.size),
                     ZSTD_getDictID_fromDict(g_loaded.bytes, static_cast<size_t>(g_loaded.size)));
    else
        std::fprintf(stderr, "dictionary \"%s\": %llu bytes of raw content\n", shown_name(path).c_str(),
                     static_cast<unsigned long long>(content));
    return nullptr;
}

RawDictionary raw_dictionary()
{
    return g_chosen;
}
