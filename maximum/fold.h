// fold.h: what kestum.cpp, dispatch.cpp and the code of each instruction
// set share.  Internal to the library.
//
// A long array is folded into the running maximum of the lanes of a few
// registers, at close to the speed of a plain read whatever the values:
// fold_loop.h has the loops.  Nothing is read outside elements 0 to
// count-1, and loads assume no alignment.
//
// Arrays of ordinary elements (see ordinary() below) may be compared as
// doubles under any settings, since nothing can raise then; whether they
// all are is asked of their high halves first, with integer instructions.
#ifndef KESTUM_FOLD_H
#define KESTUM_FOLD_H

#include <emmintrin.h>
#include <stdint.h>

#include "fold_sizes.h"

namespace kestum {

// The folds of each instruction set, one file each (dispatch.h has the
// other routines of those files): each gives the largest element of
// [p, end) as the plain loop chooses it, in the low lane, for at least the
// fold's step of elements (the streamed ones, its streamed threshold; the
// AVX-512 ones, 1).  The SSE2 and AVX2 folds are to be called under an
// MXCSR that masks every exception and leaves DAZ off.  The AVX-512 folds
// raise nothing under any MXCSR, and need DAZ off only.
__m128d max_of_folded_sse2(const double *p, const double *end);
__m128d max_of_streamed_sse2(const double *p, const double *end);
__m128d max_of_folded_avx2(const double *p, const double *end);
__m128d max_of_streamed_avx2(const double *p, const double *end);
__m128d max_of_folded_avx512(const double *p, const double *end);
__m128d max_of_streamed_avx512(const double *p, const double *end);
// The AVX2 and AVX-512 routines return with the upper halves of the vector
// registers zeroed.  Each is defined noipa: the routines of its own file
// that call it then keep their small frames, as the compiler would
// otherwise inline or specialize the fold into them and save the fold's
// registers in every short call as well.

// Internal linkage: each source compiles its own copy of these with its
// own instruction set.  Inline functions of external linkage would be
// merged by the linker, and an SSE2 file could then call the AVX2 file's
// copy.
namespace {

using u64 = uint64_t;
using i64 = int64_t;

constexpr u64 kSign = 0x8000000000000000;
constexpr u64 kInf = 0x7FF0000000000000;        // +infinity; every NaN of either sign has a larger magnitude
constexpr u64 kFloorBits = 0xD4B249AD2594C37D;  // -1e100, the double nearest
constexpr double kFloor = __builtin_bit_cast(double, kFloorBits);
static_assert(kFloor == -1e100);

constexpr bool is_zero(u64 x) { return (x << 1) == 0; }
constexpr bool is_negative(u64 x) { return static_cast<i64>(x) < 0; }
constexpr uint32_t high(u64 x) { return static_cast<uint32_t>(x >> 32); }

inline u64 bits(const double *p) {
    u64 x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
}

// The first zero of [from, to), the last element if none is before it:
// where a chunk that raised the maximum to zero raised it.  Integer
// compares only.
inline const double *first_zero(const double *from, const double *to) {
    while (to - from > 1 && !is_zero(bits(from))) ++from;
    return from;
}

inline __m128d load2(const double *p) { return _mm_loadu_pd(p); }

// Whether an element's high half makes it ordinary: a normal double of a
// smaller magnitude than the floor's.  Such an element is above the floor,
// is the only double with its value, and raises nothing when it is loaded
// or compared, whatever the settings.
constexpr uint32_t kMagnitude = 0x7FFFFFFF;                     // a high half without its sign
constexpr uint32_t kSmallestNormal = high(0x0010000000000000);  // the high half of the smallest normal
constexpr bool ordinary(uint32_t hi) {
    return (hi & kMagnitude) - kSmallestNormal < high(kFloorBits & ~kSign) - kSmallestNormal;
}
static_assert(ordinary(high(0x3FF0000000000000)) && ordinary(high(kSign | 0x0010000000000000)));
static_assert(!ordinary(0) && !ordinary(high(kSign | 0x000FFFFFFFFFFFFF)) && !ordinary(high(kFloorBits)) && !ordinary(high(kInf)));
static_assert(!ordinary(high(kInf | kSign)) && ordinary(high(kFloorBits) - 1) && !ordinary(high(kFloorBits) & kMagnitude));

// Whether an element is ordinary, asked of its high half hi in two
// instructions: twice hi, which drops the sign, plus kWindowBias is below
// 2^31, its sign bit clear, for magnitudes from the floor's less 2^30 in
// the high half, about 2^-692, up to the floor's, excluded.  Those are
// ordinary; the ordinary elements of smaller magnitudes take the exact
// way.  Many elements are asked at once by the or of their windows.
constexpr uint32_t kWindowBias = 0x80000000u - 2 * high(kFloorBits & ~kSign);
constexpr uint32_t window(uint32_t hi) { return 2 * hi + kWindowBias; }
constexpr bool in_window(uint32_t hi) { return static_cast<int32_t>(window(hi)) >= 0; }

// Whether holds(hi) for the high halves of each sign and exponent, with
// the least and the most of the fraction's high bits, and those at both
// edges of the window, of either sign.
template <class Holds>
constexpr bool holds_at_window_samples(Holds holds) {
    for (uint32_t i = 0; i < 0x2000; ++i)
        if (!holds((i & 1) << 31 | (i >> 2) << 20 | ((i & 2) ? 0xFFFFF : 0))) return false;
    const uint32_t edges[] = {high(kFloorBits & ~kSign), (0 - kWindowBias) / 2};
    for (uint32_t edge : edges)
        for (uint32_t hi = edge - 2; hi != edge + 2; ++hi)
            if (!holds(hi) || !holds(hi | 0x80000000)) return false;
    return true;
}
static_assert(holds_at_window_samples([](uint32_t hi) { return !in_window(hi) || ordinary(hi); }));
static_assert(in_window(high(0x3FF0000000000000)) && in_window(high(0xBFF0000000000000)));
static_assert(in_window(high(kFloorBits) - 1) && !in_window(high(kFloorBits)) && !in_window(high(kInf)) && !in_window(0));
static_assert(in_window(high(0x54AFFFFFFFFFFFFF)) && in_window(high(0x14C0000000000000)) && !in_window(high(0x1000000000000000)));

// The same window, halved, for code that can test any bit at once, not
// only signs: kWindowBias is even, so window(hi) is twice hi +
// kHalfWindowBias, whose bit 30 is then window(hi)'s sign.  One addition
// fewer for each register of high halves.
constexpr uint32_t kHalfWindowBias = kWindowBias / 2;
constexpr uint32_t kHalfWindowBit = 1u << 30;
constexpr bool in_half_window(uint32_t hi) { return ((hi + kHalfWindowBias) & kHalfWindowBit) == 0; }
static_assert(kWindowBias % 2 == 0 && holds_at_window_samples([](uint32_t hi) { return in_half_window(hi) == in_window(hi); }));

// The windows of the two elements at a and the two at b, one in each
// 32-bit lane.
inline __m128i windows(__m128d a, __m128d b) {
    const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(_mm_add_epi32(hi, hi), _mm_set1_epi32(static_cast<int>(kWindowBias)));
}
// Whether every element of an or of windows is in the window.
inline bool all_in_window(__m128i windows) { return _mm_movemask_ps(_mm_castsi128_ps(windows)) == 0; }

// Two elements read again after their windows, not kept in registers
// from then: on x64, with the windows, that would take more than the six
// XMM registers that need no saving.
inline __m128d reload2(const double *p) {
    return *static_cast<const volatile __m128d_u *>(reinterpret_cast<const __m128d_u *>(p));
}

}  // namespace
}  // namespace kestum

#endif
