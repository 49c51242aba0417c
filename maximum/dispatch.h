// dispatch.h: what kestum.cpp, dispatch.cpp and the code of each
// instruction set share beyond fold.h: the result as the convention
// returns it, the ways of arrays of more than 8 elements, and the choice
// among them by instruction set, which FindMax makes inline.  Internal to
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
// dispatch.cpp: exactly() takes any array, and folded_exactly() any of
// kFewestFolded elements or more, or of any count where the AVX-512 fold
// runs, folded under an MXCSR of the routine's choosing.  longer(), below,
// takes any array of more than 16 elements.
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

// The choice among the folds of each instruction set.  The library keeps
// no state, so the choice is made on every call, from what Windows says of
// the processor and the system; never by cpuid.
//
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
// not save AVX-512 state: a narrower fold runs there, as right.  missing
// is the complement of the mask of saved states; avx2() and avx512f() read
// a feature's byte, each only once the states that it needs are known to
// be saved.  So written, the choice needs one register beside the two
// arguments on 32-bit x86, and compares the bytes where they lie.
template <class Avx2Byte, class Avx512fByte>
constexpr Isa isa_from(uint32_t missing, Avx2Byte avx2, Avx512fByte avx512f) {
    if ((missing & kAvx512State) == 0 && avx512f() != 0) return Isa::kAvx512;
    if ((missing & kAvx2State) == 0 && avx2() != 0) return Isa::kAvx2;
    return Isa::kSse2;
}
constexpr Isa isa_of(unsigned char avx2, unsigned char avx512f, uint32_t enabled) {
    return isa_from(~enabled, [=] { return avx2; }, [=] { return avx512f; });
}
static_assert(isa_of(0, 0, 0xFF) == Isa::kSse2 && isa_of(1, 0, 0x7) == Isa::kAvx2 && isa_of(1, 0, 0xE7) == Isa::kAvx2);
static_assert(isa_of(1, 0, 0x3) == Isa::kSse2 && isa_of(1, 0, 0x5) == Isa::kSse2 && isa_of(1, 0, 0x6) == Isa::kAvx2);
static_assert(isa_of(1, 1, 0xE7) == Isa::kAvx512 && isa_of(0, 1, 0xE6) == Isa::kAvx512 && isa_of(1, 1, 0x7) == Isa::kAvx2);
static_assert(isa_of(1, 1, 0x67) == Isa::kAvx2 && isa_of(1, 1, 0xA7) == Isa::kAvx2 && isa_of(1, 1, 0xC7) == Isa::kAvx2);
static_assert(isa_of(0, 1, 0x7) == Isa::kSse2 && isa_of(1, 1, 0xE3) == Isa::kSse2 && isa_of(1, 1, 0xE5) == Isa::kSse2);

// What this build chooses: what Windows says, or, in the test builds, one
// fold whatever it says.  The page does not change while a process runs,
// so its words are read as ordinary memory, which the compiler may fold
// into its compares.
inline Isa chosen_isa() {
#if defined(KESTUM_ONLY_SSE2)
    return Isa::kSse2;
#elif defined(KESTUM_ALWAYS_AVX512)
    return Isa::kAvx512;
#else
    const auto byte = [](int pf) { return *reinterpret_cast<const unsigned char *>(kUserSharedData + kProcessorFeatures + pf); };
    const auto enabled = *reinterpret_cast<const uint32_t *>(kUserSharedData + kXStateEnabledFeatures);
    return isa_from(~enabled, [&] { return byte(kPfAvx2InstructionsAvailable); }, [&] { return byte(kPfAvx512fInstructionsAvailable); });
#endif
}

// Arrays of more than 16 elements, by the widest instruction set that
// Windows says the processor has.  The AVX-512 code takes any array, and
// needs no MXCSR of its own but where DAZ is on.  The SSE2 and AVX2 folds
// do, and reading the caller's costs more than asking tens of elements
// for their windows, so arrays of up to fold_sizes.h's bounds are first
// taken as ordinary elements.  Inlined into FindMax, so that the choice
// costs no call of its own: each way is a tail call from there.
[[gnu::always_inline]] inline Result longer(int count, const double *values) {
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
