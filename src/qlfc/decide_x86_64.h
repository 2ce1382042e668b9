// decide() for the two coding ports as one block of x86-64 assembly each,
// and the mantissa trees and exponent loops as one asm loop each. The
// arithmetic is decide()'s in model.h, step for step; what the assembly
// adds is the register allocation: gcc keeps spilling the mix's values, the
// row pointers and the loop state around the vector steps and recomputing
// addresses, and on this coder every integer-side instruction costs time.
// The loops keep the node or exponent, the rows and the interval in
// registers and leave the asm only to normalise.
//
// Every block comes in two forms, by the port's Isa: SSE2, which any
// x86-64 runs, and SSE4.1, whose pmulld forms the three weight steps at
// once and whose pextrw stores the counters straight from their lanes (9
// instructions fewer a decision). qlfc_isa() picks the form at run time.
//
// Built only where the compiler takes GNU x86-64 assembly and no sanitizer
// watches memory (it cannot see inside asm): elsewhere the ports go through
// the C++ decide() and loops, which are also what every other port (the
// counting and test ports) uses. QlfcDecision.PortsCodeAsThePlainForm and
// QlfcDecision.LoopsCodeAsThePlainForm hold both forms to the plain one:
// the same bytes and the same model.
//
// Register use inside a block (all clobbered): rax, rcx, rdx, rsi, rdi,
// xmm0..xmm4 (the decoder's direct rank also r8 and
// xmm6..xmm10, and keeps the current node's mix in a DirectAhead in
// memory, as an asm statement takes 30 operands at most). Layout the
// strings rely on comes in as operands: Mixer's map and weights
// (offsetof), squash after stretch in kQlfcTables, the size of a Mixer,
// the size of AsmAdaptRates (48 bytes per bit: its three vectors at 0, 16
// and 32), DirectAhead's fields (its lanes an array of 16-byte vectors).
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
#if defined(__SANITIZE_ADDRESS__)
#define QLFC_DECIDE_ASM 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define QLFC_DECIDE_ASM 0
#endif
#endif
#ifndef QLFC_DECIDE_ASM
// The loops need 13 registers for their operands: an unoptimised build
// (with its frame pointer and its spills) takes the C++ path.
#if defined(__OPTIMIZE__)
#define QLFC_DECIDE_ASM 1
#else
#define QLFC_DECIDE_ASM 0
#endif
#endif
#else
#define QLFC_DECIDE_ASM 0
#endif

#if QLFC_DECIDE_ASM
// The weights are Mixer's last 12 bytes, read from the 16 that end it; the
// map entry and its fraction come from the low byte of t + 2048.
static_assert(offsetof(Mixer, w0) + 12 == sizeof(Mixer) && offsetof(Mixer, w1) == offsetof(Mixer, w0) + 4 &&
                  offsetof(Mixer, w2) == offsetof(Mixer, w0) + 8,
              "Mixer layout the assembly reads");
static_assert(kMapShift == 8, "the fraction f is the low byte of x");

// The lanes of constant 1 that pmaddwd adds the adaptations' K & 4095 with:
// (0, 1, ...) for the counters, (1, 1, ...) to pair with the map entries.
struct alignas(16) AsmOnes {
    int16_t pairs[8];
    int16_t words[8];
};
alignas(16) inline constexpr AsmOnes kAsmOnes = {{0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 1}};

// decide()'s adaptation constants (AdaptRates) in the lanes the assembly
// uses, 48 bytes per bit: (M, K & 4095) of sym, ctx, base, then 0; of the
// two map entries; K >> 12 of the map entries, 0, 0, then of sym, ctx,
// base. The map entries lead, so that their two new values leave as one
// 32-bit store.
struct alignas(16) AsmAdaptRates {
    int16_t counters[8];
    int16_t map[8];
    int16_t kh[8];
};
constexpr AsmAdaptRates make_asm_adapt_rates(const AdaptRates& a)
{
    return AsmAdaptRates{{a.mk0[0], a.mk0[1], a.mk0[2], a.mk0[3], a.mk0[4], a.mk0[5], 0, 0},
                         {a.mk0[6], a.mk0[7], a.mk1[0], a.mk1[1], 0, 0, 0, 0},
                         {a.kh[3], a.kh[4], 0, 0, a.kh[0], a.kh[1], a.kh[2], 0}};
}
// (0, 0, a0, 0, a1, 0, a2, 0): pmaddwd with (0, 0, s0, 0, s1, 0, s2, 0) gives
// the lanes (0, a0 s0, a1 s1, a2 s2).
struct alignas(16) WeightRates {
    int16_t lanes[8];
};
constexpr WeightRates make_weight_rates(const FamilyRates& k)
{
    return WeightRates{{0, 0, static_cast<int16_t>(k.a0), 0, static_cast<int16_t>(k.a1), 0,
                        static_cast<int16_t>(k.a2), 0}};
}

// A family's constants: the adaptations by bit, then the weight rates,
// which the assembly finds where a third bit's rates would start.
struct AsmFamilyRates {
    AsmAdaptRates by_bit[2];
    WeightRates weights;
};
constexpr AsmFamilyRates make_asm_family_rates(const FamilyAdaptRates& f, const FamilyRates& k)
{
    return AsmFamilyRates{{make_asm_adapt_rates(f.by_bit[0]), make_asm_adapt_rates(f.by_bit[1])},
                          make_weight_rates(k)};
}
constexpr AsmFamilyRates kAsmFamilyRates[kFamilyCount] = {
    make_asm_family_rates(kAdaptRates[0], kFamilyRates[0]), make_asm_family_rates(kAdaptRates[1], kFamilyRates[1]),
    make_asm_family_rates(kAdaptRates[2], kFamilyRates[2]), make_asm_family_rates(kAdaptRates[3], kFamilyRates[3]),
    make_asm_family_rates(kAdaptRates[4], kFamilyRates[4]), make_asm_family_rates(kAdaptRates[5], kFamilyRates[5]),
    make_asm_family_rates(kAdaptRates[6], kFamilyRates[6]),
};
static_assert(sizeof(AsmAdaptRates) == 48 && offsetof(AsmAdaptRates, map) == 16 &&
                  offsetof(AsmAdaptRates, kh) == 32 && offsetof(AsmFamilyRates, weights) == 2 * 48,
              "AsmFamilyRates layout: the bit's rates are 3 * 16 bytes on, the weight rates 2 * 48");

// The numbers the strings use, as operands: wo is Mixer's w0, so that
// wo - 4 starts the 16 bytes that end with the weights (map[16] first).
#define QLFC_ASM_LAYOUT                                                                                      \
    [top] "i"(kRcTop), [mapo] "i"(offsetof(Mixer, map)), [wo] "i"(offsetof(Mixer, w0)),                     \
        [sqo] "i"(offsetof(QlfcTables, squash)), [lim] "i"(kStretchLimit), [half] "i"(kSquashOffset),       \
        [pmax] "i"(kProbMax), [pbits] "i"(kProbBits), [dshift] "i"(kDotShift), [wshift] "i"(kWeightShift), \
        [mshift] "i"(kMixerShift)

