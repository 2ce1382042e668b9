#include "common/descriptor_list.h"

#include <cstdlib>

#include "common/build_info.h"

bool list_requested()
{
    const char* v = std::getenv("BLOCKTALLY_LIST");
    return v != nullptr && *v != '\0';
}

static const char* source_name(VersionSource s)
{
    return s == VersionSource::kRunTime ? "run-time" : "compiled-against";
}

int print_descriptor_list(FILE* f, std::initializer_list<ListedKind> lists)
{
    std::fputs("kind\tname\tlevel_min\tlevel_max\tlevel_usual\tblock_kib_min\tblock_kib_max\t"
               "block_kib_powers_of_two\tdictionary_bytes\treset_odd\treset_even\tlibrary\tlibrary_version\t"
               "version_source\tcommit\tlevels\n",
               f);
    for (const ListedKind& k : lists)
        for (const Descriptor* d : *k.list) {
            const Library& lib = d->library;
            std::fprintf(f, "%s\t%s\t%d\t%d\t%d\t%u\t%u\t%s\t%u\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", k.kind, d->name,
                         d->levels.min, d->levels.max, d->levels.usual, d->blocks.min_kib, d->blocks.max_kib,
                         d->blocks.powers_of_two ? "yes" : "no", d->dictionary_bytes,
                         descriptor_reset_form(*d, 1), descriptor_reset_form(*d, 2), lib.name ? lib.name : "-",
                         lib.name ? lib.version() : "-", lib.name ? source_name(lib.source) : "-", kBuildCommit,
                         d->levels.meaning);
        }
    return std::fflush(f) == 0 && !std::ferror(f) ? 0 : 1;
}
