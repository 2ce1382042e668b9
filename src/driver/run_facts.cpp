/*
 * Picks nearest-rank quantiles by partial selection rather than a full sort, so the caller's array
 * comes back in another order.
 */
#include "driver/run_facts.h"

#include <algorithm>

const char kDetailsVariable[] = "BLOCKTALLY_DETAILS";

namespace {

// The value of rank ceil(q * n) (nearest rank), q in (0, 1].
template <class T>
T quantile(T* values, uint64_t n, double q)
{
    // Adding just under 1 before truncating rounds up: for n = 10, q 0.99 gives 10.89 and rank 10,
    // while q 0.90 gives 9.999999999 and stays at rank 9.
    uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(n) + 0.999999999);
    // An n of 0 would still give rank 1 and read values[0], so both callers return zeros before
    // calling.
    rank = rank < 1 ? 1 : rank > n ? n : rank;
    std::nth_element(values, values + (rank - 1), values + n);
    return values[rank - 1];
}

}  // namespace

void latency_quantiles(uint32_t* values, uint64_t n, uint64_t* p50, uint64_t* p90, uint64_t* p99, uint64_t* max)
{
    if (n == 0) {
        *p50 = *p90 = *p99 = *max = 0;
        return;
    }
    *max = *std::max_element(values, values + n);
    *p99 = quantile(values, n, 0.99);
    *p90 = quantile(values, n, 0.90);
    *p50 = quantile(values, n, 0.50);
}

void ratio_quantiles(float* ratios, uint64_t n, double* out)
{
    for (uint32_t k = 0; k < kRatioQuantiles; ++k)
        out[k] = 0;
    if (n == 0)
        return;
    out[0] = *std::min_element(ratios, ratios + n);
    // Slot 0 is the minimum, as q = 0 is outside quantile's range; k = 10 gives q = 1, the
    // maximum.
    for (uint32_t k = kRatioQuantiles - 1; k >= 1; --k)
        out[k] = quantile(ratios, n, static_cast<double>(k) / (kRatioQuantiles - 1));
}