// The dot product of the stretched inputs and the mixer's weights.
#define QLFC_ASM_DOT                                                             \
    "imul %c[wo](%[m]), %%eax\n\t"                                               \
    "imul %c[wo]+4(%[m]), %%ecx\n\t"                                             \
    "imul %c[wo]+8(%[m]), %%edx\n\t"

// The mix, up to pr in eax (QLFC_ASM_MIX goes on to r = (range >> 12) * pr
// in ecx). Leaves the map entry pointer e in rdi, the adaptation lanes
// (c0, 1, c1, 1, c2, 1, 0, 1) in xmm0 and (lo, 1, hi, 1, 0, 1, 0, 1) in
// xmm1, and (0, 0, s0, 0, s1, 0, s2, 0) in xmm2.
#define QLFC_ASM_MIX_BY(SYM, CTX, BASE, DOT)                                     \
    "movswq " SYM ", %%rax\n\t" /* the three counters */                         \
    "movswq " CTX ", %%rcx\n\t"                                                  \
    "movswq " BASE ", %%rdx\n\t"                                                 \
    "lea %[tab], %%rsi\n\t"                                                      \
    "movdqa %[ones], %%xmm0\n\t"                                                 \
    "pinsrw $0, %%eax, %%xmm0\n\t"                                               \
    "pinsrw $2, %%ecx, %%xmm0\n\t"                                               \
    "pinsrw $4, %%edx, %%xmm0\n\t"                                               \
    "movswl (%%rsi,%%rax,2), %%eax\n\t" /* stretched: s0, s1, s2 */              \
    "movswl (%%rsi,%%rcx,2), %%ecx\n\t"                                          \
    "movswl (%%rsi,%%rdx,2), %%edx\n\t"                                          \
    "pxor %%xmm2, %%xmm2\n\t"                                                    \
    "pinsrw $2, %%eax, %%xmm2\n\t"                                               \
    "pinsrw $4, %%ecx, %%xmm2\n\t"                                               \
    "pinsrw $6, %%edx, %%xmm2\n\t" QLFC_ASM_MIX_TAIL(DOT)
// The rest of the mix, from the stretched inputs in eax, ecx and edx and
// the table at rsi.
#define QLFC_ASM_MIX_TAIL(DOT)                                                   \
    DOT /* dot, modulo 2^32 */                                                   \
    "add %%ecx, %%eax\n\t"                                                       \
    "add %%edx, %%eax\n\t"                                                       \
    "sar %[dshift], %%eax\n\t" /* t, limited to -2047..2047 */                   \
    "mov %[lim], %%ecx\n\t"                                                      \
    "cmp %%ecx, %%eax\n\t"                                                       \
    "cmovg %%ecx, %%eax\n\t"                                                     \
    "mov $-%c[lim], %%ecx\n\t"                                                   \
    "cmp %%ecx, %%eax\n\t"                                                       \
    "cmovl %%ecx, %%eax\n\t"                                                     \
    "add %[half], %%eax\n\t" /* x = t + 2048, 1..4095 */                         \
    "mov %%eax, %%ecx\n\t"                                                       \
    "shr $8, %%ecx\n\t"                                                          \
    "lea %c[mapo](%[m],%%rcx,2), %%rdi\n\t" /* e = &map[x >> 8] */               \
    "movzbl %%al, %%ecx\n\t"                /* f = x & 255 */                    \
    "movswl (%%rdi), %%edx\n\t"             /* lo */                             \
    "movd (%%rdi), %%xmm1\n\t"                                                   \
    "movswl %c[sqo](%%rsi,%%rax,2), %%esi\n\t" /* squash(t) */                   \
    "movswl 2(%%rdi), %%eax\n\t"               /* hi */                          \
    "punpcklwd 16+%[ones], %%xmm1\n\t"                                           \
    "sub %%edx, %%eax\n\t" /* pr = (lo + (f (hi - lo) >> 8) + 3 squash) >> 2 */  \
    "imul %%ecx, %%eax\n\t"                                                      \
    "lea (%%rsi,%%rsi,2), %%esi\n\t" /* lo + 3 squash beside the product */      \
    "add %%edx, %%esi\n\t"                                                       \
    "sar $8, %%eax\n\t"                                                          \
    "add %%esi, %%eax\n\t"                                                       \
    "sar $2, %%eax\n\t"
// r = (range >> 12) * pr in ecx.
#define QLFC_ASM_SCALE                                                           \
    "mov %[range], %%ecx\n\t"                                                    \
    "shr %[pbits], %%ecx\n\t"                                                    \
    "imul %%eax, %%ecx\n\t"

#define QLFC_ASM_MIX(SYM, CTX, BASE) QLFC_ASM_MIX_BY(SYM, CTX, BASE, QLFC_ASM_DOT) QLFC_ASM_SCALE

// With r in ecx: the bit's part of the interval, low += r and range -= r
// for a 1, range = r for a 0 (the decoder takes the bit from code >= r and
// then code -= r for a 1).
#define QLFC_ASM_ENCODE                                                          \
    "lea (%[low],%%rcx), %%rsi\n\t"                                              \
    "sub %%ecx, %[range]\n\t"                                                    \
    "test %k[bit], %k[bit]\n\t"                                                  \
    "cmovnz %%rsi, %[low]\n\t"                                                   \
    "cmovz %%ecx, %[range]\n\t"
// QLFC_ASM_ENCODE with the bit as the sign of bits; leaves it in edx.
#define QLFC_ASM_ENCODE_TOP                                                      \
    "lea (%[low],%%rcx), %%rsi\n\t"                                              \
    "sub %%ecx, %[range]\n\t"                                                    \
    "test %[bits], %[bits]\n\t"                                                  \
    "cmovs %%rsi, %[low]\n\t"                                                    \
    "cmovns %%ecx, %[range]\n\t"                                                 \
    "mov %[bits], %%edx\n\t"                                                     \
    "shr $31, %%edx\n\t"
#define QLFC_ASM_DECODE                                                          \
    "mov %[code], %%esi\n\t"                                                     \
    "sub %%ecx, %%esi\n\t"                                                       \
    "sub %%ecx, %[range]\n\t"                                                    \
    "xor %k[bit], %k[bit]\n\t"                                                   \
    "cmp %%ecx, %[code]\n\t"                                                     \
    "setae %b[bit]\n\t"                                                          \
    "cmovae %%esi, %[code]\n\t"                                                  \
    "cmovb %%ecx, %[range]\n\t"

// Once the bit is known (BK and BQ: its register as 32 and 64 bits, 0 or
// 1): the five adaptations and the three weight updates, in the form V
// (empty: SSE2; _41: SSE4.1).
#define QLFC_ASM_UPDATE_BY(V, SYM, CTX, BASE, BK, BQ)                            \
    QLFC_ASM_ERR(BK)                                                             \
    "lea %[ar], %%rsi\n\t"                                                       \
    "lea (" BQ "," BQ ",2), %%rdx\n\t"                                           \
    "shl $4, %%rdx\n\t" /* the bit's 3 * 16 bytes of AdaptRates */               \
    QLFC_ASM_ADAPT("%%rsi,%%rdx")                                                \
    QLFC_ASM_STORE_COUNTERS##V(SYM, CTX, BASE)                                   \
    QLFC_ASM_WEIGHTS##V("2*48(%%rsi)")
