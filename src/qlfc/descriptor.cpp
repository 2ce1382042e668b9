#include <divsufsort.h>

#include "driver/descriptor.h"
#include "qlfc/pipeline.h"

// An odd level rebuilds the state before every block, and each stage then
// resets the model rows its last block touched as it starts; an even level
// restores the snapshot. The records are the same.
extern const Descriptor kQlfcDescriptor;
const Descriptor kQlfcDescriptor = {
    "qlfc", &kQlfcHooks, "divsufsort+QLFC (BWT), level1=normal init, level2=memcpy init",
    ResetRule::kByLevelParity, ResetWork::kInsideCodingWhenRebuilt,
    {0, kCommandLineLevelMax, 1, nullptr, "odd: the state rebuilt before every block, even: restored; the same bytes"},
    {1, 2},  // the level only chooses the reset
    kAnyBlockSize,
    kNoDictionary,
    {"libdivsufsort", divsufsort_version, VersionSource::kRunTime},
    nullptr,
    nullptr,
    {{1, 2}, 2},  // sweep levels: both resets
};
