// The AVX-512 folds, the SSE2 folds' rules on registers of 8 doubles, for
// processors and systems that have AVX-512F: dispatch.cpp calls them only
// where Windows says so.  Relies on -mavx512f, set on this file alone, and
// uses AVX-512F instructions only.  GCC ends every function here that
// touches a ZMM register with vzeroupper (its -mvzeroupper, on by
// default), so that the caller's SSE code pays no transition for the
// upper halves left in use; the tests check XINUSE after every call.
//
// Every compare and max here suppresses all exceptions (SAE): no flag is
// set and nothing traps, whatever MXCSR masks, so these folds need no MXCSR
// of their own.  Denormals-are-zero would still change what they see: they
// are to be called with it off.
#ifndef __AVX512F__
#error "fold_avx512.cpp needs -mavx512f"
#endif

// GCC 12 takes the undefined lanes that its own 512-bit intrinsics start
// from for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "dispatch.h"

namespace kestum {
namespace {

constexpr int kSae = _MM_FROUND_NO_EXC;

__m512d load8(const double *p) { return _mm512_loadu_pd(p); }
// The first n of the 8 elements at p, or the last n of the 8 before end,
// n < 8, with the floor in the other lanes.  A masked-off element is not
// read and cannot fault, but a processor may take a load many times as
// long, or longer, when one would have faulted: every lane of these loads
// lies inside the array.
__m512d load_first(const double *p, unsigned n) {
    return _mm512_mask_loadu_pd(_mm512_set1_pd(kFloor), static_cast<__mmask8>((1u << n) - 1), p);
}
__m512d load_last(const double *end, unsigned n) {
    return _mm512_mask_loadu_pd(_mm512_set1_pd(kFloor), static_cast<__mmask8>(0xFF00u >> n), end - 8);
}
__m512d max8(__m512d x, __m512d a) { return _mm512_max_round_pd(x, a, kSae); }

// The largest of the elements folded in so far, in Registers registers of 8
// lanes, none of them a NaN: max(x, a) takes a when x is a NaN, and a lane
// starts at the floor.
template <int Registers>
struct Fold8 {
    __m512d a[Registers];