// err = pr - (bit ? 1 : 4095) in eax, from pr in eax and the bit in BK.
#define QLFC_ASM_ERR(BK)                                                         \
    "imul %[pmax]-1, " BK ", %%ecx\n\t"                                          \
    "lea -%c[pmax](%%rax,%%rcx), %%eax\n\t"
// The five adaptations with the bit's AdaptRates at (AT): the map entries
// stored, the counters' new values left in lanes 4..6 of xmm1.
#define QLFC_ASM_ADAPT(AT)                                                       \
    "pmaddwd (" AT "), %%xmm0\n\t"                                               \
    "pmaddwd 16(" AT "), %%xmm1\n\t"                                             \
    "psrad %[pbits], %%xmm0\n\t"                                                 \
    "psrad %[pbits], %%xmm1\n\t"                                                 \
    "packssdw %%xmm0, %%xmm1\n\t"                                                \
    "paddw 32(" AT "), %%xmm1\n\t"                                               \
    "movd %%xmm1, %%ecx\n\t"                                                     \
    "mov %%ecx, (%%rdi)\n\t" /* map[b] and map[b + 1] */
#define QLFC_ASM_STORE_COUNTERS(SYM, CTX, BASE)                                  \
    "pextrw $4, %%xmm1, %%ecx\n\t"                                               \
    "mov %%cx, " SYM "\n\t"                                                      \
    "pextrw $5, %%xmm1, %%ecx\n\t"                                               \
    "mov %%cx, " CTX "\n\t"                                                      \
    "pextrw $6, %%xmm1, %%ecx\n\t"                                               \
    "mov %%cx, " BASE "\n\t"
#define QLFC_ASM_STORE_COUNTERS_41(SYM, CTX, BASE)                               \
    "pextrw $4, %%xmm1, " SYM "\n\t"                                             \
    "pextrw $5, %%xmm1, " CTX "\n\t"                                             \
    "pextrw $6, %%xmm1, " BASE "\n\t"
// The three weight updates with err in eax and the family's WeightRates
// at WR.
#define QLFC_ASM_WEIGHTS(WR)                                                     \
    "pmaddwd " WR ", %%xmm2\n\t" /* (0, a0 s0, a1 s1, a2 s2) */                  \
    "movd %%eax, %%xmm3\n\t"                                                     \
    "pshufd $0, %%xmm3, %%xmm3\n\t"                                              \
    "movdqa %%xmm2, %%xmm4\n\t"                                                  \
    "psrlq $32, %%xmm4\n\t"                                                      \
    "pmuludq %%xmm3, %%xmm2\n\t" /* low 32 bits of (a s) err, lanes 0 and 2 */   \
    "pmuludq %%xmm3, %%xmm4\n\t" /* lanes 1 and 3 */                             \
    "pshufd $8, %%xmm2, %%xmm2\n\t"                                              \
    "pshufd $8, %%xmm4, %%xmm4\n\t"                                              \
    "punpckldq %%xmm4, %%xmm2\n\t"                                               \
    QLFC_ASM_WEIGHTS_STEP
#define QLFC_ASM_WEIGHTS_41(WR)                                                  \
    "pmaddwd " WR ", %%xmm2\n\t" /* (0, a0 s0, a1 s1, a2 s2) */                  \
    "movd %%eax, %%xmm3\n\t"                                                     \
    "pshufd $0, %%xmm3, %%xmm3\n\t"                                              \
    "pmulld %%xmm3, %%xmm2\n\t" /* low 32 bits of (a s) err */                   \
    QLFC_ASM_WEIGHTS_STEP
#define QLFC_ASM_WEIGHTS_STEP                                                    \
    "psrad %[wshift], %%xmm2\n\t"                                                \
    "movdqu %c[wo]-4(%[m]), %%xmm3\n\t" /* map[16] and the weights; lane 0 stays */ \
    "psubd %%xmm2, %%xmm3\n\t"                                                   \
    "movdqu %%xmm3, %c[wo]-4(%[m])\n\t"
#define QLFC_ASM_UPDATE(V, SYM, CTX, BASE) QLFC_ASM_UPDATE_BY(V, SYM, CTX, BASE, "%k[bit]", "%q[bit]")
// The encoders' trees hold the bit as the top of their bits (no register of
// its own, which the trees' loops have none left for), and take it into edx.
#define QLFC_ASM_UPDATE_TOP(V, SYM, CTX, BASE) QLFC_ASM_UPDATE_BY(V, SYM, CTX, BASE, "%%edx", "%%rdx")

// One asm statement in the port's form: BODY(V) gives its text for V
// (empty: SSE2, _41: SSE4.1); the rest are its operands.
#define QLFC_ASM_BY_ISA(I, BODY, ...)   \
    do {                                \
        if constexpr (I == Isa::kSse41) \
            asm(BODY(_41) __VA_ARGS__); \
        else                            \
            asm(BODY() __VA_ARGS__);    \
    } while (0)

#define QLFC_ASM_TABLES(F)                                                                         \
    [tab] "m"(kQlfcTables), [ar] "m"(kAsmFamilyRates[F]), [ones] "m"(kAsmOnes), \
        QLFC_ASM_LAYOUT
#define QLFC_ASM_INPUTS(F) [sym] "r"(sym), [ctx] "r"(ctx), [base] "r"(base), [m] "r"(&m), QLFC_ASM_TABLES(F)
#define QLFC_ASM_CLOBBERS "rax", "rcx", "rdx", "rsi", "rdi", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "cc", "memory"

#define QLFC_ASM_DECIDE_ENCODE(V)                             \
    QLFC_ASM_MIX("(%[sym])", "(%[ctx])", "(%[base])")         \
    QLFC_ASM_ENCODE QLFC_ASM_UPDATE(V, "(%[sym])", "(%[ctx])", "(%[base])")
#define QLFC_ASM_DECIDE_DECODE(V)                             \
    QLFC_ASM_MIX("(%[sym])", "(%[ctx])", "(%[base])")         \
    QLFC_ASM_DECODE QLFC_ASM_UPDATE(V, "(%[sym])", "(%[ctx])", "(%[base])")

template <int F, Isa I>
inline __attribute__((always_inline)) uint32_t decide(EncoderPortT<I>& port, Mixer& m, int16_t* sym, int16_t* ctx,
                                                      int16_t* base, uint32_t bit)
{
    uint64_t low = port.low;
    uint32_t range = port.range;
    const uint64_t b = bit;
    QLFC_ASM_BY_ISA(I, QLFC_ASM_DECIDE_ENCODE,
                    : [low] "+r"(low), [range] "+r"(range)
                    : [bit] "r"(b), QLFC_ASM_INPUTS(F)
                    : QLFC_ASM_CLOBBERS);
    port.low = low;
    port.range = range;
    if (range < kRcTop) {
        const RcInterval i = rc_encode_settle(port.coder, port.out, low, range);
        port.low = i.low;
        port.range = i.range;
    }
    return bit;
}

