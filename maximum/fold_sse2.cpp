// The SSE2 folds of long arrays, for every processor the library runs on.
// Relies on -msse2 (intrinsics), set on this file.
#ifdef __AVX__
#error "fold_sse2.cpp must stay SSE2: it runs on processors without AVX"
#endif

#include "dispatch.h"

namespace kestum {
namespace {

// The largest of the elements folded in so far, in Registers registers of 2
// lanes, none of them a NaN.  max(x, a) takes a when x is a NaN, and a lane
// never becomes one: it starts at the floor.
template <int Registers>
struct Fold {
    __m128d a[Registers];

    Fold() {
        for (__m128d &x : a) x = _mm_set1_pd(kFloor);
    }
    // Folds in the 2 * Registers elements at q.
    [[gnu::always_inline]] void step(const double *q) {
#pragma GCC unroll 8
        for (int k = 0; k < Registers; ++k) a[k] = _mm_max_pd(load2(q + 2 * k), a[k]);
    }
    [[gnu::always_inline]] __m128d top() const {
        __m128d t = a[0];
#pragma GCC unroll 8
        for (int k = 1; k < Registers; ++k) t = _mm_max_pd(a[k], t);
        return t;
    }
};

// The running maximum m, in both lanes, after the chunk [from, to) has been
// folded in, where fold's top t holds everything folded so far.  When t is
// above m, the chunk raised it and m becomes t's larger lane.  Equal doubles
// have equal bits except zeros, so only when m rises to zero is the first
// zero of the chunk looked for: the first zero folded in, since any earlier
// would have raised m to zero before.
[[gnu::always_inline]] inline __m128d after_chunk_sse2(__m128d m, __m128d t, const double *from, const double *to) {
    if (_mm_movemask_pd(_mm_cmplt_pd(m, t)) == 0) return m;
    m = _mm_max_pd(t, _mm_unpackhi_pd(t, t));
    if (_mm_ucomieq_sd(m, _mm_setzero_pd()) != 0) m = _mm_load_sd(first_zero(from, to));
    return _mm_unpacklo_pd(m, m);
}

// The larger of m's two lanes, in the low one.
[[gnu::always_inline]] inline __m128d larger_lane(__m128d m) { return _mm_max_sd(m, _mm_unpackhi_pd(m, m)); }

}  // namespace

// Eight elements at a time, four registers of running maxima, the last
// eight overlapping the others.
__attribute__((noinline)) Result __stdcall ordinary_sse2(int count, const double *values) {
    const double *const p = values, *const last = values + count - 8;
    __m128i k = _mm_max_epu8(exponent_bytes(load2(last), load2(last + 2)), exponent_bytes(load2(last + 4), load2(last + 6)));
    for (const double *q = p; q < last; q += 8) {
        k = _mm_max_epu8(k, exponent_bytes(load2(q), load2(q + 2)));
        k = _mm_max_epu8(k, exponent_bytes(load2(q + 4), load2(q + 6)));
    }
    if (!all_ordinary(k)) return exactly(count, values);
    __m128d a = reload2(last), b = reload2(last + 2), c = reload2(last + 4), d = reload2(last + 6);
    for (const double *q = p; q < last; q += 8) {
        a = _mm_max_pd(a, reload2(q));
        b = _mm_max_pd(b, reload2(q + 2));
        c = _mm_max_pd(c, reload2(q + 4));
        d = _mm_max_pd(d, reload2(q + 6));
    }
    return low_lane(larger_lane(_mm_max_pd(_mm_max_pd(a, b), _mm_max_pd(c, d))));
}

// Elements are folded into the running maximum a chunk at a time, each
// chunk looked at after.  Every element is folded in at least once, and
// some twice where the first and last steps overlap others: a maximum is
// the same either way.  It stops at +infinity, above which nothing is.
__attribute__((noipa)) __m128d max_of_folded_sse2(const double *p, const double *end) {
    __m128d m = _mm_set1_pd(kFloor);
    Fold<kRegistersSse2> fold;
    fold.step(p);
    m = after_chunk_sse2(m, fold.top(), p, p + kStepSse2);
    if (is_inf(m)) return m;
    // The next steps from a multiple of 16 where the elements' own alignment allows it.
    const double *q = p + kStepSse2 - ((reinterpret_cast<uintptr_t>(p) & 15) == 8);
    for (; end - q >= kChunkSse2; q += kChunkSse2) {
        // Unrolled 16 steps at a time, so that the registers take turns
        // with no copies between them: x64's GCC unrolls no whole chunk.
        for (int i = 0; i < kChunkSse2; i += 16 * kStepSse2) {
#pragma GCC unroll 16
            for (int j = 0; j < 16 * kStepSse2; j += kStepSse2) fold.step(q + i + j);
        }
        m = after_chunk_sse2(m, fold.top(), q, q + kChunkSse2);
        if (is_inf(m)) return m;
    }
    const double *const rest = q;
    for (; end - q >= kStepSse2; q += kStepSse2) fold.step(q);
    fold.step(end - kStepSse2);
    return after_chunk_sse2(m, fold.top(), rest, end);
}

// From memory, the processor brings several streams in faster than one.
// Each part is folded as above, into a maximum of its own kept on the
// stack, and the maxima of the short head, the parts and the short tail
// are then taken in their order, the first of equals winning as it does
// in the plain loop over their elements.
static_assert(kPartsSse2 * kPartRegistersSse2 <= 4, "half the 8 SSE registers for the folds, half for the loads and looks");

__attribute__((noipa)) __m128d max_of_streamed_sse2(const double *p, const double *end) {
    // The head up to a multiple of 16 where the alignment allows it, then
    // the parts, a multiple of kChunkSse2 each, and at least kStepSse2 in
    // the tail.
    const double *const q = p + kStepSse2 + ((reinterpret_cast<uintptr_t>(p) & 15) == 8);
    const long part = (end - q - kStepSse2) / kPartsSse2 / kChunkSse2 * kChunkSse2;
    const double *const tail = q + kPartsSse2 * part;
    double top[kPartsSse2];
    for (double &t : top) _mm_store_sd(&t, _mm_set_sd(kFloor));
    Fold<kPartRegistersSse2> folds[kPartsSse2];
    for (long i = 0; i < part; i += kChunkSse2) {
        for (int j = 0; j < kChunkSse2; j += 8 * kPartStepSse2) {
#pragma GCC unroll 8
            for (int s = 0; s < 8 * kPartStepSse2; s += kPartStepSse2)
#pragma GCC unroll 8
                for (int k = 0; k < kPartsSse2; ++k) folds[k].step(q + k * part + i + j + s);
        }
#pragma GCC unroll 8
        for (int k = 0; k < kPartsSse2; ++k) {
            const double *const chunk = q + k * part + i;
            const __m128d m = after_chunk_sse2(_mm_load1_pd(&top[k]), folds[k].top(), chunk, chunk + kChunkSse2);
            if (is_inf(m)) return m;
            _mm_store_sd(&top[k], m);
        }
    }
    __m128d m = max_of_folded_sse2(p, q);
#pragma GCC unroll 8
    for (int k = 0; k < kPartsSse2; ++k) m = _mm_max_sd(_mm_load_sd(&top[k]), m);
    return _mm_max_sd(max_of_folded_sse2(tail, end), m);
}

}  // namespace kestum
