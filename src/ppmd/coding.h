// Symbol coding: a symbol (or the end mark -1) is coded first in
// max_context, then down the suffix chain with exclusions. Encoder and
// decoder run the same model changes in the same order.
#pragma once
#include "ppmd/stage.h"

constexpr int32_t kEndMark = -1;

// The estimator's rules, part of the coded format. Its sum drops by the
// escape frequency after a hit only above kEstimatorKeepEsc; every time its
// countdown runs out the shift moves one step towards a target of
// kEstimatorShiftTarget, one more for a mean below kEstimatorLowMean, one
// less above each of kEstimatorHighMeans, and the countdown restarts at
// kEstimatorPeriod << shift (mod 256).
constexpr uint32_t kEstimatorKeepEsc = 2;
constexpr uint32_t kEstimatorShiftTarget = 6;
constexpr uint32_t kEstimatorLowMean = 41;
constexpr uint32_t kEstimatorHighMeans[2] = {280, 1020};
constexpr uint32_t kEstimatorPeriod = 5;

// An escape estimator after a hit in its context, whose escape frequency
// was esc: the sum drops by esc (when above 2), and when the countdown runs
// out the scale is revised.
inline void estimator_hit(EscapeEstimator* e, uint32_t esc)
{
    if (esc > kEstimatorKeepEsc)
        e->sum = static_cast<uint16_t>(e->sum - esc);
    e->countdown -= 1;
    if (e->countdown == 0) {
        const uint32_t m = static_cast<uint32_t>(e->sum) >> e->shift;
        const uint32_t target = kEstimatorShiftTarget + (m < kEstimatorLowMean ? 1 : 0) -
                                (m > kEstimatorHighMeans[0] ? 1 : 0) - (m > kEstimatorHighMeans[1] ? 1 : 0);
        if (target < e->shift) {
            e->sum >>= 1;
            e->shift -= 1;
        } else if (target > e->shift) {
            e->sum = static_cast<uint16_t>(2u * e->sum);
            e->shift += 1;
        }
        e->countdown = static_cast<uint8_t>(kEstimatorPeriod << e->shift);
    }
}

// Codes c (0..255 or kEndMark) and updates the model; returns c.
int32_t encode_symbol(PpmStage* st, int32_t c);

// Codes every byte left in the input window, as encode_symbol does, and
// consumes it.
void encode_window(PpmStage* st, ByteWindow* in);

// Decodes one symbol and updates the model; returns it, or kEndMark.
int32_t decode_symbol(PpmStage* st);

// Decodes symbols into the output window up to the end mark.
void decode_to_end(PpmStage* st);
