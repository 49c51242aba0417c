// fold_sizes.h: the counts at which FindMax changes the way it reads an
// array.  Constants only, so that the tests can find each path's edges
// without compiling any of the library's code.
#ifndef KESTUM_FOLD_SIZES_H
#define KESTUM_FOLD_SIZES_H

namespace kestum {

// Arrays of 1 to kLongestShort elements whose elements are all ordinary
// (normal, and of a smaller magnitude than the floor's) are compared as
// doubles in one pass, 1 to 4 one by one, 5 to 8 as four pairs, more eight
// at a time.  Other arrays are folded as doubles from kFewestFolded
// elements on, and below it scanned element by element.
constexpr int kLongestShort = 64;
constexpr int kFewestFolded = 12;

// The most elements that the routines for ordinary arrays take, by SSE2
// and by AVX2; beyond, the folds run under an MXCSR of their choosing,
// which costs more to read than such a routine's second look at each
// element.
constexpr int kOrdinaryToSse2 = 96;
constexpr int kOrdinaryToAvx2 = 192;

// The SSE2 fold: kRegistersSse2 registers of 2 doubles take kStepSse2 elements
// at once, and the running maximum is looked at after every kChunkSse2.
constexpr int kRegistersSse2 = 4;
constexpr int kStepSse2 = 2 * kRegistersSse2;
constexpr int kChunkSse2 = 32 * kStepSse2;

// From kStreamedSse2 elements on (1 MiB, beyond L2), the SSE2 fold reads
// kPartsSse2 streams at once, each part into kPartRegistersSse2 registers.
constexpr long kStreamedSse2 = 1L << 17;
constexpr int kPartsSse2 = 4;
constexpr int kPartRegistersSse2 = 1;
constexpr int kPartStepSse2 = 2 * kPartRegistersSse2;
constexpr int kPartChunkSse2 = kChunkSse2;

// The AVX2 fold: kRegistersAvx2 registers of 4 doubles take kStepAvx2 elements
// at once, and the maximum is looked at after every kChunkAvx2.  More
// registers did not read faster, even in x64's 16; x64's code reads L1
// fastest with the longer chunk, i686's with the shorter.
constexpr int kRegistersAvx2 = 4;
constexpr int kStepAvx2 = 4 * kRegistersAvx2;
#ifdef __x86_64__
constexpr int kChunkAvx2 = 1024;
#else
constexpr int kChunkAvx2 = 512;
#endif

// From kStreamedAvx2 elements on (512 KiB, the size of this processor's
// L2), the AVX2 fold reads kPartsAvx2 streams, each into kPartRegistersAvx2
// registers: AVX2 reads the caches fast enough that several streams pay
// sooner than for SSE2.
constexpr long kStreamedAvx2 = 1L << 16;
constexpr int kPartsAvx2 = 4;
constexpr int kPartRegistersAvx2 = 1;
// Each part is looked at every kPartChunkAvx2 elements: from memory that
// read 2% to 10% faster than a look every 512 or 1024 in an interleaved
// A/B in both architectures, and within 3% either way from L2 and L3.
constexpr int kPartChunkAvx2 = 256;
constexpr int kPartStepAvx2 = 4 * kPartRegistersAvx2;

// The AVX-512 fold: kRegistersAvx512 registers of 8 doubles, a look every
// kChunkAvx512 elements; from kStreamedAvx512 on, kPartsAvx512 streams.
constexpr int kRegistersAvx512 = 4;
constexpr int kStepAvx512 = 8 * kRegistersAvx512;
constexpr int kChunkAvx512 = 1024;
constexpr long kStreamedAvx512 = 1L << 16;
constexpr int kPartsAvx512 = 4;
constexpr int kPartRegistersAvx512 = 1;
constexpr int kPartChunkAvx512 = 256;
// From kAlignedFromAvx512 elements on, the AVX-512 fold reads from a
// multiple of 64 bytes where it can; up to kFewAvx512, it reads in as few
// instructions as it can instead.
constexpr int kAlignedFromAvx512 = 256;
constexpr int kFewAvx512 = 64;

// From this many elements on, the AVX2 fold is used where the system has
// it: from the fewest it can fold, one step, it is faster than the SSE2
// fold, asking included.
constexpr int kAvx2From = kStepAvx2;

static_assert(kFewestFolded >= kStepSse2 && kLongestShort >= 8);
static_assert(kChunkSse2 % kStepSse2 == 0 && kChunkSse2 % kPartStepSse2 == 0);
static_assert(kChunkAvx2 % kStepAvx2 == 0 && kChunkAvx2 % kPartStepAvx2 == 0);
static_assert(kAvx2From >= kStepAvx2 && kStreamedAvx2 >= kAvx2From);
static_assert(kStreamedSse2 >= 2 * kStepSse2 + 1 + kPartsSse2 * kChunkSse2);
static_assert(kPartChunkAvx2 % kPartStepAvx2 == 0);
static_assert(kStreamedAvx2 >= 2 * kStepAvx2 + 3 + kPartsAvx2 * kPartChunkAvx2);
static_assert(kChunkAvx512 % kStepAvx512 == 0 && kPartChunkAvx512 % (8 * kPartRegistersAvx512) == 0);
static_assert(kStreamedAvx512 >= 7 + 8 + kPartsAvx512 * kPartChunkAvx512);

}  // namespace kestum

#endif