template <int F, Isa I>
inline __attribute__((always_inline)) uint32_t decide(DecoderPortT<I>& port, Mixer& m, int16_t* sym, int16_t* ctx,
                                                      int16_t* base, uint32_t)
{
    uint32_t code = port.code_word;
    uint32_t range = port.range;
    uint64_t bit;
    QLFC_ASM_BY_ISA(I, QLFC_ASM_DECIDE_DECODE,
                    : [code] "+r"(code), [range] "+r"(range), [bit] "=&r"(bit)
                    : QLFC_ASM_INPUTS(F)
                    : QLFC_ASM_CLOBBERS);
    port.code_word = code;
    port.range = range;
    if (range < kRcTop) {
        const RcCode c = rc_decode_settle(port.in, code, range);
        port.code_word = c.code_word;
        port.range = c.range;
    }
    return static_cast<uint32_t>(bit);
}

// The loops below hold the interval in registers and normalise it between
// their asm blocks, once it has narrowed below kRcTop.
template <Isa I>
inline __attribute__((always_inline)) void settle(EncoderPortT<I>& port, uint64_t& low, uint32_t& range)
{
    if (range < kRcTop) {
        const RcInterval i = rc_encode_settle(port.coder, port.out, low, range);
        low = i.low;
        range = i.range;
    }
}

template <Isa I>
inline __attribute__((always_inline)) void settle(DecoderPortT<I>& port, uint32_t& code, uint32_t& range)
{
    if (range < kRcTop) {
        const RcCode c = rc_decode_settle(port.in, code, range);
        code = c.code_word;
        range = c.range;
    }
}

// The tree loops of the mantissas: node n (from 1) has its sym and ctx
// counters at sym[n - 1] and ctx[n - 1] and its base counter at base[n],
// and the bits go most significant first, each one making node 2n + bit.
// One asm loop runs the decisions with the node, the rows and the interval
// in registers and leaves it only to normalise.
#define QLFC_ASM_TREE(STEP, V) STEP(V, "(%[srow],%q[node],2)", "(%[crow],%q[node],2)", "(%[brow],%q[node],2)")
#define QLFC_ASM_TREE_MIX(STEP) STEP("(%[srow],%q[node],2)", "(%[crow],%q[node],2)", "(%[brow],%q[node],2)")
#define QLFC_ASM_TREE_INPUTS(F) \
    [srow] "r"(sym - 1), [crow] "r"(ctx - 1), [brow] "r"(base), [m] "r"(&m), QLFC_ASM_TABLES(F)

// The encoders' trees keep the bits to code at the top of a word, with a 1
// after them that is the last thing left when they are all shifted out.
constexpr uint32_t kTreeBitsDone = 1u << 31;

// The end of an encoder's tree step: the next node, then back to 1 while
// the tree goes on and the interval needs no normalising. The bit leaves
// the top of bits into the carry (node = 2 node + bit) until only the
// closing 1 is left.
#define QLFC_ASM_TREE_ENCODE_NEXT                                                \
    "add %[bits], %[bits]\n\t"                                                   \
    "adc %q[node], %q[node]\n\t"                                                 \
    "cmp %[done], %[bits]\n\t"                                                   \
    "je 2f\n\t"                                                                  \
    "cmp %[top], %[range]\n\t"                                                   \
    "jae 1b\n\t"                                                                 \
    "2:\n\t"

// A tree's nodes share one mixer, so each node's mix waits for the weights
// the node before it leaves: the trees move them by scalar steps in the
// mixer itself. From err to the next node's dot product the chain is then
// err's product with a s, a shift and a subtraction (the next mix reads the
// weight where it was just stored: a processor that renames memory forwards
// it at once), where the vector steps add a move into the vector registers
// and one back, about four cycles each on the processor measured, and three
// vector steps. The decoder picks err by the flags of its compare.
#define QLFC_ASM_TREE_DECODE_ERR                                                 \
    "mov %[code], %%esi\n\t"                                                     \
    "sub %%ecx, %%esi\n\t"                                                       \
    "sub %%ecx, %[range]\n\t"                                                    \
    "lea -1(%%rax), %%edx\n\t"           /* err after a 1 */                     \
    "lea -%c[pmax](%%rax), %%eax\n\t"    /* after a 0 */                         \
    "xor %k[bit], %k[bit]\n\t"                                                   \
    "cmp %%ecx, %[code]\n\t"                                                     \
    "setae %b[bit]\n\t"                                                          \
    "cmovae %%esi, %[code]\n\t"                                                  \
    "cmovb %%ecx, %[range]\n\t"                                                  \
    "cmovae %%edx, %%eax\n\t"
// Weight i (1..3): w -= ((a s) err) >> 16, with a s from lane i of xmm2
// and err in eax.
#define QLFC_ASM_TREE_WEIGHT_STEP(LANE)                                          \
    "imul %%eax, %%ecx\n\t"                                                      \
    "sar %[wshift], %%ecx\n\t"                                                   \
    "sub %%ecx, %c[wo]+4*" #LANE "-4(%[m])\n\t"
#define QLFC_ASM_TREE_WEIGHT_41(LANE) "pextrd $" #LANE ", %%xmm2, %%ecx\n\t" QLFC_ASM_TREE_WEIGHT_STEP(LANE)
#define QLFC_ASM_TREE_WEIGHT(LANE)                                               \
    "pshufd $" #LANE "*0x55, %%xmm2, %%xmm3\n\t"                                 \
    "movd %%xmm3, %%ecx\n\t" QLFC_ASM_TREE_WEIGHT_STEP(LANE)
// The five adaptations (as QLFC_ASM_UPDATE_BY, the bit in BQ), then the
// weights.
#define QLFC_ASM_TREE_SCALAR_UPDATE_BY(V, SYM, CTX, BASE, BQ)                    \
    "lea %[ar], %%rsi\n\t"                                                       \
    "pmaddwd 2*48(%%rsi), %%xmm2\n\t" /* (0, a0 s0, a1 s1, a2 s2) */             \
    "lea (" BQ "," BQ ",2), %%rdx\n\t"                                           \
    "shl $4, %%rdx\n\t" /* the bit's 3 * 16 bytes of AdaptRates */               \
    QLFC_ASM_ADAPT("%%rsi,%%rdx")                                                \
    QLFC_ASM_STORE_COUNTERS##V(SYM, CTX, BASE)                                   \
    QLFC_ASM_TREE_WEIGHT##V(1) QLFC_ASM_TREE_WEIGHT##V(2) QLFC_ASM_TREE_WEIGHT##V(3)
#define QLFC_ASM_TREE_SCALAR_UPDATE(V, SYM, CTX, BASE) \
    QLFC_ASM_TREE_SCALAR_UPDATE_BY(V, SYM, CTX, BASE, "%q[bit]")
