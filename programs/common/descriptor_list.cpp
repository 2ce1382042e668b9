/*
 * Prints descriptor lists as one tab-separated table, a header line and then one row per entry.
 * The header names, the row's format string and its arguments match by position alone, so a new
 * column has to go into all three at the same place.
 */
#include "common/descriptor_list.h"

#include <string>

#include "common/build_info.h"

static std::string levels_cell(const LevelList& l)
{
    if (l.count == 0)
        return "-";
    std::string cell;
    // The comma goes before every level but the first, so 1, 3 and 9 give "1,3,9" with none left
    // over at the end.
    for (uint32_t i = 0; i < l.count; ++i)
        cell += (i ? "," : "") + std::to_string(l.values[i]);
    return cell;
}

int print_descriptor_list(FILE* f, std::initializer_list<ListedKind> lists)
{
    std::fputs("kind\tname\tlevel_min\tlevel_max\tlevel_usual\tblock_kib_min\tblock_kib_max\t"
               "block_kib_powers_of_two\tdictionary_bytes\treset_odd\treset_even\tlibrary\tlibrary_version\t"
               "version_source\tcommit\tframing\tpartner\tsweep_levels\ttrain_levels\tdictionary_max_bytes\t"
               "levels\n",
               f);
    for (const ListedKind& k : lists)
        for (const Descriptor* d : *k.list) {
            const Library& lib = d->library;
            // Levels 1 and 2 stand for all odd and all even levels. lib.version() is called only
            // when the library has a name. The levels_cell strings are temporaries that last until
            // this call returns, so their c_str() stays good.
            std::fprintf(f, "%s\t%s\t%d\t%d\t%d\t%u\t%u\t%s\t%u\t%s\t%s\t%s\t%s\t%s\t%s\t%u\t%s\t%s\t%s\t%u\t%s\n",
                         k.kind, d->name, d->levels.min, d->levels.max, d->levels.usual, d->blocks.min_kib,
                         d->blocks.max_kib, d->blocks.powers_of_two ? "yes" : "no", d->dictionary_bytes,
                         descriptor_reset_form(*d, 1), descriptor_reset_form(*d, 2), lib.name ? lib.name : "-",
                         lib.name ? lib.version() : "-", lib.name ? version_source_name(lib.source) : "-",
                         kBuildCommit, descriptor_record_framing(*d), d->partner ? d->partner : "-",
                         levels_cell(d->sweep_levels).c_str(), levels_cell(d->train_levels).c_str(),
                         d->dictionary_max_bytes, d->levels.meaning);
        }
    // Flushing first brings out a write error that buffering would still hide.
    return std::fflush(f) == 0 && !std::ferror(f) ? 0 : 1;
}
