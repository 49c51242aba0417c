// dispatch.h: what kestum.cpp, dispatch.cpp and the code of each
// instruction set share beyond fold.h: the result as the convention
// returns it, and the ways of arrays of more than 8 elements.  Internal to
// the library.
#ifndef KESTUM_DISPATCH_H
#define KESTUM_DISPATCH_H

#include "fold.h"

namespace kestum {

// The result as the convention returns it.  On 32-bit x86 a double comes
// back in ST(0), and the routines return long double, which comes back
// there too, so that a subnormal's exact extended image can be loaded as
// it is.  On x64 a double comes back in XMM0, where nothing is raised;
// MinGW would return a long double through a hidden pointer.
#if defined(__i386__)
using Result = long double;

// The extended image of the subnormal double at x, which as a double would
// raise the denormal exception on its load: every double is a normal number
// in the extended format.
long double extended(const double *x);
#else
using Result = double;
#endif

// The ways of arrays of more than 8 elements, each with FindMax's
// signature, so that each may end in a tail call of the next.
//
// dispatch.cpp: longer() takes any array of more than 16 elements, by the
// widest instruction set that Windows says the processor has.  exactly()
// takes any array, and folded_exactly() any of kFewestFolded elements or
// more, or of any count where the AVX-512 fold runs, folded under an MXCSR
// of the routine's choosing.
Result __stdcall longer(int count, const double *values);
Result __stdcall exactly(int count, const double *values);
Result __stdcall folded_exactly(int count, const double *values);
// kestum.cpp: scanned() takes fewer than kFewestFolded elements of any
// kind, element by element.
Result __stdcall scanned(int count, const double *values);
// fold_*.cpp: ordinary_sse2() and ordinary_avx2() take up to
// kOrdinaryToSse2 and kOrdinaryToAvx2 elements, and leave an array that is
// not all ordinary to exactly().  any_avx512() takes any array, and leaves
// it to folded_exactly() where DAZ is on.
Result __stdcall ordinary_sse2(int count, const double *values);
Result __stdcall ordinary_avx2(int count, const double *values);
Result __stdcall any_avx512(int count, const double *values);

namespace {

// Whether the double of these halves is subnormal: a zero exponent, and
// not a zero.  Integer instructions only, which raise nothing.
constexpr bool is_subnormal(uint32_t hi, uint32_t lo) { return (hi & high(kInf)) == 0 && ((hi << 1) | lo) != 0; }
static_assert(is_subnormal(0, 1) && is_subnormal(high(kSign | 0x000FFFFFFFFFFFFF), 0xFFFFFFFF) && is_subnormal(1, 0));
static_assert(!is_subnormal(0, 0) && !is_subnormal(high(kSign), 0) && !is_subnormal(high(0x0010000000000000), 0));

// The element at m as a host sees it: on 32-bit x86 in ST(0), a normal
// double, a zero or an infinity loaded as a double, which raises nothing,
// a subnormal as its extended image.
[[gnu::always_inline]] inline Result result(const double *m) {
#if defined(__i386__)
    const u64 x = bits(m);
    if (is_subnormal(high(x), static_cast<uint32_t>(x))) return extended(m);
    // Read as a double from memory: built from the integer halves just
    // read, the 8-byte load would wait for two 4-byte stores.
    return *static_cast<const volatile double *>(m);
#else
    return *m;
#endif
}

// m's low lane, the result of a fold or of ordinary elements, as the
// convention returns it.  Whether it is subnormal is asked of the register:
// read back from memory so soon, its high half would wait for the store.
[[gnu::always_inline]] inline Result result(__m128d m) {
#if defined(__i386__)
    double t;
    _mm_store_sd(&t, m);
    // Integer instructions only: the caller's MXCSR may be back already.
    const auto lo = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castpd_si128(m)));
    const auto hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(_mm_castpd_si128(m), 1)));
    if (is_subnormal(hi, lo)) return extended(&t);
    return *static_cast<volatile double *>(&t);
#else
    return _mm_cvtsd_f64(m);
#endif
}

// m's low lane, an ordinary double, as the convention returns it.
[[gnu::always_inline]] inline Result low_lane(__m128d m) {
#if defined(__i386__)
    double t;
    _mm_store_sd(&t, m);
    return *static_cast<volatile double *>(&t);
#else
    return _mm_cvtsd_f64(m);
#endif
}

}  // namespace
}  // namespace kestum

#endif