#define QLFC_ASM_TREE_SCALAR_UPDATE_TOP(V, SYM, CTX, BASE) \
    QLFC_ASM_ERR("%%edx") QLFC_ASM_TREE_SCALAR_UPDATE_BY(V, SYM, CTX, BASE, "%%rdx")
#define QLFC_ASM_TREE_ENCODE(V)                                                                    \
    "1:\n\t" QLFC_ASM_TREE_MIX(QLFC_ASM_MIX) QLFC_ASM_ENCODE_TOP                                   \
        QLFC_ASM_TREE(QLFC_ASM_TREE_SCALAR_UPDATE_TOP, V) QLFC_ASM_TREE_ENCODE_NEXT
// The decoder's tree also finds the next node's inputs ahead of its bit:
// both children's counters are read and stretched while the range coder
// resolves the node, and the bit picks one of them (cmovnz), so that the
// next mix does not wait for the bit to choose the node and then for two
// loads. A step starts with the node's stretched inputs in eax, ecx and
// edx (the block's first from its counters) and ends with its chosen
// child's; the last level has no children to read (they would lie beyond
// the rows).
#define QLFC_ASM_TREE_STRETCHED(SYM, CTX, BASE)                                  \
    "movswq " SYM ", %%rax\n\t"                                                   \
    "movswq " CTX ", %%rcx\n\t"                                                   \
    "movswq " BASE ", %%rdx\n\t"                                                  \
    "lea %[tab], %%rsi\n\t"                                                      \
    "movswl (%%rsi,%%rax,2), %%eax\n\t"                                          \
    "movswl (%%rsi,%%rcx,2), %%ecx\n\t"                                          \
    "movswl (%%rsi,%%rdx,2), %%edx\n\t"
// The mix from the stretched inputs (as QLFC_ASM_MIX, the counters read
// into their lanes straight from memory).
#define QLFC_ASM_TREE_MIX_STRETCHED(SYM, CTX, BASE)                              \
    "movdqa %[ones], %%xmm0\n\t"                                                 \
    "pinsrw $0, " SYM ", %%xmm0\n\t"                                              \
    "pinsrw $2, " CTX ", %%xmm0\n\t"                                              \
    "pinsrw $4, " BASE ", %%xmm0\n\t"                                             \
    "pxor %%xmm2, %%xmm2\n\t"                                                    \
    "pinsrw $2, %%eax, %%xmm2\n\t"                                               \
    "pinsrw $4, %%ecx, %%xmm2\n\t"                                               \
    "pinsrw $6, %%edx, %%xmm2\n\t"                                               \
    "lea %[tab], %%rsi\n\t" QLFC_ASM_MIX_TAIL(QLFC_ASM_DOT) QLFC_ASM_SCALE
// The children's stretched inputs, the chosen one's into eax, ecx, edx
// (rdx: 2 node, the first child; srow is sym - 1).
#define QLFC_ASM_TREE_CHILDREN                                                   \
    "lea %[tab], %%rsi\n\t"                                                      \
    "movswq (%[srow],%%rdx,2), %%rax\n\t"                                        \
    "movswq 2(%[srow],%%rdx,2), %%rcx\n\t"                                       \
    "movswl (%%rsi,%%rax,2), %%eax\n\t"                                          \
    "movswl (%%rsi,%%rcx,2), %%ecx\n\t"                                          \
    "test %k[bit], %k[bit]\n\t" /* nothing below changes the flags */            \
    "cmovnz %%ecx, %%eax\n\t"                                                    \
    "movswq (%[crow],%%rdx,2), %%rcx\n\t"                                        \
    "movswq 2(%[crow],%%rdx,2), %%rdi\n\t"                                       \
    "movswl (%%rsi,%%rcx,2), %%ecx\n\t"                                          \
    "movswl (%%rsi,%%rdi,2), %%edi\n\t"                                          \
    "cmovnz %%edi, %%ecx\n\t"                                                    \
    "movswq 2(%[brow],%%rdx,2), %%rdi\n\t"                                       \
    "movswq (%[brow],%%rdx,2), %%rdx\n\t"                                        \
    "movswl (%%rsi,%%rdx,2), %%edx\n\t"                                          \
    "movswl (%%rsi,%%rdi,2), %%edi\n\t"                                          \
    "cmovnz %%edi, %%edx\n\t"
// The end of a step: the next node, its inputs, then back to 1 while the
// tree goes on and the interval needs no normalising (node >= end once 2
// node is).
#define QLFC_ASM_TREE_DECODE_AHEAD_NEXT                                          \
    "lea (%q[node],%q[node]), %%rdx\n\t"                                          \
    "lea (%q[bit],%q[node],2), %q[node]\n\t"                                      \
    "cmp %[end], %%rdx\n\t"                                                      \
    "jae 2f\n\t" QLFC_ASM_TREE_CHILDREN                                          \
    "cmp %[top], %[range]\n\t"                                                   \
    "jae 1b\n\t"                                                                 \
    "2:\n\t"
#define QLFC_ASM_TREE_DECODE(V)                                                                    \
    QLFC_ASM_TREE(QLFC_ASM_TREE_STRETCHED_STEP, V)                                                 \
    "1:\n\t" QLFC_ASM_TREE(QLFC_ASM_TREE_MIX_STRETCHED_STEP, V) QLFC_ASM_TREE_DECODE_ERR          \
        QLFC_ASM_TREE(QLFC_ASM_TREE_SCALAR_UPDATE, V) QLFC_ASM_TREE_DECODE_AHEAD_NEXT
#define QLFC_ASM_TREE_STRETCHED_STEP(V, SYM, CTX, BASE) QLFC_ASM_TREE_STRETCHED(SYM, CTX, BASE)
#define QLFC_ASM_TREE_MIX_STRETCHED_STEP(V, SYM, CTX, BASE) QLFC_ASM_TREE_MIX_STRETCHED(SYM, CTX, BASE)

// Codes the low nbits (1..31) of value; returns the last node, value's
// low nbits below a leading 1.
template <int F, Isa I>
inline __attribute__((always_inline)) uint32_t code_tree(EncoderPortT<I>& port, Mixer& m, int16_t* sym,
                                                         int16_t* ctx, int16_t* base, uint32_t nbits, uint32_t value)
{
    uint64_t low = port.low;
    uint32_t range = port.range;
    uint64_t node = 1;
    uint32_t bits = ((value << 1) | 1) << (31 - nbits);
    for (;;) {
        QLFC_ASM_BY_ISA(I, QLFC_ASM_TREE_ENCODE,
                        : [low] "+r"(low), [range] "+r"(range), [node] "+r"(node), [bits] "+r"(bits)
                        : [done] "i"(kTreeBitsDone), QLFC_ASM_TREE_INPUTS(F)
                        : QLFC_ASM_CLOBBERS);
        settle(port, low, range);
        if (bits == kTreeBitsDone)
            break;
    }
    port.low = low;
    port.range = range;
    return static_cast<uint32_t>(node);
}

