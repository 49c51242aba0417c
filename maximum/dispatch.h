// dispatch.h: what kestum.cpp and dispatch.cpp share: the result as the
// convention returns it, and the ways of arrays of 9 elements or more.
// Internal to the library.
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

// Arrays of more than 8 elements, whatever their kind: by the widest
// instruction set that Windows says the processor has.
Result __stdcall longer(int count, const double *values);
// Arrays of 1 to kLongestShort elements that are not all ordinary, by the
// scan of their halves below kFewestFolded elements and otherwise by a fold
// (kestum.cpp and dispatch.cpp).
Result __stdcall short_not_ordinary(int count, const double *values);
Result __stdcall folded_exactly(int count, const double *values);
Result __stdcall ordinary_eights(int count, const double *values);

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

}  // namespace
}  // namespace kestum

#endif
