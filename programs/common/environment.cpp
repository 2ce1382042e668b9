/*
 * Collects the programs' settings from the environment, treating an empty variable as unset.
 */
#include "common/environment.h"

#include <cstdlib>

#include "driver/record_cut.h"
#include "driver/run_facts.h"
#include "zstd_codecs/dictionary.h"

namespace {

const char* variable(const char* name)
{
    // The text still belongs to the environment, so changing the variable later may invalidate the
    // pointer.
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

ProgramEnvironment read_environment()
{
    ProgramEnvironment e;
    e.records = variable(kRecordsVariable);
    e.details = variable(kDetailsVariable);
    e.dictionary = variable(kDictionaryVariable);
    // Any non-empty value switches the list on, even "0".
    e.list = variable("BLOCKTALLY_LIST") != nullptr;
    return e;
}
