// The SSE2 folds, for every processor the library runs on, and the SSE2
// way of ordinary arrays.  Relies on -msse2 (intrinsics), set on this file.
#ifdef __AVX__
#error "fold_sse2.cpp must stay SSE2: it runs on processors without AVX"
#endif

#include "dispatch.h"

namespace kestum {
namespace {
constexpr int kChunkUnroll = kChunkSse2 / kStepSse2;  // the whole chunk in one pass
}  // namespace
}  // namespace kestum

#include "fold_loop.h"

namespace kestum {
namespace {

// Registers of 2 doubles, for the loops of fold_loop.h.
struct Sse2 {
    using Vector = __m128d;
    static constexpr int kLanes = 2;
    static constexpr int kRegisters = kRegistersSse2, kChunk = kChunkSse2;
    static constexpr int kParts = kPartsSse2, kPartRegisters = kPartRegistersSse2, kPartChunk = kPartChunkSse2;
    static constexpr int kFewestInTail = kStepSse2;

    static Vector load(const double *p) { return _mm_loadu_pd(p); }
    static Vector max(Vector x, Vector a) { return _mm_max_pd(x, a); }
    static Vector broadcast(double x) { return _mm_set1_pd(x); }
    static bool below(Vector m, Vector t) { return _mm_movemask_pd(_mm_cmplt_pd(m, t)) != 0; }
    static Vector largest_lane(Vector t) { return _mm_max_pd(t, _mm_shuffle_pd(t, t, 1)); }
    static __m128d low(Vector m) { return m; }
    static __m128d max_low(__m128d x, __m128d a) { return _mm_max_sd(x, a); }
    static bool is_zero(Vector m) { return _mm_ucomieq_sd(m, _mm_setzero_pd()) != 0; }
    static bool is_inf(Vector m) { return _mm_ucomieq_sd(m, _mm_set1_pd(__builtin_inf())) != 0; }

    // A first step at p, and the next from a multiple of 16 where the
    // elements' own alignment allows it; a last step that ends at end.
    template <class F>
    static const double *head(F &fold, const double *p, const double *) {
        fold.step(p);
        return p + F::kStep - ((reinterpret_cast<uintptr_t>(p) & 15) == 8);
    }
    template <class F>
    static void finish(F &fold, const double *, const double *end, const double *) {
        fold.step(end - F::kStep);
    }
    // The parts from a multiple of 16 where the alignment allows it, after
    // at least a step for the head.
    static const double *streamed_start(const double *p) {
        return p + kStepSse2 + ((reinterpret_cast<uintptr_t>(p) & 15) == 8);
    }
    static bool ordinary(Vector a, Vector b, Vector c, Vector d) {
        return all_in_window(_mm_or_si128(windows(a, b), windows(c, d)));
    }
};

}  // namespace

__attribute__((noipa)) __m128d max_of_folded_sse2(const double *p, const double *end) { return folded<Sse2>(p, end); }
__attribute__((noipa)) __m128d max_of_streamed_sse2(const double *p, const double *end) { return streamed<Sse2>(p, end); }

// 17 elements or more, eight at a time, in one pass.
__attribute__((noinline)) Result __stdcall ordinary_sse2(int count, const double *values) {
    return ordinary_pass<Sse2>(values, values + count - 8);
}

}  // namespace kestum
