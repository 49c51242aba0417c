// fold_sizes.h: the counts at which FindMax changes the way it reads an
// array.  Constants only, so that the tests can find each path's edges
// without compiling any of the library's code.
#ifndef KESTUM_FOLD_SIZES_H
#define KESTUM_FOLD_SIZES_H

namespace kestum {

// From this many elements on, an array is folded as doubles; below, it is
// looked at element by element.
constexpr int kFew = 12;

// The SSE2 fold: kLanesSse2 registers of 2 doubles take kStepSse2 elements
// at once, and the running maximum is looked at after every kChunkSse2.
constexpr int kLanesSse2 = 4;
constexpr int kStepSse2 = 2 * kLanesSse2;
constexpr int kChunkSse2 = 32 * kStepSse2;

// From kStreamedSse2 elements on (1 MiB, beyond L2), the SSE2 fold reads
// kPartsSse2 streams at once, each part into kPartLanesSse2 registers.
constexpr long kStreamedSse2 = 1L << 17;
constexpr int kPartsSse2 = 4;
constexpr int kPartLanesSse2 = 1;
constexpr int kPartStepSse2 = 2 * kPartLanesSse2;

// The AVX2 fold: kLanesAvx2 registers of 4 doubles, and a look after every
// kChunkAvx2 elements.  x64 has 16 vector registers, i686 8.
#ifdef __x86_64__
constexpr int kLanesAvx2 = 4;
#else
constexpr int kLanesAvx2 = 4;
#endif
constexpr int kStepAvx2 = 4 * kLanesAvx2;
constexpr int kChunkAvx2 = 512;

// From kStreamedAvx2 elements on, the AVX2 fold reads kPartsAvx2 streams.
constexpr long kStreamedAvx2 = 1L << 17;
constexpr int kPartsAvx2 = 4;
#ifdef __x86_64__
constexpr int kPartLanesAvx2 = 1;
#else
constexpr int kPartLanesAvx2 = 1;
#endif
constexpr int kPartStepAvx2 = 4 * kPartLanesAvx2;

// From this many elements on, the AVX2 fold is used where the system has
// it: below, asking costs more than it saves.
constexpr int kAvx2From = 256;

static_assert(kFew >= kStepSse2);
static_assert(kChunkSse2 % kStepSse2 == 0 && kChunkSse2 % kPartStepSse2 == 0);
static_assert(kChunkAvx2 % kStepAvx2 == 0 && kChunkAvx2 % kPartStepAvx2 == 0);
static_assert(kAvx2From >= kStepAvx2 && kStreamedAvx2 >= kAvx2From);
static_assert(kStreamedSse2 >= 2 * kStepSse2 + 1 + kPartsSse2 * kChunkSse2);
static_assert(kStreamedAvx2 >= 2 * kStepAvx2 + 3 + kPartsAvx2 * kChunkAvx2);

}  // namespace kestum

#endif