    Fold8() {
        for (__m512d &x : a) x = _mm512_set1_pd(kFloor);
    }
    // Folds in the 8 * Registers elements at q.
    [[gnu::always_inline]] void step(const double *q) {
#pragma GCC unroll 8
        for (int k = 0; k < Registers; ++k) a[k] = max8(load8(q + 8 * k), a[k]);
    }
    [[gnu::always_inline]] void fold_in(__m512d x) { a[0] = max8(x, a[0]); }
    [[gnu::always_inline]] __m512d top() const {
        __m512d t = a[0];
#pragma GCC unroll 8
        for (int k = 1; k < Registers; ++k) t = max8(a[k], t);
        return t;
    }
};

// The largest lane of t, in every lane: the halves, the quarters and the
// pairs of t taken in turn, all as 512-bit maxima, the only ones with SAE.
__m512d largest_lane(__m512d t) {
    t = max8(_mm512_shuffle_f64x2(t, t, _MM_SHUFFLE(1, 0, 3, 2)), t);
    t = max8(_mm512_shuffle_f64x2(t, t, _MM_SHUFFLE(2, 3, 0, 1)), t);
    return max8(_mm512_permute_pd(t, 0x55), t);
}

// Brings the running maximum m, in every lane, up to date after the chunk
// [from, to) has been folded in, where t holds everything folded so far, as
// the SSE2 fold's after_chunk does: when t is above m, m becomes t's
// largest lane, and when that is a zero, the chunk's first zero.  True
// when m has risen to +infinity, above which nothing is.
[[gnu::always_inline]] inline bool reaches_inf(__m512d &m, __m512d t, const double *from, const double *to) {
    if (_mm512_cmp_round_pd_mask(m, t, _CMP_LT_OQ, kSae) == 0) return false;
    m = largest_lane(t);
    if (_mm512_cmp_round_pd_mask(m, _mm512_setzero_pd(), _CMP_EQ_OQ, kSae) & 1) m = _mm512_set1_pd(*first_zero(from, to));
    return _mm512_cmp_round_pd_mask(m, _mm512_set1_pd(__builtin_inf()), _CMP_EQ_OQ, kSae) & 1;
}
__m128d low(__m512d m) { return _mm512_castpd512_pd128(m); }

// Whether denormals-are-zero is on: then the smallest subnormal compares
// equal to zero.  With SAE the compare raises nothing either way.
bool denormals_are_zero() {
    const __m128d smallest = _mm_castsi128_pd(_mm_cvtsi32_si128(1));
    return _mm_cmp_round_sd_mask(smallest, _mm_setzero_pd(), _CMP_EQ_OQ, kSae) != 0;
}

// 9 to kFewAvx512 elements, in as few instructions as their count allows:
// two registers, one look at the end, and the last 1 to 8 elements read as
// the last 8 with those before them masked off.
[[gnu::always_inline]] inline __m128d few(const double *p, const double *end) {
    __m512d a = _mm512_set1_pd(kFloor), b = a;
    const double *q = p;
    for (; end - q > 16; q += 16) {
        a = max8(load8(q), a);
        b = max8(load8(q + 8), b);
    }
    if (end - q > 8) {
        a = max8(load8(q), a);
        q += 8;
    }
    b = max8(load_last(end, static_cast<unsigned>(end - q)), b);
    const __m512d t = largest_lane(max8(b, a));
    if (_mm512_cmp_round_pd_mask(t, _mm512_setzero_pd(), _CMP_EQ_OQ, kSae) & 1) return _mm_load_sd(first_zero(p, end));
    return low(t);
}

// max_of_folded_avx512 with Registers registers and a look every Chunk
// elements: every element folded in once, the last few alone, masked.
// From kAlignedFromAvx512 elements on, where they are 8-byte aligned, the
// first ones up to a multiple of 64 bytes are folded in alone too, so that
// no later load splits a cache line.  The first chunk's look also covers
// that head.  It stops at +infinity.
template <int Registers, int Chunk>
[[gnu::always_inline]] inline __m128d folded(const double *p, const double *end) {
    constexpr int kStep = 8 * Registers;
    static_assert(Chunk % kStep == 0);
    __m512d m = _mm512_set1_pd(kFloor);
    Fold8<Registers> fold;
    const double *q = p;
    const auto address = reinterpret_cast<uintptr_t>(p);
    if (end - p >= kAlignedFromAvx512 && (address & 7) == 0) {
        const unsigned head = (0 - (address >> 3)) & 7;
        fold.fold_in(load_first(p, head));
        q = p + head;
    }
    const double *from = p;  // the elements folded in since the last look are [from, q)
    for (; end - q >= Chunk; q += Chunk) {
#pragma GCC unroll 64
        for (int i = 0; i < Chunk; i += kStep) fold.step(q + i);
        if (reaches_inf(m, fold.top(), from, q + Chunk)) return low(m);
        from = q + Chunk;
    }
    for (; end - q >= kStep; q += kStep) fold.step(q);
    for (; end - q >= 8; q += 8) fold.fold_in(load8(q));
    // The last few: the array's own elements lie before them, or, in a
    // streamed fold's head, after them.
    const auto few = static_cast<unsigned>(end - q);
    fold.fold_in(end - p >= 8 ? load_last(end, few) : load_first(q, few));
    reaches_inf(m, fold.top(), from, end);
    return low(m);
}

// max_of_streamed_avx512 with Parts streams of PartRegisters registers each,
// the parts a multiple of Chunk.  Each part's maximum is kept on the stack
// as a double, and the maxima of the head, the parts and the tail are taken
// in their order.
template <int Parts, int PartRegisters, int Chunk>
[[gnu::always_inline]] inline __m128d streamed(const double *p, const double *end) {
    // The head up to a multiple of 64 bytes where the alignment allows it.
    const auto address = reinterpret_cast<uintptr_t>(p);
    const double *const q = p + ((address & 7) == 0 ? ((0 - (address >> 3)) & 7) : 0);
    // At least 8 elements in the tail, so that its last ones are read as
    // such, inside the array.
    const long part = (end - q - 8) / Parts / Chunk * Chunk;
    const double *const tail = q + Parts * part;
    double top[Parts];
    for (double &t : top) t = kFloor;
    Fold8<PartRegisters> folds[Parts];
    for (long i = 0; i < part; i += Chunk) {
#pragma GCC unroll 64
        for (int j = 0; j < Chunk; j += 8 * PartRegisters)
#pragma GCC unroll 8
            for (int k = 0; k < Parts; ++k) folds[k].step(q + k * part + i + j);
#pragma GCC unroll 8
        for (int k = 0; k < Parts; ++k) {
            const double *const chunk = q + k * part + i;
            __m512d m = _mm512_set1_pd(top[k]);
            if (reaches_inf(m, folds[k].top(), chunk, chunk + Chunk)) return low(m);
            _mm_store_sd(&top[k], low(m));
        }
    }
    __m128d m = folded<kRegistersAvx512, kChunkAvx512>(p, q);
#pragma GCC unroll 8
    for (int k = 0; k < Parts; ++k) m = _mm_max_round_sd(_mm_load_sd(&top[k]), m, kSae);
    return _mm_max_round_sd(folded<kRegistersAvx512, kChunkAvx512>(tail, end), m, kSae);
}

}  // namespace

__attribute__((noipa)) __m128d max_of_folded_avx512(const double *p, const double *end) {
    return folded<kRegistersAvx512, kChunkAvx512>(p, end);
}

__attribute__((noipa)) __m128d max_of_streamed_avx512(const double *p, const double *end) {
    return streamed<kPartsAvx512, kPartRegistersAvx512, kPartChunkAvx512>(p, end);
}

// With DAZ on, the folds would take subnormals for zeros: such an array is
// left to exactly(), which folds it under an MXCSR of its own.
__attribute__((noinline)) Result __stdcall any_avx512(int count, const double *values) {
    if (denormals_are_zero()) [[unlikely]] return exactly(count, values);
    const double *const end = values + count;
    if (count <= kFewAvx512) return result(few(values, end));
    return result(count >= kStreamedAvx512 ? streamed<kPartsAvx512, kPartRegistersAvx512, kPartChunkAvx512>(values, end)
                                           : folded<kRegistersAvx512, kChunkAvx512>(values, end));
}

}  // namespace kestum
