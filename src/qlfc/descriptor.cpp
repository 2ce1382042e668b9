#include <divsufsort.h>

#include "driver/descriptor.h"
#include "qlfc/pipeline.h"

// An odd level rebuilds the state before every block, and each stage then
// resets the model rows its last block touched as it starts; an even level
// restores the snapshot. The records are the same.
extern const Descriptor kQlfcDescriptor;
const Descriptor kQlfcDescriptor = {
    .name = "qlfc",
    .hooks = &kQlfcHooks,
    .summary = "divsufsort+QLFC (BWT), level1=normal init, level2=memcpy init",
    .reset = ResetRule::kByLevelParity,
    .reset_work = ResetWork::kInsideCodingWhenRebuilt,
    .levels = {.min = 0, .max = kCommandLineLevelMax, .usual = 1,
               .meaning = "odd: the state rebuilt before every block, even: restored; the same bytes"},
    .fuzz = {.lo = 1, .hi = 2},  // the level only chooses the reset
    .library = {.name = "libdivsufsort", .version = divsufsort_version, .source = VersionSource::kRunTime},
    .sweep_levels = {.values = {1, 2}, .count = 2},  // both resets
};
