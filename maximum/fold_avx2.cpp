// The AVX2 folds, for processors and systems that have AVX2, and the AVX2
// way of ordinary arrays: dispatch.cpp calls them only where Windows says
// so.  Relies on -mavx2, set on this file alone.  GCC ends every function
// here that touches a YMM register with vzeroupper (its -mvzeroupper, on by
// default), so that the caller's SSE code pays no transition for the upper
// halves left in use; the tests check XINUSE after every call.
#ifndef __AVX2__
#error "fold_avx2.cpp needs -mavx2"
#endif

#include <immintrin.h>

#include "dispatch.h"

namespace kestum {
namespace {
constexpr int kChunkUnroll = kUnrolledAvx2;  // fold_sizes.h says why
}  // namespace
}  // namespace kestum

#include "fold_loop.h"

namespace kestum {
namespace {

// The halved windows of the four elements at a and the four at b, one in
// each 32-bit lane, and whether an or of them holds only elements in the
// window, asked by one vptest of their bits 30 (fold.h).
__m256i windows(__m256d a, __m256d b) {
    const __m256i hi = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_add_epi32(hi, _mm256_set1_epi32(static_cast<int>(kHalfWindowBias)));
}
bool all_in_window(__m256i windows) {
    return _mm256_testz_si256(windows, _mm256_set1_epi32(static_cast<int>(kHalfWindowBit))) != 0;
}

// Registers of 4 doubles, for the loops of fold_loop.h.
struct Avx2 {
    using Vector = __m256d;
    static constexpr int kLanes = 4;
    static constexpr int kRegisters = kRegistersAvx2, kChunk = kChunkAvx2;
    static constexpr int kParts = kPartsAvx2, kPartRegisters = kPartRegistersAvx2, kPartChunk = kPartChunkAvx2;
    static constexpr int kFewestInTail = kStepAvx2;

    static Vector load(const double *p) { return _mm256_loadu_pd(p); }
    static Vector max(Vector x, Vector a) { return _mm256_max_pd(x, a); }
    static Vector broadcast(double x) { return _mm256_set1_pd(x); }
    static bool below(Vector m, Vector t) { return _mm256_movemask_pd(_mm256_cmp_pd(m, t, _CMP_LT_OQ)) != 0; }
    static Vector largest_lane(Vector t) {
        const __m128d h = _mm_max_pd(_mm256_extractf128_pd(t, 1), low(t));
        return _mm256_broadcastsd_pd(_mm_max_sd(h, _mm_unpackhi_pd(h, h)));
    }
    static __m128d low(Vector m) { return _mm256_castpd256_pd128(m); }
    static __m128d max_low(__m128d x, __m128d a) { return _mm_max_sd(x, a); }
    static bool is_zero(Vector m) { return _mm_ucomieq_sd(low(m), _mm_setzero_pd()) != 0; }
    static bool is_inf(Vector m) { return _mm_ucomieq_sd(low(m), _mm_set1_pd(__builtin_inf())) != 0; }

    // A first step at p, and the next from a multiple of 32 where the
    // elements' own alignment allows it; a last step that ends at end.
    template <class F>
    static const double *head(F &fold, const double *p, const double *) {
        fold.step(p);
        return p + F::kStep - ((reinterpret_cast<uintptr_t>(p) & 31) >> 3);
    }
    template <class F>
    static void finish(F &fold, const double *, const double *end, const double *) {
        fold.step(end - F::kStep);
    }
    // The parts from a multiple of 32 where the alignment allows it, after
    // at least a step for the head.
    static const double *streamed_start(const double *p) {
        return p + kStepAvx2 + ((0 - (reinterpret_cast<uintptr_t>(p) >> 3)) & 3);
    }
    static bool ordinary(Vector a, Vector b, Vector c, Vector d) {
        return all_in_window(_mm256_or_si256(windows(a, b), windows(c, d)));
    }
};

__m256i windows16(const double *q) {
    return _mm256_or_si256(windows(Avx2::load(q), Avx2::load(q + 4)), windows(Avx2::load(q + 8), Avx2::load(q + 12)));
}
__m256d reload4(const double *p) { return *static_cast<const volatile __m256d_u *>(reinterpret_cast<const __m256d_u *>(p)); }

}  // namespace

__attribute__((noipa)) __m128d max_of_folded_avx2(const double *p, const double *end) { return folded<Avx2>(p, end); }
__attribute__((noipa)) __m128d max_of_streamed_avx2(const double *p, const double *end) { return streamed<Avx2>(p, end); }

// 17 elements or more, sixteen at a time, in one pass.  Up to 32
// elements, the first and the last sixteen are asked together and then
// read again, with one branch: on x64 that was faster there than the
// pass, which saves three registers for its loop.
__attribute__((noinline)) Result __stdcall ordinary_avx2(int count, const double *values) {
    // Every address from p and last, and the count from them, so that
    // 32-bit x86 keeps no more in registers.
    const double *const p = values, *const last = values + count - 16;
    if (last - p <= 16) {
        const __m256i w = _mm256_or_si256(windows16(p), windows16(last));
        if (!all_in_window(w)) return exactly(static_cast<int>(last - p) + 16, values);
        const __m256d a = _mm256_max_pd(_mm256_max_pd(reload4(p), reload4(p + 4)), _mm256_max_pd(reload4(p + 8), reload4(p + 12)));
        const __m256d b = _mm256_max_pd(_mm256_max_pd(reload4(last), reload4(last + 4)), _mm256_max_pd(reload4(last + 8), reload4(last + 12)));
        return low_lane(Avx2::low(Avx2::largest_lane(_mm256_max_pd(a, b))));
    }
    return ordinary_pass<Avx2>(p, last);
}

}  // namespace kestum
