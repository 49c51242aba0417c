// The AVX2 folds of long arrays, the SSE2 folds' rules on registers of 4
// doubles, for processors and systems that have AVX2: kestum.cpp calls
// them only where Windows says so.  Relies on -mavx2, set on this file
// alone.  GCC ends every function here that touches a YMM register with
// vzeroupper (its -mvzeroupper, on by default), so that the caller's SSE
// code pays no transition for the upper halves left in use; the tests
// check XINUSE after every call.
#ifndef __AVX2__
#error "fold_avx2.cpp needs -mavx2"
#endif

#include <immintrin.h>

#include "dispatch.h"

namespace kestum {
namespace {

__m256d load4(const double *p) { return _mm256_loadu_pd(p); }

// The largest of the elements folded in so far, in Registers registers of 4
// lanes, none of them a NaN: max(x, a) takes a when x is a NaN, and a lane
// starts at the floor.
template <int Registers>
struct Fold4 {
    __m256d a[Registers];

    Fold4() {
        for (__m256d &x : a) x = _mm256_set1_pd(kFloor);
    }
    // Folds in the 4 * Registers elements at q.
    [[gnu::always_inline]] void step(const double *q) {
#pragma GCC unroll 8
        for (int k = 0; k < Registers; ++k) a[k] = _mm256_max_pd(load4(q + 4 * k), a[k]);
    }
    [[gnu::always_inline]] __m256d top() const {
        __m256d t = a[0];
#pragma GCC unroll 8
        for (int k = 1; k < Registers; ++k) t = _mm256_max_pd(a[k], t);
        return t;
    }
};

__m128d low(__m256d m) { return _mm256_castpd256_pd128(m); }

// The largest of m's four lanes, in the low one.
__m128d largest_lane(__m256d m) {
    const __m128d h = _mm_max_pd(_mm256_extractf128_pd(m, 1), low(m));
    return _mm_max_sd(h, _mm_unpackhi_pd(h, h));
}

// Brings the running maximum m, in every lane, up to date after the chunk
// [from, to) has been folded in, where t holds everything folded so far, as
// the SSE2 fold's after_chunk does: when t is above m, m becomes t's
// largest lane, and when that is a zero, the chunk's first zero.  True
// when m has risen to +infinity, above which nothing is: only a rise can
// bring it there, so the common case, no rise, costs one compare.
[[gnu::always_inline]] inline bool reaches_inf(__m256d &m, __m256d t, const double *from, const double *to) {
    if (_mm256_movemask_pd(_mm256_cmp_pd(m, t, _CMP_LT_OQ)) == 0) return false;
    __m128d h = largest_lane(t);
    if (_mm_ucomieq_sd(h, _mm_setzero_pd()) != 0) h = _mm_load_sd(first_zero(from, to));
    m = _mm256_broadcastsd_pd(h);
    return is_inf(h);
}

// The exponent bytes of the four elements at a and the four at b, as
// exponent_bytes() has them for two and two.
__m256i exponent_bytes(__m256d a, __m256d b) {
    const __m256i hi = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_sub_epi8(_mm256_add_epi32(hi, hi), _mm256_set1_epi8(1));
}
__m256i exponent_bytes16(const double *q) {
    return _mm256_max_epu8(exponent_bytes(load4(q), load4(q + 4)), exponent_bytes(load4(q + 8), load4(q + 12)));
}
bool all_ordinary(__m256i largest) {
    return (_mm256_movemask_epi8(_mm256_subs_epu8(largest, _mm256_set1_epi8(kExponentByteLimit - 128))) & 0x88888888) == 0;
}
__m256d reload4(const double *p) { return *static_cast<const volatile __m256d_u *>(reinterpret_cast<const __m256d_u *>(p)); }

// max_of_folded_avx2 with Registers registers and a look every Chunk elements,
// at least 4 * Registers of them: every element folded in once, some twice
// where the first and last steps overlap others.  The first step is looked
// at with the first chunk, which is then searched from p.  It stops at
// +infinity.
template <int Registers, int Chunk>
[[gnu::always_inline]] inline __m128d folded(const double *p, const double *end) {
    constexpr int kStep = 4 * Registers;
    static_assert(Chunk % kStep == 0);
    __m256d m = _mm256_set1_pd(kFloor);
    Fold4<Registers> fold;
    fold.step(p);
    // The next steps from a multiple of 32 where the elements' own alignment allows it.
    const double *q = p + kStep - ((reinterpret_cast<uintptr_t>(p) & 31) >> 3);
    const double *from = p;  // the elements folded in since the last look are [from, q)
    for (; end - q >= Chunk; q += Chunk) {
#pragma GCC unroll 64
        for (int i = 0; i < Chunk; i += kStep) fold.step(q + i);
        if (reaches_inf(m, fold.top(), from, q + Chunk)) return low(m);
        from = q + Chunk;
    }
    for (; end - q >= kStep; q += kStep) fold.step(q);
    fold.step(end - kStep);
    reaches_inf(m, fold.top(), from, end);
    return low(m);
}

// max_of_streamed_avx2 with Parts streams of PartRegisters registers each, the
// parts a multiple of Chunk.  Each part's maximum is kept on the stack as
// a double, and the maxima of the head, the parts and the tail are taken
// in their order.
template <int Parts, int PartRegisters, int Chunk>
[[gnu::always_inline]] inline __m128d streamed(const double *p, const double *end) {
    // The head up to a multiple of 32 where the alignment allows it, at
    // least kStepAvx2 elements, as the tail.
    const double *const q = p + kStepAvx2 + ((0 - (reinterpret_cast<uintptr_t>(p) >> 3)) & 3);
    const long part = (end - q - kStepAvx2) / Parts / Chunk * Chunk;
    const double *const tail = q + Parts * part;
    double top[Parts];
    for (double &t : top) _mm_store_sd(&t, _mm_set_sd(kFloor));
    Fold4<PartRegisters> folds[Parts];
    for (long i = 0; i < part; i += Chunk) {
#pragma GCC unroll 64
        for (int j = 0; j < Chunk; j += 4 * PartRegisters)
#pragma GCC unroll 8
            for (int k = 0; k < Parts; ++k) folds[k].step(q + k * part + i + j);
#pragma GCC unroll 8
        for (int k = 0; k < Parts; ++k) {
            const double *const chunk = q + k * part + i;
            __m256d m = _mm256_broadcast_sd(&top[k]);
            if (reaches_inf(m, folds[k].top(), chunk, chunk + Chunk)) return low(m);
            _mm_store_sd(&top[k], low(m));
        }
    }
    __m128d m = max_of_folded_avx2(p, q);
#pragma GCC unroll 8
    for (int k = 0; k < Parts; ++k) m = _mm_max_sd(_mm_load_sd(&top[k]), m);
    return _mm_max_sd(max_of_folded_avx2(tail, end), m);
}

}  // namespace

// 9 to 15 elements as the first eight and the last eight; more, sixteen at
// a time, four registers of running maxima, the last sixteen overlapping
// the others.
__attribute__((noinline)) Result __stdcall ordinary_avx2(int count, const double *values) {
    const double *const p = values, *const end = values + count;
    if (count < 16) {
        const double *const last = end - 8;
        if (!all_ordinary(_mm256_max_epu8(exponent_bytes(load4(p), load4(p + 4)), exponent_bytes(load4(last), load4(last + 4)))))
            return exactly(count, values);
        return low_lane(largest_lane(_mm256_max_pd(_mm256_max_pd(reload4(p), reload4(p + 4)), _mm256_max_pd(reload4(last), reload4(last + 4)))));
    }
    const double *const last = end - 16;
    __m256i k = exponent_bytes16(last);
    for (const double *q = p; q < last; q += 16) k = _mm256_max_epu8(k, exponent_bytes16(q));
    if (!all_ordinary(k)) return exactly(count, values);
    __m256d a = reload4(last), b = reload4(last + 4), c = reload4(last + 8), d = reload4(last + 12);
    for (const double *q = p; q < last; q += 16) {
        a = _mm256_max_pd(a, reload4(q));
        b = _mm256_max_pd(b, reload4(q + 4));
        c = _mm256_max_pd(c, reload4(q + 8));
        d = _mm256_max_pd(d, reload4(q + 12));
    }
    return low_lane(largest_lane(_mm256_max_pd(_mm256_max_pd(a, b), _mm256_max_pd(c, d))));
}

__attribute__((noipa)) __m128d max_of_folded_avx2(const double *p, const double *end) {
    return folded<kRegistersAvx2, kChunkAvx2>(p, end);
}

__attribute__((noipa)) __m128d max_of_streamed_avx2(const double *p, const double *end) {
    return streamed<kPartsAvx2, kPartRegistersAvx2, kPartChunkAvx2>(p, end);
}

}  // namespace kestum
