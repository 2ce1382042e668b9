// The QLFC encoder stage: codes the transformed stream, cut into chunks of
// at most block_limit bytes, as per chunk its alphabet, its length, and one
// rank and one run length per run of equal bytes.
//
// Coded stream of one run: per chunk a direct bit 0 and the chunk body; a
// direct bit 1; the coder flush.
#pragma once
#include <cstdint>

#include "qlfc/chunk_coding.h"

// Coroutine body on a QlfcStage; runs once per benchmark block.
void qlfc_encode(Coroutine* co);

// Codes the n bytes (1 <= n <= block_limit) in the stage's chunk.
void encode_chunk(QlfcStage* s, uint32_t n);

// Ranks of the runs of t[0..n), n >= 1, by a backward move-to-front pass,
// stored at ranks[n - runs .. n) in forward run order. symbols[0..count)
// receives the distinct bytes in order of first appearance. Returns count.
// Every rank lies in 1..max(1, count - 1).
uint32_t backward_ranks(const uint8_t* t, uint32_t n, uint8_t* ranks, uint8_t* symbols, uint32_t* runs);