// Decodes nbits (1..31); returns the last node.
template <int F, Isa I>
inline __attribute__((always_inline)) uint32_t code_tree(DecoderPortT<I>& port, Mixer& m, int16_t* sym,
                                                         int16_t* ctx, int16_t* base, uint32_t nbits, uint32_t)
{
    uint32_t code = port.code_word;
    uint32_t range = port.range;
    uint64_t node = 1;
    const uint64_t end = uint64_t{1} << nbits;
    uint64_t bit;
    for (;;) {
        QLFC_ASM_BY_ISA(I, QLFC_ASM_TREE_DECODE,
                        : [code] "+r"(code), [range] "+r"(range), [node] "+r"(node), [bit] "=&r"(bit)
                        : [end] "m"(end), QLFC_ASM_TREE_INPUTS(F)
                        : QLFC_ASM_CLOBBERS);
        settle(port, code, range);
        if (node >= end)
            break;
    }
    port.code_word = code;
    port.range = range;
    return static_cast<uint32_t>(node);
}

// The tree of a direct rank: node n has its counters at sym[n], ctx[n] and
// base[n] and its own mixer, mixers[n]; otherwise as code_tree.
#define QLFC_ASM_DIRECT_MIXER                                                    \
    "mov %q[node], %q[m]\n\t"                                                    \
    "shl %[mshift], %q[m]\n\t"                                                   \
    "add %[mixers], %q[m]\n\t"
#define QLFC_ASM_DIRECT_INPUTS(F) \
    [srow] "r"(sym), [crow] "r"(ctx), [brow] "r"(base), [mixers] "m"(mixers), QLFC_ASM_TABLES(F)
#define QLFC_ASM_DIRECT_ENCODE(V)                                                                         \
    "1:\n\t" QLFC_ASM_DIRECT_MIXER QLFC_ASM_TREE_MIX(QLFC_ASM_MIX) QLFC_ASM_ENCODE_TOP                    \
        QLFC_ASM_TREE(QLFC_ASM_UPDATE_TOP, V) QLFC_ASM_TREE_ENCODE_NEXT

template <int F, Isa I>
inline __attribute__((always_inline)) uint32_t code_direct(EncoderPortT<I>& port, Mixer* mixers, int16_t* sym,
                                                           int16_t* ctx, int16_t* base, uint32_t nbits,
                                                           uint32_t value)
{
    uint64_t low = port.low;
    uint32_t range = port.range;
    uint64_t node = 1;
    uint32_t bits = ((value << 1) | 1) << (31 - nbits);
    Mixer* m;
    for (;;) {
        QLFC_ASM_BY_ISA(I, QLFC_ASM_DIRECT_ENCODE,
                        : [low] "+r"(low), [range] "+r"(range), [node] "+r"(node), [bits] "+r"(bits),
                          [m] "=&r"(m)
                        : [done] "i"(kTreeBitsDone), QLFC_ASM_DIRECT_INPUTS(F)
                        : QLFC_ASM_CLOBBERS);
        settle(port, low, range);
        if (bits == kTreeBitsDone)
            break;
    }
    port.low = low;
    port.range = range;
    return static_cast<uint32_t>(node);
}

// The decoder's direct rank runs one decision ahead. Each node has a mixer
// of its own, and a node's bit moves only that mixer and the node's own
// counters, so the probabilities of both its children can be mixed while
// the range coder resolves the node: the bit then only picks one of them.
// A step resolves and adapts the current node (its mix ready, from the step
// before) and mixes both children, which go into the step's registers and
// into xmm6..xmm10, then keeps the chosen child's as the next current node.
// The nodes of the last level have no children in the tree, and a step of
// their own. The current node's mix: pr, the map entry e and the lanes of
// its adaptation (lc: the counters, lm: the map entries, ls: the stretched
// inputs), as QLFC_ASM_MIX_BY leaves them.
#define QLFC_ASM_DIRECT_RESOLVE(V)                                                               \
    QLFC_ASM_SCALE QLFC_ASM_DIRECT_DECODE_R8                                                     \
    "mov %q[node], %q[m]\n\t"                                                                    \
    "shl %[mshift], %q[m]\n\t"                                                                   \
    "add %[mixers], %q[m]\n\t"                                                                   \
    "mov %c[eo]+%[ahead], %%rdi\n\t"                                                             \
    "movdqa %[ahead], %%xmm0\n\t"                                                                \
    "movdqa 16+%[ahead], %%xmm1\n\t"                                                             \
    "movdqa 32+%[ahead], %%xmm2\n\t"                                                             \
    QLFC_ASM_UPDATE_BY(V, "(%[srow],%q[node],2)", "(%[crow],%q[node],2)", "(%[brow],%q[node],2)", \
                       "%%r8d", "%%r8")
// After the two children's mixes the chosen one (bit set: the second, in
// the registers; else the first, in xmm6..xmm10) goes into eax (its pr)
// and the DirectAhead, and the node moves to it.
#define QLFC_ASM_DIRECT_STEP(V)                                                                    \
    "mov %c[pro]+%[ahead], %%eax\n\t"                                                              \
    "1:\n\t" QLFC_ASM_DIRECT_RESOLVE(V)                                                            \
    "mov %q[node], %q[m]\n\t" /* the first child's mixer, 2 node */                                \
    "shl %[mshift]+1, %q[m]\n\t"                                                                   \
    "add %[mixers], %q[m]\n\t"                                                                     \
    QLFC_ASM_MIX_BY("(%[srow],%q[node],4)", "(%[crow],%q[node],4)", "(%[brow],%q[node],4)", QLFC_ASM_DOT) \
    "movdqa %%xmm0, %%xmm6\n\t"                                                                    \
    "movdqa %%xmm1, %%xmm7\n\t"                                                                    \
    "movdqa %%xmm2, %%xmm8\n\t"                                                                    \
    "movd %%eax, %%xmm9\n\t"                                                                       \
    "movq %%rdi, %%xmm10\n\t"                                                                      \
    "add $1<<%c[mshift], %q[m]\n\t" /* the second child's, 2 node + 1 */                           \
    QLFC_ASM_MIX_BY("2(%[srow],%q[node],4)", "2(%[crow],%q[node],4)", "2(%[brow],%q[node],4)", QLFC_ASM_DOT) \
    "movd %%xmm9, %%ecx\n\t"                                                                       \
    "movq %%xmm10, %%rsi\n\t"                                                                      \
    "test %%r8d, %%r8d\n\t"                                                                        \
    "cmovz %%ecx, %%eax\n\t"                                                                       \
    "cmovz %%rsi, %%rdi\n\t"                                                                       \
    "mov %%rdi, %c[eo]+%[ahead]\n\t"                                                               \
    "mov %%r8d, %%ecx\n\t" /* all ones for the second child */                                     \
    "neg %%ecx\n\t"                                                                                \
    "movd %%ecx, %%xmm3\n\t"                                                                       \
    "pshufd $0, %%xmm3, %%xmm3\n\t"                                                                \
    "pand %%xmm3, %%xmm0\n\t"                                                                      \
    "pand %%xmm3, %%xmm1\n\t"                                                                      \
    "pand %%xmm3, %%xmm2\n\t"                                                                      \
    "pandn %%xmm6, %%xmm3\n\t"                                                                     \
    "por %%xmm3, %%xmm0\n\t"                                                                       \
    "movd %%ecx, %%xmm3\n\t"                                                                       \
    "pshufd $0, %%xmm3, %%xmm3\n\t"                                                                \
    "movdqa %%xmm3, %%xmm4\n\t"                                                                    \
    "pandn %%xmm7, %%xmm3\n\t"                                                                     \
    "por %%xmm3, %%xmm1\n\t"                                                                       \
    "pandn %%xmm8, %%xmm4\n\t"                                                                     \
    "por %%xmm4, %%xmm2\n\t"                                                                       \
    "movdqa %%xmm0, %[ahead]\n\t"                                                                  \
    "movdqa %%xmm1, 16+%[ahead]\n\t"                                                               \
    "movdqa %%xmm2, 32+%[ahead]\n\t"                                                               \
    "lea (%%r8,%q[node],2), %q[node]\n\t"                                                          \
    "cmp %[last], %q[node]\n\t"                                                                    \
    "jae 2f\n\t"                                                                                   \
    "cmp %[top], %[range]\n\t"                                                                     \
    "jae 1b\n\t"                                                                                   \
    "2:\n\t"                                                                                       \
    "mov %%eax, %c[pro]+%[ahead]\n\t"
