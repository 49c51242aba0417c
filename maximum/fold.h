// fold.h: what kestum.cpp and the folds of each instruction set share.
// Internal to the library.
//
// A long array is folded into the running maximum of the lanes of a few
// registers, a chunk at a time, at close to the speed of a plain read
// whatever the values: max(x, a) keeps a when x is a NaN.  When a chunk
// raises the maximum, m becomes the largest lane, and only when it rises
// to zero is the chunk searched for its first zero.  Arrays too large for
// the caches are read as several streams at once, from parts far apart,
// and the parts' maxima taken in order.  Nothing is read outside elements
// 0 to count-1, and loads assume no alignment; chunks are read from a
// multiple of the register's size where the array's own alignment allows.
#ifndef KESTUM_FOLD_H
#define KESTUM_FOLD_H

#include <emmintrin.h>
#include <stdint.h>

#include "fold_sizes.h"

namespace kestum {

// The folds of long arrays, one file per instruction set: each gives the
// largest element of [p, end) as the plain loop chooses it, in the low
// lane, for at least the fold's step of elements (the streamed ones, its
// streamed threshold).  The SSE2 and AVX2 folds are to be called under an
// MXCSR that masks every exception and leaves DAZ off; the AVX-512 folds
// raise nothing under any MXCSR, and need DAZ off only.  The AVX2 and
// AVX-512 folds return with the upper halves of the vector registers
// zeroed.
__m128d max_of_folded_sse2(const double *p, const double *end);
__m128d max_of_streamed_sse2(const double *p, const double *end);
__m128d max_of_folded_avx2(const double *p, const double *end);
__m128d max_of_streamed_avx2(const double *p, const double *end);
__m128d max_of_folded_avx512(const double *p, const double *end);
__m128d max_of_streamed_avx512(const double *p, const double *end);
bool denormals_are_zero_avx512();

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

inline bool is_inf(__m128d m) { return _mm_ucomieq_sd(m, _mm_set1_pd(__builtin_inf())) != 0; }

}  // namespace
}  // namespace kestum

#endif
