// fold_sizes.h: the counts at which FindMax changes the way it reads an
// array.  Constants only, so that the tests and the benchmark can find
// each path's edges without compiling any of the library's code.  Where a
// constant was chosen by measurement, the comment says on what: the
// choices were measured on a Zen 5 class processor (48 KiB L1d, 1 MiB L2),
// side by side with the alternatives named, in both architectures.
#ifndef KESTUM_FOLD_SIZES_H
#define KESTUM_FOLD_SIZES_H

namespace kestum {

// FindMax takes arrays of up to 16 elements itself, in one pass whose
// loads overlap so that no branch asks the count: 1 and 2 elements as the
// first and the last, 3 and 4 as two pairs, 5 to 8 as four, 9 to 16 as
// eight, and on 32-bit x86 9 to 12 as six.  Up to kLongestShort elements
// an array is short: a call costs about as much as its set-up, and a plain
// loop is the measure of it.
// Arrays that are not all ordinary (normal, and of a smaller magnitude
// than the floor's) are folded from kFewestFolded elements on, and below
// it scanned element by element.
constexpr int kLongestShort = 64;
constexpr int kFewestFolded = 12;

// The most elements that the routines for ordinary arrays take, by SSE2
// and by AVX2, which ask each block of elements for its windows before
// comparing it; beyond, the folds run under an MXCSR of their choosing,
// which costs more to read than those windows of that many elements.
// Twice these bounds was slower from L1 on x64, in both sets.
constexpr int kOrdinaryToSse2 = 96;
constexpr int kOrdinaryToAvx2 = 192;

// The SSE2 fold: kRegistersSse2 registers of 2 doubles take kStepSse2
// elements at once, and the running maximum is looked at after every
// kChunkSse2, a whole number of steps near 256.  Six registers read L1
// faster than four, in x86's eight as in x64's sixteen.
constexpr int kRegistersSse2 = 6;
constexpr int kStepSse2 = 2 * kRegistersSse2;
constexpr int kChunkSse2 = 256 / kStepSse2 * kStepSse2;

// From kStreamedSse2 elements on (2 MiB, beyond L2), the SSE2 fold reads
// kPartsSse2 streams at once, each part into kPartRegistersSse2 registers.
// Six parts read memory no faster than four.
constexpr long kStreamedSse2 = 1L << 18;
constexpr int kPartsSse2 = 4;
constexpr int kPartRegistersSse2 = 1;
constexpr int kPartStepSse2 = 2 * kPartRegistersSse2;
constexpr int kPartChunkSse2 = 256;

// The AVX2 fold: kRegistersAvx2 registers of 4 doubles take kStepAvx2
// elements at once, and the maximum is looked at after every kChunkAvx2, a
// whole number of steps.  x64's code read L1 fastest with a chunk of
// about 1024, and one of about 2048 was no faster.  On i686 a chunk of
// about 1024 read L1 as fast as one of 512 and L2 faster, in some runs by
// a fifth, with the same time per call up to 2048 elements; one of about
// 2048 was slower per call at 1024.  vmaxpd takes two cycles to give its
// result and may start two a cycle: six registers read L1 faster than
// four, and eight no faster than six.
constexpr int kRegistersAvx2 = 6;
constexpr int kStepAvx2 = 4 * kRegistersAvx2;
constexpr int kChunkAvx2 = 1024 / kStepAvx2 * kStepAvx2;
// The steps of a chunk that the AVX2 fold's loop takes in one pass of its
// code.  On i686 a pass of seven steps read L1 and L2 faster than one pass
// of the whole chunk, 42 steps; from L2, passes of two to six steps read
// about as fast as seven, and of fourteen no faster than 42.  On x64 seven
// read L2 slower, so x64 lays out the whole chunk.
#if defined(__i386__)
constexpr int kUnrolledAvx2 = 7;
#else
constexpr int kUnrolledAvx2 = kChunkAvx2 / kStepAvx2;
#endif

// From kStreamedAvx2 elements on (2 MiB, beyond L2), the AVX2 fold reads
// kPartsAvx2 streams, each into kPartRegistersAvx2 registers, and looks at
// each part every kPartChunkAvx2 elements.  Within L2 one stream read as
// fast; from memory six streams read faster than four, and two registers
// a part or a look every 1024 elements no faster.  A look every 128
// elements read memory faster than one every 256 in both architectures,
// and L3 faster on i686.
constexpr long kStreamedAvx2 = 1L << 18;
constexpr int kPartsAvx2 = 6;
constexpr int kPartRegistersAvx2 = 1;
constexpr int kPartChunkAvx2 = 128;
constexpr int kPartStepAvx2 = 4 * kPartRegistersAvx2;

// The AVX-512 fold: kRegistersAvx512 registers of 8 doubles, a look every
// kChunkAvx512 elements; from kStreamedAvx512 on, kPartsAvx512 streams.
// Four registers read L1 as fast as six or eight, and more did not read
// faster from L2.
constexpr int kRegistersAvx512 = 4;
constexpr int kStepAvx512 = 8 * kRegistersAvx512;
constexpr int kChunkAvx512 = 1024;
constexpr long kStreamedAvx512 = 1L << 18;
constexpr int kPartsAvx512 = 6;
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

static_assert(kFewestFolded >= kStepSse2 && kLongestShort >= 16);
static_assert(kChunkSse2 % kStepSse2 == 0 && kPartChunkSse2 % kPartStepSse2 == 0);
static_assert(kChunkAvx2 % kStepAvx2 == 0 && kPartChunkAvx2 % kPartStepAvx2 == 0);
static_assert(kChunkAvx2 / kStepAvx2 % kUnrolledAvx2 == 0);
static_assert(kAvx2From >= kStepAvx2 && kStreamedAvx2 >= kAvx2From);
static_assert(kStreamedSse2 >= 2 * kStepSse2 + 1 + kPartsSse2 * kPartChunkSse2);
static_assert(kStreamedAvx2 >= 2 * kStepAvx2 + 3 + kPartsAvx2 * kPartChunkAvx2);
static_assert(kChunkAvx512 % kStepAvx512 == 0 && kPartChunkAvx512 % (8 * kPartRegistersAvx512) == 0);
static_assert(kStreamedAvx512 >= 7 + 8 + kPartsAvx512 * kPartChunkAvx512);

}  // namespace kestum

#endif