#define QLFC_ASM_DIRECT_LAST(V)                                                  \
    "mov %c[pro]+%[ahead], %%eax\n\t" QLFC_ASM_DIRECT_RESOLVE(V)                 \
    "lea (%%r8,%q[node],2), %q[node]\n\t"
// QLFC_ASM_DECODE with the bit in r8 (the step has no operand to spare).
#define QLFC_ASM_DIRECT_DECODE_R8                                                \
    "mov %[code], %%esi\n\t"                                                     \
    "sub %%ecx, %%esi\n\t"                                                       \
    "sub %%ecx, %[range]\n\t"                                                    \
    "xor %%r8d, %%r8d\n\t"                                                       \
    "cmp %%ecx, %[code]\n\t"                                                     \
    "setae %%r8b\n\t"                                                            \
    "cmovae %%esi, %[code]\n\t"                                                  \
    "cmovb %%ecx, %[range]\n\t"
#define QLFC_ASM_DIRECT_AHEAD_INPUTS(F)                                                             \
    [srow] "r"(sym), [crow] "r"(ctx), [brow] "r"(base), [mixers] "m"(mixers),                      \
        [eo] "i"(offsetof(DirectAhead, e)), [pro] "i"(offsetof(DirectAhead, pr)), QLFC_ASM_TABLES(F)

// The current node's mix as a step keeps it between its asm blocks (inside
// one, pr stays in eax from step to step).
struct alignas(16) DirectAhead {
    __m128i lanes[3];  // lc, lm, ls, at 0, 16 and 32
    int16_t* e;
    uint32_t pr;
};
static_assert(offsetof(DirectAhead, lanes) == 0 && sizeof(__m128i) == 16,
              "the lanes the assembly reads at 0, 16 and 32");

// The first node's mix (node 1) into pr, e and the lanes.
#define QLFC_ASM_DIRECT_FIRST                                                    \
    QLFC_ASM_MIX_BY("2(%[srow])", "2(%[crow])", "2(%[brow])", QLFC_ASM_DOT)      \
    "mov %%eax, %c[pro]+%[ahead]\n\t"                                            \
    "mov %%rdi, %c[eo]+%[ahead]\n\t"                                             \
    "movdqa %%xmm0, %[ahead]\n\t"                                                \
    "movdqa %%xmm1, 16+%[ahead]\n\t"                                             \
    "movdqa %%xmm2, 32+%[ahead]\n\t"

