// The exact ways of arrays of more than 8 elements: the MXCSR that the
// SSE2 and AVX2 folds run under, the folds of each instruction set as
// dispatch.h chooses them, and the loading of their result.
//
// Relies on -msse2 (intrinsics), set on this file.
#ifdef __AVX__
#error "dispatch.cpp must stay SSE2: it runs on processors without AVX"
#endif

#include "dispatch.h"

namespace kestum {
namespace {

// The SSE2 and AVX2 folds compare as doubles under an MXCSR that masks
// every exception, so that no NaN or subnormal traps, with DAZ off, so that
// subnormals keep their values.  Rounding and FTZ change no maximum or
// comparison.  The caller's MXCSR is used as it is when it is such a one,
// as it is by default; otherwise the routine's own is loaded.  Either way
// the caller's, flags included, is loaded back before the result: what the
// compares flag is dropped with it.
constexpr unsigned kMasksAndDaz = 0x1FC0;
constexpr unsigned kOwnMxcsr = 0x1F80;  // all exceptions masked, round to nearest, no DAZ or FTZ, no flags
constexpr bool fit_for_the_compares(unsigned mxcsr) { return (mxcsr & kMasksAndDaz) == (kOwnMxcsr & kMasksAndDaz); }
static_assert(fit_for_the_compares(0x1F80) && fit_for_the_compares(0xFFBF) && !fit_for_the_compares(0x1FC0));
static_assert(!fit_for_the_compares(0x1F00) && !fit_for_the_compares(0x1E80) && !fit_for_the_compares(0x0F80));

}  // namespace

// Arrays of any kind, folded under an MXCSR fit for the compares.
__attribute__((noinline)) Result __stdcall folded_exactly(int count, const double *values) {
    const double *const end = values + count;
    const Isa isa = chosen_isa();
    const unsigned caller = _mm_getcsr();
    if (!fit_for_the_compares(caller)) _mm_setcsr(kOwnMxcsr);
    __m128d m;
    if (isa == Isa::kAvx512)
        m = count >= kStreamedAvx512 ? max_of_streamed_avx512(values, end) : max_of_folded_avx512(values, end);
    else if (isa == Isa::kAvx2 && count >= kAvx2From)
        m = count >= kStreamedAvx2 ? max_of_streamed_avx2(values, end) : max_of_folded_avx2(values, end);
    else
        m = count >= kStreamedSse2 ? max_of_streamed_sse2(values, end) : max_of_folded_sse2(values, end);
    _mm_setcsr(caller);
    return result(m);
}

// Arrays of 9 elements or more that are not all ordinary.
__attribute__((noinline)) Result __stdcall exactly(int count, const double *values) {
    if (chosen_isa() == Isa::kAvx512) return any_avx512(count, values);
    return count < kFewestFolded ? scanned(count, values) : folded_exactly(count, values);
}

#if defined(__i386__)
__attribute__((noinline, cold)) long double extended(const double *x) {
    struct Extended {
        uint32_t significand_low, significand_high;
        uint16_t sign_exponent, padding;
    };
    static_assert(sizeof(Extended) == sizeof(long double));
    const u64 bits_of_x = bits(x);
    const u64 fraction = bits_of_x & ~(kSign | kInf);
    const int shift = __builtin_clzll(fraction);
    const u64 significand = fraction << shift;
    // fraction * 2^-1074 = significand * 2^(exponent - 16383 - 63)
    const auto exponent = static_cast<uint16_t>(16383 + 63 - 1074 - shift);
    return __builtin_bit_cast(long double, (Extended{static_cast<uint32_t>(significand),
                                                     static_cast<uint32_t>(significand >> 32),
                                                     static_cast<uint16_t>(exponent | (is_negative(bits_of_x) ? 0x8000 : 0)), 0}));
}
#endif

}  // namespace kestum
