// Which form of the coding ports this build compiled, and which instruction
// set they run with on this processor.
#include "qlfc/chunk_coding.h"

namespace {

Isa best_isa()
{
#if QLFC_DECIDE_ASM
    __builtin_cpu_init();  // this runs among the static initialisers, maybe before the library's own
    if (__builtin_cpu_supports("sse4.1"))
        return Isa::kSse41;
#endif
    return Isa::kSse2;
}

Isa g_isa = best_isa();

}  // namespace

Isa qlfc_isa() { return g_isa; }

Isa qlfc_best_isa()
{
    static const Isa best = best_isa();
    return best;
}

void qlfc_set_isa(Isa isa) { g_isa = isa == Isa::kSse41 ? qlfc_best_isa() : Isa::kSse2; }

bool qlfc_asm_compiled() { return QLFC_DECIDE_ASM != 0; }
