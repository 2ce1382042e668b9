/*
 * Answers questions about a codec from its descriptor: how to find it by name, how its state is
 * reset before a block, and which levels and block sizes it takes. The functions keep no state of
 * their own and only read the tables handed to them. descriptor_takes gives a bare yes or no,
 * while settings_refusal also words the reason; both use block_sizes_take, so they agree on block
 * sizes.
 */
#include "driver/descriptor.h"

#include <cstring>
#include <string>

#include "driver/block_record.h"

const Descriptor* find_descriptor(const DescriptorList& list, const char* name)
{
    // The first match wins, so an earlier entry hides a later one of the same name.
    for (const Descriptor* d : list)
        if (std::strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

void print_descriptor_names(FILE* f, const DescriptorList& list)
{
    const char* sep = "";
    for (const Descriptor* d : list) {
        std::fprintf(f, "%s%s", sep, d->name);
        sep = ", ";
    }
}

const char* version_source_name(VersionSource s)
{
    switch (s) {
    case VersionSource::kRunTime: return "run-time";
    case VersionSource::kCompiledAgainst: return "compiled-against";
    case VersionSource::kPackage: return "package";
    }
    return "?";
}

uint32_t descriptor_record_framing(const Descriptor& d)
{
    return kRecordHeader + (d.hooks->form == BodyForm::kMethodByte ? 1 : 0);
}

uint32_t descriptor_rebuild_each_block(const Descriptor& d, int32_t level)
{
    switch (d.reset) {
    case ResetRule::kRebuild: return 1;
    case ResetRule::kRestore: return 0;
    // Odd levels rebuild and even ones restore: 7 gives 1, 6 gives 0.
    case ResetRule::kByLevelParity: return static_cast<uint32_t>(level) & 1;
    }
    return 1;
}

const char* descriptor_reset_form(const Descriptor& d, int32_t level)
{
    const bool rebuild = descriptor_rebuild_each_block(d, level) != 0;
    if (d.reset_work == ResetWork::kInsideCoding || (d.reset_work == ResetWork::kInsideCodingWhenRebuilt && rebuild))
        return "inside-coding";
    return rebuild ? "rebuild" : "restore";
}

int32_t descriptor_level_used(const Descriptor& d, int32_t level)
{
    return d.levels.used != nullptr ? d.levels.used(level) : level;
}

bool block_sizes_take(const BlockSizes& blocks, uint32_t block_bytes)
{
    // Tested before the division, which would round 1536 bytes down to an acceptable 1 KiB.
    if (block_bytes % 1024 != 0)
        return false;
    const uint32_t kib = block_bytes / 1024;
    if (kib < blocks.min_kib || kib > blocks.max_kib)
        return false;
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32, so
    // 48 KiB is refused.
    return !blocks.powers_of_two || (kib & (kib - 1)) == 0;
}

bool descriptor_takes(const Descriptor& d, uint32_t block_bytes, int32_t level)
{
    return level >= d.levels.min && level <= d.levels.max && block_sizes_take(d.blocks, block_bytes);
}

namespace {

// "the block size must be a power of two from 1 to 64 KiB (1, 2, 4, 8, 16,
// 32 or 64)", or for a range of any sizes "... must be from 1 to 64 KiB".
void block_size_refusal(const BlockSizes& b, char* line, uint32_t size)
{
    if (!b.powers_of_two) {
        std::snprintf(line, size, "the block size must be from %u to %u KiB", b.min_kib, b.max_kib);
        return;
    }
    std::string sizes;
    uint32_t first = 1;
    while (first < b.min_kib)
        first <<= 1;
    // Doubling past the top bit wraps to 0, which ends the loop. The separator looks one doubling
    // ahead: with a maximum of 64, 32 gets a comma and 64 gets " or ".
    for (uint32_t kib = first; kib <= b.max_kib && kib != 0; kib <<= 1)
        sizes += (kib == first ? "" : kib << 1 > b.max_kib || kib << 1 == 0 ? " or " : ", ") + std::to_string(kib);
    std::snprintf(line, size, "the block size must be a power of two from %u to %u KiB (%s)", b.min_kib, b.max_kib,
                  sizes.c_str());
}

}  // namespace

bool settings_refusal(const Levels* levels, const BlockSizes* blocks, uint32_t block_bytes, int32_t level,
                      char* line, uint32_t size)
{
    // The level is checked first, so when both settings are out of range the line speaks of the
    // level alone.
    if (levels != nullptr && (level < levels->min || level > levels->max)) {
        if (levels->refusal != nullptr)
            std::snprintf(line, size, "%s", levels->refusal);
        else
            std::snprintf(line, size, "the level must be from %d to %d (%s)", static_cast<int>(levels->min),
                          static_cast<int>(levels->max), levels->meaning);
        return true;
    }
    if (blocks != nullptr && !block_sizes_take(*blocks, block_bytes)) {
        block_size_refusal(*blocks, line, size);
        return true;
    }
    return false;
}