template <int F, Isa I>
inline __attribute__((always_inline)) uint32_t code_direct(DecoderPortT<I>& port, Mixer* mixers, int16_t* sym,
                                                           int16_t* ctx, int16_t* base, uint32_t nbits, uint32_t)
{
    uint32_t code = port.code_word;
    uint32_t range = port.range;
    uint64_t node = 1;
    const uint64_t last = uint64_t{1} << (nbits - 1);  // the first node of the last level
    DirectAhead ahead;
    {
        Mixer* m = mixers + 1;
        asm(QLFC_ASM_DIRECT_FIRST
            : [ahead] "=m"(ahead)
            : [m] "r"(m), QLFC_ASM_DIRECT_AHEAD_INPUTS(F)
            : QLFC_ASM_CLOBBERS);
    }
    Mixer* m;
    while (node < last) {
        QLFC_ASM_BY_ISA(I, QLFC_ASM_DIRECT_STEP,
                        : [code] "+r"(code), [range] "+r"(range), [node] "+r"(node), [m] "=&r"(m),
                          [ahead] "+m"(ahead)
                        : [last] "m"(last), QLFC_ASM_DIRECT_AHEAD_INPUTS(F)
                        : QLFC_ASM_CLOBBERS, "r8", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10");
        settle(port, code, range);
    }
    QLFC_ASM_BY_ISA(I, QLFC_ASM_DIRECT_LAST,
                    : [code] "+r"(code), [range] "+r"(range), [node] "+r"(node), [m] "=&r"(m),
                      [ahead] "+m"(ahead)
                    : QLFC_ASM_DIRECT_AHEAD_INPUTS(F)
                    : QLFC_ASM_CLOBBERS, "r8");
    settle(port, code, range);
    port.code_word = code;
    port.range = range;
    return static_cast<uint32_t>(node);
}

// The exponent loops: decision e (from 1) has its counters at sym[e],
// ctx[e] and base[e] and the mixer mixers[(max(e, floor) << S) + e]; a 0
// ends the loop, and so does e reaching end after a 1. Returns the last e.
#define QLFC_ASM_UNARY(STEP, V) STEP(V, "(%[srow],%q[e],2)", "(%[crow],%q[e],2)", "(%[brow],%q[e],2)")
#define QLFC_ASM_UNARY_MIX(STEP) STEP("(%[srow],%q[e],2)", "(%[crow],%q[e],2)", "(%[brow],%q[e],2)")
#define QLFC_ASM_UNARY_MIXER                                                     \
    "mov %[floor], %k[m]\n\t"                                                    \
    "cmp %k[e], %k[m]\n\t"                                                       \
    "cmovb %k[e], %k[m]\n\t"                                                     \
    "shl %[shift], %k[m]\n\t"                                                    \
    "add %k[e], %k[m]\n\t"                                                       \
    "shl %[mshift], %q[m]\n\t"                                                   \
    "add %[mixers], %q[m]\n\t"
#define QLFC_ASM_UNARY_NEXT                                                      \
    "test %k[bit], %k[bit]\n\t"                                                  \
    "jz 2f\n\t"                                                                  \
    "inc %k[e]\n\t"                                                              \
    "cmp %[end], %k[e]\n\t"                                                      \
    "je 2f\n\t"                                                                  \
    "cmp %[top], %[range]\n\t"                                                   \
    "jae 1b\n\t"                                                                 \
    "2:\n\t"
#define QLFC_ASM_UNARY_INPUTS(F)                                                                                \
    [srow] "r"(sym), [crow] "r"(ctx), [brow] "r"(base), [floor] "m"(floor), [mixers] "m"(mixers), [end] "m"(end), \
        [shift] "i"(S), QLFC_ASM_TABLES(F)
#define QLFC_ASM_UNARY_ENCODE(V)                                                                           \
    "1:\n\t" QLFC_ASM_UNARY_MIXER                                                                          \
    "xor %k[bit], %k[bit]\n\t"                                                                             \
    "cmp %[coded], %k[e]\n\t"                                                                              \
    "setb %b[bit]\n\t" QLFC_ASM_UNARY_MIX(QLFC_ASM_MIX) QLFC_ASM_ENCODE QLFC_ASM_UNARY(QLFC_ASM_UPDATE, V) \
        QLFC_ASM_UNARY_NEXT
#define QLFC_ASM_UNARY_DECODE(V)                                                                     \
    "1:\n\t" QLFC_ASM_UNARY_MIXER QLFC_ASM_UNARY_MIX(QLFC_ASM_MIX) QLFC_ASM_DECODE                   \
        QLFC_ASM_UNARY(QLFC_ASM_UPDATE, V) QLFC_ASM_UNARY_NEXT

template <int F, int S, Isa I>
inline __attribute__((always_inline)) uint32_t code_unary(EncoderPortT<I>& port, Mixer* mixers, uint32_t floor,
                                                          int16_t* sym, int16_t* ctx, int16_t* base, uint32_t end,
                                                          uint32_t coded)
{
    uint64_t low = port.low;
    uint32_t range = port.range;
    uint64_t e = 1;
    uint64_t bit;
    Mixer* m;
    for (;;) {
        QLFC_ASM_BY_ISA(I, QLFC_ASM_UNARY_ENCODE,
                        : [low] "+r"(low), [range] "+r"(range), [e] "+r"(e), [bit] "=&r"(bit), [m] "=&r"(m)
                        : [coded] "m"(coded), QLFC_ASM_UNARY_INPUTS(F)
                        : QLFC_ASM_CLOBBERS);
        settle(port, low, range);
        if (bit == 0 || e == end)
            break;
    }
    port.low = low;
    port.range = range;
    return static_cast<uint32_t>(e);
}

template <int F, int S, Isa I>
inline __attribute__((always_inline)) uint32_t code_unary(DecoderPortT<I>& port, Mixer* mixers, uint32_t floor,
                                                          int16_t* sym, int16_t* ctx, int16_t* base, uint32_t end,
                                                          uint32_t)
{
    uint32_t code = port.code_word;
    uint32_t range = port.range;
    uint64_t e = 1;
    uint64_t bit;
    Mixer* m;
    for (;;) {
        QLFC_ASM_BY_ISA(I, QLFC_ASM_UNARY_DECODE,
                        : [code] "+r"(code), [range] "+r"(range), [e] "+r"(e), [bit] "=&r"(bit), [m] "=&r"(m)
                        : QLFC_ASM_UNARY_INPUTS(F)
                        : QLFC_ASM_CLOBBERS);
        settle(port, code, range);
        if (bit == 0 || e == end)
            break;
    }
    port.code_word = code;
    port.range = range;
    return static_cast<uint32_t>(e);
}

#undef QLFC_ASM_UNARY
#undef QLFC_ASM_UNARY_MIX
#undef QLFC_ASM_UNARY_MIXER
#undef QLFC_ASM_UNARY_NEXT
#undef QLFC_ASM_UNARY_INPUTS
#undef QLFC_ASM_UNARY_ENCODE
#undef QLFC_ASM_UNARY_DECODE
#undef QLFC_ASM_DIRECT_MIXER
#undef QLFC_ASM_DIRECT_INPUTS
#undef QLFC_ASM_DIRECT_ENCODE
#undef QLFC_ASM_DIRECT_RESOLVE
#undef QLFC_ASM_DIRECT_STEP
#undef QLFC_ASM_DIRECT_LAST
#undef QLFC_ASM_DIRECT_AHEAD_INPUTS
#undef QLFC_ASM_DIRECT_FIRST
#undef QLFC_ASM_DIRECT_DECODE_R8
#undef QLFC_ASM_TREE_ENCODE_NEXT
#undef QLFC_ASM_TREE_DECODE_ERR
#undef QLFC_ASM_TREE_WEIGHT_STEP
#undef QLFC_ASM_TREE_WEIGHT_41
#undef QLFC_ASM_TREE_WEIGHT
#undef QLFC_ASM_TREE_SCALAR_UPDATE
#undef QLFC_ASM_TREE_SCALAR_UPDATE_BY
#undef QLFC_ASM_TREE_SCALAR_UPDATE_TOP
#undef QLFC_ASM_TREE_STRETCHED
#undef QLFC_ASM_TREE_MIX_STRETCHED
#undef QLFC_ASM_TREE_CHILDREN
#undef QLFC_ASM_TREE_DECODE_AHEAD_NEXT
#undef QLFC_ASM_TREE_STRETCHED_STEP
#undef QLFC_ASM_TREE_MIX_STRETCHED_STEP
#undef QLFC_ASM_TREE_ENCODE
#undef QLFC_ASM_TREE_DECODE
#undef QLFC_ASM_TREE
#undef QLFC_ASM_TREE_MIX
#undef QLFC_ASM_TREE_INPUTS
#undef QLFC_ASM_DECIDE_ENCODE
#undef QLFC_ASM_DECIDE_DECODE
#undef QLFC_ASM_BY_ISA
#undef QLFC_ASM_LAYOUT
#undef QLFC_ASM_MIX
#undef QLFC_ASM_MIX_BY
#undef QLFC_ASM_MIX_TAIL
#undef QLFC_ASM_SCALE
#undef QLFC_ASM_DOT
#undef QLFC_ASM_ENCODE
#undef QLFC_ASM_ENCODE_TOP
#undef QLFC_ASM_DECODE
#undef QLFC_ASM_UPDATE
#undef QLFC_ASM_UPDATE_BY
#undef QLFC_ASM_UPDATE_TOP
#undef QLFC_ASM_ERR
#undef QLFC_ASM_ADAPT
#undef QLFC_ASM_STORE_COUNTERS
#undef QLFC_ASM_STORE_COUNTERS_41
#undef QLFC_ASM_WEIGHTS
#undef QLFC_ASM_WEIGHTS_41
#undef QLFC_ASM_WEIGHTS_STEP
#undef QLFC_ASM_INPUTS
#undef QLFC_ASM_CLOBBERS
#undef QLFC_ASM_TABLES
#endif
