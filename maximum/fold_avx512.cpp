// The AVX-512 folds, for processors and systems that have AVX-512F, and the
// AVX-512 way of any array of more than 8 elements: dispatch.cpp calls them
// only where Windows says so.  Relies on -mavx512f, set on this file alone,
// and uses AVX-512F instructions only.  GCC ends every function here that
// touches a ZMM register with vzeroupper (its -mvzeroupper, on by default),
// so that the caller's SSE code pays no transition for the upper halves
// left in use; the tests check XINUSE after every call.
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
constexpr int kChunkUnroll = kChunkAvx512 / kStepAvx512;  // the whole chunk in one pass
}  // namespace
}  // namespace kestum

#include "fold_loop.h"

namespace kestum {
namespace {

constexpr int kSae = _MM_FROUND_NO_EXC;

// Registers of 8 doubles, for the loops of fold_loop.h.
struct Avx512 {
    using Vector = __m512d;
    static constexpr int kLanes = 8;
    static constexpr int kRegisters = kRegistersAvx512, kChunk = kChunkAvx512;
    static constexpr int kParts = kPartsAvx512, kPartRegisters = kPartRegistersAvx512, kPartChunk = kPartChunkAvx512;
    static constexpr int kFewestInTail = 8;

    static Vector load(const double *p) { return _mm512_loadu_pd(p); }
    static Vector max(Vector x, Vector a) { return _mm512_max_round_pd(x, a, kSae); }
    static Vector broadcast(double x) { return _mm512_set1_pd(x); }
    static bool below(Vector m, Vector t) { return _mm512_cmp_round_pd_mask(m, t, _CMP_LT_OQ, kSae) != 0; }
    // The halves, the quarters and the pairs of t taken in turn, all as
    // 512-bit maxima, the only ones with SAE.
    static Vector largest_lane(Vector t) {
        t = max(_mm512_shuffle_f64x2(t, t, _MM_SHUFFLE(1, 0, 3, 2)), t);
        t = max(_mm512_shuffle_f64x2(t, t, _MM_SHUFFLE(2, 3, 0, 1)), t);
        return max(_mm512_permute_pd(t, 0x55), t);
    }
    static __m128d low(Vector m) { return _mm512_castpd512_pd128(m); }
    static __m128d max_low(__m128d x, __m128d a) { return _mm_max_round_sd(x, a, kSae); }
    static bool is_zero(Vector m) { return _mm512_cmp_round_pd_mask(m, _mm512_setzero_pd(), _CMP_EQ_OQ, kSae) & 1; }
    static bool is_inf(Vector m) { return _mm512_cmp_round_pd_mask(m, broadcast(__builtin_inf()), _CMP_EQ_OQ, kSae) & 1; }

    // The first n of the 8 elements at p, or the last n of the 8 before
    // end, n < 8, with the floor in the other lanes.  A masked-off element
    // is not read and cannot fault, but a processor may take a load many
    // times as long, or longer, when one would have faulted: every lane of
    // these loads lies inside the array.
    static Vector load_first(const double *p, unsigned n) {
        return _mm512_mask_loadu_pd(broadcast(kFloor), static_cast<__mmask8>((1u << n) - 1), p);
    }
    static Vector load_last(const double *end, unsigned n) {
        return _mm512_mask_loadu_pd(broadcast(kFloor), static_cast<__mmask8>(0xFF00u >> n), end - 8);
    }

    // From kAlignedFromAvx512 elements on, where they are 8-byte aligned,
    // the first ones up to a multiple of 64 bytes alone, so that no later
    // load splits a cache line; the last few alone, masked.  No step
    // overlaps another.
    template <class F>
    static const double *head(F &fold, const double *p, const double *end) {
        const auto address = reinterpret_cast<uintptr_t>(p);
        if (end - p < kAlignedFromAvx512 || (address & 7) != 0) return p;
        const unsigned first = (0 - (address >> 3)) & 7;
        fold.fold_in(load_first(p, first));
        return p + first;
    }
    // The last few: the array's own elements lie before them, or, in a
    // streamed fold's head, after them.
    template <class F>
    static void finish(F &fold, const double *q, const double *end, const double *p) {
        for (; end - q >= 8; q += 8) fold.fold_in(load(q));
        const auto few = static_cast<unsigned>(end - q);
        fold.fold_in(end - p >= 8 ? load_last(end, few) : load_first(q, few));
    }
    // The parts from a multiple of 64 bytes where the alignment allows it.
    static const double *streamed_start(const double *p) {
        const auto address = reinterpret_cast<uintptr_t>(p);
        return p + ((address & 7) == 0 ? (0 - (address >> 3)) & 7 : 0);
    }
};

// Whether denormals-are-zero is on: then the smallest subnormal compares
// equal to zero.  With SAE the compare raises nothing either way.
bool denormals_are_zero() {
    const __m128d smallest = _mm_castsi128_pd(_mm_cvtsi32_si128(1));
    return _mm_cmp_round_sd_mask(smallest, _mm_setzero_pd(), _CMP_EQ_OQ, kSae) != 0;
}

// 17 to kFewAvx512 elements, in as few instructions as their count allows:
// two registers, one look at the end, and the last 1 to 8 elements read as
// the last 8 with those before them masked off.
[[gnu::always_inline]] inline __m128d few(const double *p, const double *end) {
    using V = Avx512;
    __m512d a = V::broadcast(kFloor), b = a;
    const double *q = p;
    for (; end - q > 16; q += 16) {
        a = V::max(V::load(q), a);
        b = V::max(V::load(q + 8), b);
    }
    if (end - q > 8) {
        a = V::max(V::load(q), a);
        q += 8;
    }
    b = V::max(V::load_last(end, static_cast<unsigned>(end - q)), b);
    const __m512d t = V::largest_lane(V::max(b, a));
    if (V::is_zero(t)) return _mm_load_sd(first_zero(p, end));
    return V::low(t);
}

}  // namespace

__attribute__((noipa)) __m128d max_of_folded_avx512(const double *p, const double *end) { return folded<Avx512>(p, end); }
__attribute__((noipa)) __m128d max_of_streamed_avx512(const double *p, const double *end) { return streamed<Avx512>(p, end); }

// With DAZ on, the folds would take subnormals for zeros: such an array is
// left to folded_exactly(), which folds it under an MXCSR of its own.
__attribute__((noinline)) Result __stdcall any_avx512(int count, const double *values) {
    if (denormals_are_zero()) [[unlikely]] return folded_exactly(count, values);
    const double *const end = values + count;
    if (count <= kFewAvx512) return result(few(values, end));
    // The streamed fold called, not inlined: its registers and stack would
    // give every call a longer prologue.
    return result(count >= kStreamedAvx512 ? max_of_streamed_avx512(values, end) : folded<Avx512>(values, end));
}

}  // namespace kestum
