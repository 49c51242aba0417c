// The choice among the folds of each instruction set, the MXCSR that the
// SSE2 and AVX2 folds run under, and the loading of their result.  The
// library keeps no state, so the choice is made on every call, from what
// Windows says of the processor and the system; never by cpuid.
//
// Relies on -msse2 (intrinsics), set on this file.
#ifdef __AVX__
#error "dispatch.cpp must stay SSE2: it runs on processors without AVX"
#endif

#include "dispatch.h"

namespace kestum {
namespace {

// KUSER_SHARED_DATA is the page that the kernel maps read-only at the same
// address in every process, 32- and 64-bit alike.  Its ProcessorFeatures
// bytes, indexed by PF_* numbers, are what IsProcessorFeaturePresent
// reads, and its XState.EnabledFeatures is the mask of register states
// that the system saves on a switch (XSTATE_MASK_*).  A test build reads
// a page of its own instead.
#ifdef KESTUM_SHARED_DATA
constexpr uintptr_t kUserSharedData = KESTUM_SHARED_DATA;
#else
constexpr uintptr_t kUserSharedData = 0x7FFE0000;
#endif
constexpr uintptr_t kProcessorFeatures = 0x274;      // BOOLEAN[64]
constexpr int kPfAvx2InstructionsAvailable = 40;
constexpr int kPfAvx512fInstructionsAvailable = 41;
constexpr uintptr_t kXStateEnabledFeatures = 0x3D8;  // ULONG64, of which the low half holds these bits
constexpr uint32_t kXStateLegacySse = 1u << 1;       // XMM0-XMM15 and MXCSR
constexpr uint32_t kXStateAvx = 1u << 2;             // the upper halves of YMM0-YMM15
constexpr uint32_t kXStateAvx512Kmask = 1u << 5;     // the opmask registers
constexpr uint32_t kXStateAvx512Zmmh = 1u << 6;      // the upper halves of ZMM0-ZMM15
constexpr uint32_t kXStateAvx512Zmm = 1u << 7;       // ZMM16-ZMM31
constexpr uint32_t kAvx2State = kXStateLegacySse | kXStateAvx;
constexpr uint32_t kAvx512State = kAvx2State | kXStateAvx512Kmask | kXStateAvx512Zmmh | kXStateAvx512Zmm;

enum class Isa { kSse2, kAvx2, kAvx512 };

// The widest instruction set that the folds may use: the processor has it
// and the system saves every register state that it touches.  Some Windows
// builds leave a feature's byte at 0 on processors that have it, and do
// not save AVX-512 state: a narrower fold runs there, as right.
constexpr Isa isa_of(unsigned char avx2, unsigned char avx512f, uint32_t enabled) {
    if (avx512f != 0 && (enabled & kAvx512State) == kAvx512State) return Isa::kAvx512;
    if (avx2 != 0 && (enabled & kAvx2State) == kAvx2State) return Isa::kAvx2;
    return Isa::kSse2;
}
static_assert(isa_of(0, 0, 0xFF) == Isa::kSse2 && isa_of(1, 0, 0x7) == Isa::kAvx2 && isa_of(1, 0, 0xE7) == Isa::kAvx2);
static_assert(isa_of(1, 0, 0x3) == Isa::kSse2 && isa_of(1, 0, 0x5) == Isa::kSse2 && isa_of(1, 0, 0x6) == Isa::kAvx2);
static_assert(isa_of(1, 1, 0xE7) == Isa::kAvx512 && isa_of(0, 1, 0xE6) == Isa::kAvx512 && isa_of(1, 1, 0x7) == Isa::kAvx2);
static_assert(isa_of(1, 1, 0x67) == Isa::kAvx2 && isa_of(1, 1, 0xA7) == Isa::kAvx2 && isa_of(1, 1, 0xC7) == Isa::kAvx2);
static_assert(isa_of(0, 1, 0x7) == Isa::kSse2 && isa_of(1, 1, 0xE3) == Isa::kSse2 && isa_of(1, 1, 0xE5) == Isa::kSse2);

// What this build chooses: what Windows says, or, in the test builds, one
// fold whatever it says.
inline Isa chosen_isa() {
#if defined(KESTUM_ONLY_SSE2)
    return Isa::kSse2;
#elif defined(KESTUM_ALWAYS_AVX512)
    return Isa::kAvx512;
#else
    // The two feature bytes, side by side, in one load.
    static_assert(kPfAvx512fInstructionsAvailable == kPfAvx2InstructionsAvailable + 1);
    const uint16_t both = *reinterpret_cast<const volatile uint16_t *>(kUserSharedData + kProcessorFeatures + kPfAvx2InstructionsAvailable);
    const auto enabled = *reinterpret_cast<const volatile uint32_t *>(kUserSharedData + kXStateEnabledFeatures);
    return isa_of(static_cast<unsigned char>(both), static_cast<unsigned char>(both >> 8), enabled);
#endif
}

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

// Arrays of more than 16 elements.  The AVX-512 code takes any array, and
// needs no MXCSR of its own but where DAZ is on.  The SSE2 and AVX2 folds
// do, and reading the caller's costs more than a second look at each of
// tens of elements, so arrays of up to fold_sizes.h's bounds are first
// taken as ordinary elements.  Each way is a tail call, so that no frame
// is made on the way to the code of an instruction set.
__attribute__((noinline)) Result __stdcall longer(int count, const double *values) {
    switch (chosen_isa()) {
    case Isa::kAvx512: return any_avx512(count, values);
    case Isa::kAvx2:
        if (count <= kOrdinaryToAvx2) return ordinary_avx2(count, values);
        break;
    case Isa::kSse2:
        if (count <= kOrdinaryToSse2) return ordinary_sse2(count, values);
        break;
    }
    return folded_exactly(count, values);
}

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
