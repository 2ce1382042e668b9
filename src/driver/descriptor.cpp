#include "driver/descriptor.h"

#include <cstring>

#include "driver/block_record.h"

const Descriptor* find_descriptor(const DescriptorList& list, const char* name)
{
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

bool descriptor_takes_block_size(const Descriptor& d, uint32_t block_bytes)
{
    if (block_bytes % 1024 != 0)
        return false;
    const uint32_t kib = block_bytes / 1024;
    if (kib < d.blocks.min_kib || kib > d.blocks.max_kib)
        return false;
    return !d.blocks.powers_of_two || (kib & (kib - 1)) == 0;
}
