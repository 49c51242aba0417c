// kestum: FindMax, its ways of up to 16 elements, the exact scan, and the
// library's entry routine.  kestum.h says what FindMax promises;
// docs/findmax.md tables its ways by count and says why each is fast.
// What a way may compare as doubles is what raises nothing and no setting
// can change: ordinary elements (normal, and of a smaller magnitude than
// the floor's), asked of their high halves first with integer instructions.
// Everything else is ordered by integer compares of the bit patterns here,
// or folded by the ways that dispatch.h chooses, which take every array
// of more than 16 elements.
//
// The ways here are noinline __stdcall where they are functions at all:
// FindMax then reaches each by a jump with its arguments in place.
//
// Relies on -msse2 (intrinsics), set on this file.  On 32-bit x86 it is
// built as maximum/CMakeLists.txt says there: its doubles compared by SSE2,
// its branches laid out in source order, cold ones beside their paths, and
// with no frame to realign, since no code here keeps a vector on the
// stack; tests/kestum_code_test.py checks the code for what that relies on.
#ifdef __AVX__
#error "kestum.cpp must stay SSE2: it runs on processors without AVX"
#endif

#include <emmintrin.h>
#include <stdint.h>

#include "dispatch.h"

// The definition checked against kestum.h's declaration, on x64, where
// they have the same types.  On 32-bit x86 FindMax returns a long double
// to its host in ST(0) as the declared double: the tests check it there
// as a host calls it.
#if defined(__x86_64__)
#define KESTUM_API
#include "kestum.h"
#endif

namespace kestum {
namespace {

uint32_t half(const double *p, int which) {
    uint32_t h;
    __builtin_memcpy(&h, reinterpret_cast<const char *>(p) + 4 * which, sizeof h);
    return h;
}
uint32_t low_half(const double *p) { return half(p, 0); }
uint32_t high_half(const double *p) { return half(p, 1); }

// m seen through 32-bit halves, for scalar code.  ordered() reads an element's
// high half as signed after flipping its magnitude bits when m is negative,
// which orders it as m is ordered.  An element ordered below m's high half is
// below m: that settles most.  One ordered above it is above m unless
// it is a NaN.  One with m's high half is above m if its low half is, as
// unsigned, upwards for m >= 0 and downwards for m < 0.
struct Halves {
    uint32_t flip, low;
    int32_t threshold;

    // m as its halves, either zero as +0.  +infinity shares its high half
    // with NaNs, and nothing is above it: its low half is taken as the
    // largest there is.
    constexpr Halves(uint32_t hi, uint32_t lo) : Halves(((hi << 1) | lo) == 0 ? 0 : hi, lo, 0) {}
    constexpr explicit Halves(u64 m) : Halves(high(m), static_cast<uint32_t>(m)) {}
    explicit Halves(const double *m) : Halves(high_half(m), low_half(m)) {}

    constexpr int32_t ordered(uint32_t hi) const { return static_cast<int32_t>(hi ^ flip); }
    constexpr bool beaten_by(uint32_t hi, uint32_t lo) const {
        if (ordered(hi) < threshold) return false;
        if (ordered(hi) > threshold) return (hi & kMagnitude) + (lo != 0) <= high(kInf);  // unless a NaN
        return flip ? lo < low : lo > low;
    }

  private:
    constexpr Halves(uint32_t hi, uint32_t lo, int)
        : flip(static_cast<uint32_t>(static_cast<int32_t>(hi) >> 31) >> 1),
          low(hi == high(kInf) && lo == 0 ? 0xFFFFFFFF : lo),
          threshold(static_cast<int32_t>(hi ^ flip)) {}
};

// beaten_by(hi, lo) is x > m for the double x of those halves, as the
// compiler compares doubles.
constexpr bool beats(u64 x, u64 m) {
    return Halves(m).beaten_by(high(x), static_cast<uint32_t>(x)) ==
           (__builtin_bit_cast(double, x) > __builtin_bit_cast(double, m));
}
constexpr u64 kInfNext = kInf + 1;  // the smallest positive NaN
static_assert(beats(0x3FF0000000000000, 0) && beats(kSign, 0) && beats(0, 0) && beats(1, 0) && beats(kInf, 0));
static_assert(beats(0, kSign) && beats(kSign, kSign) && beats(1, kSign) && beats(kSign | 1, kSign));
static_assert(beats(kInfNext, 0) && beats(0x7FF8000000000000, kFloorBits) && beats(0xFFF8000000000000, kFloorBits));
static_assert(beats(kFloorBits - 1, kFloorBits) && beats(kFloorBits, kFloorBits) && beats(kFloorBits + 1, kFloorBits));
static_assert(beats(0, kFloorBits) && beats(kSign, kFloorBits) && beats(kInf, kFloorBits) && beats(kSign | kInf, kFloorBits));
static_assert(beats(kInfNext, 0x7FEFFFFFFFFFFFFF) && beats(kInf, 0x7FEFFFFFFFFFFFFF) && beats(kSign | 1, kSign | 2));
static_assert(beats(kInfNext, kInf) && beats(0x7FF00000FFFFFFFF, kInf) && beats(0x7FFFFFFFFFFFFFFF, kInf) && beats(kInf, kInf));
static_assert(beats(0x3FF0000000000001, 0x3FF0000000000000) && beats(0x3FF0000000000000, 0x3FF0000000000001));
static_assert(beats(0x3FF0000100000000, 0x3FF00000FFFFFFFF) && beats(0xBFF0000100000000, 0xBFF00000FFFFFFFF));

// scan_of_halves keeps only m's threshold, and flips an element's bits as m's
// Halves would, from the threshold's sign.
constexpr bool flips_as_halves(u64 m) {
    return Halves(m).flip == static_cast<uint32_t>(Halves(m).threshold >> 31) >> 1;
}
static_assert(flips_as_halves(kFloorBits) && flips_as_halves(0) && flips_as_halves(kSign) && flips_as_halves(kInf));
static_assert(flips_as_halves(0x3FF0000000000000) && flips_as_halves(0xBFF0000000000000) && flips_as_halves(kSign | 1));

// The element the plain loop ends on among the few at [p, p + count), or
// the floor: scanned on the elements' halves, which raises nothing.
[[gnu::always_inline]] inline const double *scan_of_halves(const double *p, int count) {
    const double *m = &kFloor;
    // Only m's threshold stays in a register: the rest of m is read from its
    // element when an element's high half ties with it.
    int32_t threshold = Halves(kFloorBits).threshold;
    for (int i = 0; i < count; ++i) {
        const uint32_t hi = high_half(p + i);
        const int32_t ordered = static_cast<int32_t>(hi ^ (static_cast<uint32_t>(threshold >> 31) >> 1));
        if (ordered < threshold) continue;
        if (ordered == threshold ? !Halves(m).beaten_by(hi, low_half(p + i)) : (hi & kMagnitude) + (low_half(p + i) != 0) > high(kInf)) continue;
        m = p + i;
        threshold = Halves(m).threshold;
    }
    return m;
}

// The larger of m's two lanes, as the convention returns it: the high lane
// brought down by pshufd, which writes a register of its own, where
// unpckhpd would need a copy of m first.
[[gnu::always_inline]] inline Result top_of(__m128d m) {
    return low_lane(_mm_max_sd(m, _mm_castsi128_pd(_mm_shuffle_epi32(_mm_castpd_si128(m), _MM_SHUFFLE(3, 2, 3, 2)))));
}

}  // namespace

// The exact way for fewer than kFewestFolded elements, not all of them
// ordinary.
__attribute__((noinline, cold)) Result __stdcall scanned(int count, const double *values) {
    return result(scan_of_halves(values, count));
}
// The same for the one or two elements from first to last, whose count
// their way does not keep; and for the elements from first to the pair at
// last, whose count the way of 3 and 4 does not keep on 32-bit x86.
__attribute__((noinline, cold)) Result __stdcall scanned_ends(const double *first, const double *last) {
    return scanned(static_cast<int>(last - first) + 1, first);
}
#if defined(__i386__)
__attribute__((noinline, cold)) Result __stdcall scanned_pairs(const double *first, const double *last) {
    return scanned(static_cast<int>(last - first) + 2, first);
}
// The exact way of the elements from first to the pair at last, for the
// ways of 9 to 16 elements on 32-bit x86, which do not keep the count.
__attribute__((noinline, cold)) Result __stdcall exactly_pairs(const double *first, const double *last) {
    return exactly(static_cast<int>(last - first) + 2, first);
}
#endif

namespace {

// Arrays of 1 to 16 elements are compared as doubles, by SSE2, when every
// element is ordinary, the most common case: unique values, and nothing
// raised.  Whether they all are is asked of their high halves first, with
// integer instructions, and no element is compared before the answer.
// Otherwise they take the exact way of their count.

// The larger of the ordinary elements at a and b, by address: a compare
// and a conditional move.  The barrier keeps GCC from reusing the values
// compared here in a compare of the address it returns, which GCC would
// do by branching on them.
[[gnu::always_inline]] inline const double *larger(const double *a, const double *b) {
    const double *p = *b > *a ? b : a;
    asm("" : "+r"(p));
    return p;
}

// An ordinary element as the convention returns it: on 32-bit x86 loaded
// into ST(0) from the array, the one load of the result.
[[gnu::always_inline]] inline Result at(const double *p) {
    return *static_cast<const volatile double *>(p);
}

// 1 or 2 elements: the first and the last, which are one where there is
// one, so that both counts run the same instructions and take no branch.
// On 32-bit x86 ST(0) is loaded from the larger element itself: the
// result of an SSE register would go to ST(0) through a stack slot.
[[gnu::always_inline]] inline Result ordinary_ends(const double *values, const double *last) {
    if (!in_window(high_half(values)) || !in_window(high_half(last))) [[unlikely]] return scanned_ends(values, last);
#if defined(__i386__)
    return at(larger(values, last));
#else
    return _mm_cvtsd_f64(_mm_max_sd(_mm_load_sd(last), _mm_load_sd(values)));
#endif
}

// 3 and 4 elements, as the pairs at values and values + count - 2, which
// overlap where there are 3.  On 32-bit x86, as for 1 and 2, ST(0) is
// loaded from the largest, found by address: the larger of each pair, then
// the larger of those two.  The count is taken again from the pairs on the
// way out, so that no fourth register is needed, which would be saved.
[[gnu::always_inline]] inline Result ordinary_pairs_2(int count, const double *values) {
    // From count - 1 as FindMax has it, which is known to be 2 or 3, so
    // that x64 needs no extension of count to 64 bits.
    const double *const c = values + (static_cast<unsigned>(count) - 1) - 1;
    const __m128d first = load2(values), last = load2(c);
#if defined(__i386__)
    if (!all_in_window(windows(first, last))) [[unlikely]] return scanned_pairs(values, c);
    return at(larger(larger(values, values + 1), larger(c, c + 1)));
#else
    if (!all_in_window(windows(first, last))) [[unlikely]] return scanned(count, values);
    return top_of(_mm_max_pd(first, last));
#endif
}

// The pair at p, loaded as loaded, for the compares after the windows: on
// 32-bit x86, whose eight XMM registers need no saving, the register that
// holds it still; on x64, where four pairs and their windows would take
// more than the six that need none, read again.
[[gnu::always_inline]] inline __m128d again(const double *p, __m128d loaded) {
#if defined(__i386__)
    (void)p;
    return loaded;
#else
    (void)loaded;
    return reload2(p);
#endif
}

// 5 to 8 elements, as the pairs at values, values + 2, values + count - 4
// and values + count - 2, which overlap where there are fewer than 8.
[[gnu::always_inline]] inline Result ordinary_pairs_4(int count, const double *values) {
    // d from c, so that one register holds both.
    const double *b = values + 2, *c = values + count - 4, *d = c + 2;
    const __m128d pa = load2(values), pb = load2(b), pc = load2(c), pd = load2(d);
    if (!all_in_window(_mm_or_si128(windows(pa, pb), windows(pc, pd)))) [[unlikely]] return scanned(count, values);
    return top_of(_mm_max_pd(_mm_max_pd(again(values, pa), again(b, pb)), _mm_max_pd(again(c, pc), again(d, pd))));
}

// The exact way of count elements at values, from the way of 9 to 16 whose
// last pair is at last: on 32-bit x86 with the count taken again from the
// pointers, so that the way needs no fourth register, which it would save.
[[gnu::always_inline]] inline Result exactly_to(int count, const double *values, const double *last) {
#if defined(__i386__)
    (void)count;
    return exactly_pairs(values, last);
#else
    (void)last;
    return exactly(count, values);
#endif
}

// 9 to 16 elements, as the four pairs of the first eight and the four of
// the last eight, which overlap where there are fewer than 16.
[[gnu::always_inline]] inline Result ordinary_pairs_8(int count, const double *values) {
    const double *const e = values + count - 8;
    const __m128i first = _mm_or_si128(windows(load2(values), load2(values + 2)), windows(load2(values + 4), load2(values + 6)));
    const __m128i last = _mm_or_si128(windows(load2(e), load2(e + 2)), windows(load2(e + 4), load2(e + 6)));
    if (!all_in_window(_mm_or_si128(first, last))) [[unlikely]] return exactly_to(count, values, e + 6);
    const __m128d a = _mm_max_pd(_mm_max_pd(reload2(values), reload2(values + 2)), _mm_max_pd(reload2(values + 4), reload2(values + 6)));
    const __m128d b = _mm_max_pd(_mm_max_pd(reload2(e), reload2(e + 2)), _mm_max_pd(reload2(e + 4), reload2(e + 6)));
    return top_of(_mm_max_pd(a, b));
}

#if defined(__i386__)
// 9 to 12 elements on 32-bit x86, as the three pairs of the first six and
// the three of the last six, which overlap where there are fewer than 12:
// two pairs fewer to load, ask and compare than the eight of 9 to 16.
[[gnu::always_inline]] inline Result ordinary_pairs_6(int count, const double *values) {
    const double *const e = values + count - 6;
    const __m128i first = _mm_or_si128(windows(load2(values), load2(values + 2)), windows(load2(values + 4), load2(e)));
    const __m128i last = windows(load2(e + 2), load2(e + 4));
    if (!all_in_window(_mm_or_si128(first, last))) [[unlikely]] return exactly_pairs(values, e + 4);
    const __m128d a = _mm_max_pd(_mm_max_pd(reload2(values), reload2(values + 2)), _mm_max_pd(reload2(values + 4), reload2(e)));
    const __m128d b = _mm_max_pd(reload2(e + 2), reload2(e + 4));
    return top_of(_mm_max_pd(a, b));
}
#endif

// The ways of 3 to 16 elements as FindMax takes them.  On 32-bit x86 the
// result of the pairs of 5 to 16 goes to ST(0) through a stack slot, for
// which each is a function of its own, tail-called, so that FindMax needs
// no frame on its other paths; 3 and 4 need no slot and run in FindMax,
// and 9 to 12 have a way of their own.  On x64 FindMax runs them all
// itself.
constexpr auto pairs_of_3_to_4 = ordinary_pairs_2;
#if defined(__i386__)
__attribute__((noinline)) Result __stdcall pairs_of_5_to_8(int count, const double *values) {
    return ordinary_pairs_4(count, values);
}
__attribute__((noinline)) Result __stdcall pairs_of_9_to_12(int count, const double *values) {
    return ordinary_pairs_6(count, values);
}
__attribute__((noinline)) Result __stdcall pairs_of_13_to_16(int count, const double *values) {
    return ordinary_pairs_8(count, values);
}
#else
constexpr auto pairs_of_5_to_8 = ordinary_pairs_4;
constexpr auto pairs_of_9_to_16 = ordinary_pairs_8;
#endif

}  // namespace

}  // namespace kestum

extern "C" {

// The loader's entry point, also exported: TRUE for every call.
int __stdcall DllMain(void *, unsigned long, void *) { return 1; }

// double __stdcall FindMax(int count, const double *values), as kestum.h
// declares it, returning a Result: on 32-bit x86 a long double, which
// comes back in ST(0) like a double.
kestum::Result __stdcall FindMax(int count, const double *values) {
    using namespace kestum;
    // count - 1, which is beyond every bound below for a count of 0 or less
    const unsigned below = static_cast<unsigned>(count) - 1;
    // A few compares of the count pick the way, each going the same way on
    // every call of that count, where a plain loop takes a branch for each
    // element.  The fewer the elements, the fewer the compares before their
    // way, since a compare is the larger part of their cost: one for 1 and
    // 2, two for 3 and 4, and on x64 three from 17 on.  On 32-bit x86 each
    // range of counts takes one compare more than the range before it.
    if (below < 2) [[likely]] return ordinary_ends(values, values + below);
    if (below < 4) return pairs_of_3_to_4(count, values);
#if defined(__i386__)
    if (below < 12) [[likely]] return below < 8 ? pairs_of_5_to_8(count, values) : pairs_of_9_to_12(count, values);
    if (below < 16) [[likely]] return pairs_of_13_to_16(count, values);
    return count <= 0 ? kFloor : longer(count, values);
#else
    if (below >= 16) [[unlikely]] return count <= 0 ? kFloor : longer(count, values);
    return below < 8 ? pairs_of_5_to_8(count, values) : pairs_of_9_to_16(count, values);
#endif
}

}  // extern "C"
