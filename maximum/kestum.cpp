// kestum: FindMax and the library's entry routine.  kestum.h says what
// FindMax promises; this file says how it keeps to it.  What a path may
// compare as doubles is what raises nothing and no setting can change:
// ordinary elements (normal, and of a smaller magnitude than the floor's),
// or anything under an MXCSR of the routine's choosing.  Everything else is
// ordered by integer compares of the bit patterns.
//
//   count       all ordinary             otherwise                   method
//   <= 0        -                        -                           the floor, nothing read
//   1 to 4      ordinary_one_by_one      scan_of_halves              each checked, then compared as doubles
//   5 to 8      ordinary_pairs           scan_of_halves              four pairs checked at once, then compared
//   9 to 64     ordinary_eights          scan_of_halves below kFewestFolded,  eight at a time, four running maxima
//                                        long_path from it
//   65 and up   long_path                long_path                   under a fit MXCSR, the chosen fold
//
// The counts are the constants of fold_sizes.h.  The folds of long arrays,
// one file per instruction set, are described in fold.h; chosen_fold picks
// AVX2 where Windows says the processor has it and saves its registers.
// On 32-bit x86 the result is loaded into ST(0): a normal number, a zero or
// an infinity as a double, which raises nothing, a subnormal as its
// extended image.  On x64 it comes back in XMM0.
//
// Relies on -msse2 (intrinsics), set on this file.
#ifdef __AVX__
#error "kestum.cpp must stay SSE2: it runs on processors without AVX"
#endif

#include <emmintrin.h>
#include <stdint.h>

#include "dispatch.h"

namespace kestum {
namespace {

constexpr uint32_t kMagnitude = 0x7FFFFFFF;                  // a high half without its sign
constexpr uint32_t kSmallestNormal = high(0x0010000000000000);  // the high half of the smallest normal

uint32_t half(const double *p, int which) {
    uint32_t h;
    __builtin_memcpy(&h, reinterpret_cast<const char *>(p) + 4 * which, sizeof h);
    return h;
}
uint32_t low_half(const double *p) { return half(p, 0); }
uint32_t high_half(const double *p) { return half(p, 1); }

// m seen through 32-bit halves, for scalar code.  key() reads an element's
// high half as signed after flipping its magnitude bits when m is negative,
// which orders it as m is ordered.  An element whose key is below m's is
// below m: that settles most.  One whose key is above m's is above m unless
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

    constexpr int32_t key(uint32_t hi) const { return static_cast<int32_t>(hi ^ flip); }
    constexpr bool beaten_by(uint32_t hi, uint32_t lo) const {
        if (key(hi) < threshold) return false;
        if (key(hi) > threshold) return (hi & kMagnitude) + (lo != 0) <= high(kInf);  // unless a NaN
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
    // Only m's key stays in a register: the rest of m is read from its
    // element when an element's key ties with it.
    int32_t threshold = Halves(kFloorBits).threshold;
    for (int i = 0; i < count; ++i) {
        const uint32_t hi = high_half(p + i);
        const int32_t key = static_cast<int32_t>(hi ^ (static_cast<uint32_t>(threshold >> 31) >> 1));
        if (key < threshold) continue;
        if (key == threshold ? !Halves(m).beaten_by(hi, low_half(p + i)) : (hi & kMagnitude) + (low_half(p + i) != 0) > high(kInf)) continue;
        m = p + i;
        threshold = Halves(m).threshold;
    }
    return m;
}

// Whether an element's high half makes it ordinary: a normal double of a
// smaller magnitude than the floor's.  Such an element is above the floor,
// is the only double with its value, and raises nothing when it is loaded
// or compared, whatever the settings.
constexpr bool ordinary(uint32_t hi) {
    return (hi & kMagnitude) - kSmallestNormal < high(kFloorBits & ~kSign) - kSmallestNormal;
}
static_assert(ordinary(high(0x3FF0000000000000)) && ordinary(high(kSign | 0x0010000000000000)));
static_assert(!ordinary(0) && !ordinary(high(kSign | 0x000FFFFFFFFFFFFF)) && !ordinary(high(kFloorBits)) && !ordinary(high(kInf)));
static_assert(!ordinary(high(kInf | kSign)) && ordinary(high(kFloorBits) - 1) && !ordinary(high(kFloorBits) & kMagnitude));

// Arrays of 1 to kLongestShort elements are compared as doubles, by SSE2, when
// every element is ordinary, the most common case: unique values, and
// nothing raised.  Whether they all are is asked of their exponents first,
// with integer instructions, and no element is compared before the answer.
// Otherwise they take the exact way of their count.

// An element's key: its exponent's bits 10 to 3, less one, modulo 256.  A
// key below kKeyLimit is that of a normal double below 2^329 in magnitude,
// an ordinary one; the few ordinary elements outside that, near the floor
// or near the smallest normal, take the exact way.
constexpr unsigned kExponentOfFloor = high(kFloorBits & ~kSign) >> 20;  // 0x54B
constexpr unsigned kKeyLimit = (kExponentOfFloor >> 3) - 1;             // 0xA8: keys 0 to 0xA7
constexpr unsigned key(uint32_t hi) { return (((hi << 1) >> 24) - 1) & 0xFF; }
constexpr bool keys_ordinary() {
    // Each sign, exponent, and the least and the most of the fraction's high bits.
    for (uint32_t i = 0; i < 0x2000; ++i)
        if (const uint32_t hi = (i & 1) << 31 | (i >> 2) << 20 | ((i & 2) ? 0xFFFFF : 0); key(hi) < kKeyLimit && !ordinary(hi))
            return false;
    return true;
}
static_assert(keys_ordinary());
static_assert(key(high(0x3FF0000000000000)) < kKeyLimit && key(high(kSign | 0x3FF0000000000000)) < kKeyLimit);
static_assert(key(high(0xC000000000000000 | 0x0080000000000000)) < kKeyLimit && key(high(0x547FFFFFFFFFFFFF)) < kKeyLimit);

// The keys of the two elements at a and the two at b, each in byte 3 of a
// 32-bit lane: their high halves, with the sign shifted out.  The other
// bytes hold what else the halves hold.
[[gnu::always_inline]] inline __m128i keys(__m128d a, __m128d b) {
    const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_sub_epi8(_mm_add_epi32(hi, hi), _mm_set1_epi8(1));
}
// Whether every key in the largest, byte by byte, of some keys is below
// kKeyLimit: then its byte less kKeyLimit - 128 is below 128.
[[gnu::always_inline]] inline bool all_ordinary(__m128i largest) {
    return (_mm_movemask_epi8(_mm_subs_epu8(largest, _mm_set1_epi8(kKeyLimit - 128))) & 0x8888) == 0;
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
// The larger of m's two lanes, as the convention returns it.
[[gnu::always_inline]] inline Result top_of(__m128d m) { return low_lane(_mm_max_sd(m, _mm_unpackhi_pd(m, m))); }

// The exact way for 1 to kLongestShort elements, not all of them ordinary.
}  // namespace

__attribute__((noinline, cold)) Result __stdcall short_not_ordinary(int count, const double *values) {
    if (count >= kFewestFolded) return folded_exactly(count, values);
    return result(scan_of_halves(values, count));
}

namespace {

// Two elements read again after their keys, not kept in registers from
// then: on x64, with the keys, that would take more than the six XMM
// registers that need no saving.
[[gnu::always_inline]] inline __m128d reload2(const double *p) {
    return *static_cast<const volatile __m128d_u *>(reinterpret_cast<const __m128d_u *>(p));
}

// 5 to 8 elements, as the pairs at values, values + 2, values + count - 4
// and values + count - 2, which overlap where there are fewer than 8.
__attribute__((noinline)) Result __stdcall ordinary_pairs(int count, const double *values) {
    const double *b = values + 2, *c = values + count - 4, *d = values + count - 2;
    __m128i k = _mm_max_epu8(keys(load2(values), load2(b)), keys(load2(c), load2(d)));
    if (!all_ordinary(k)) return short_not_ordinary(count, values);
    return top_of(_mm_max_pd(_mm_max_pd(reload2(values), reload2(b)), _mm_max_pd(reload2(c), reload2(d))));
}

// 1 to 4 elements, one by one: unique values, and nothing raised.  None is
// loaded as a double before all are known to be ordinary.
[[gnu::always_inline]] inline Result ordinary_one_by_one(int count, const double *values) {
    if (!ordinary(high_half(values)) || (count > 1 && !ordinary(high_half(values + 1))) ||
        (count > 2 && !ordinary(high_half(values + 2))) || (count > 3 && !ordinary(high_half(values + 3))))
        return short_not_ordinary(count, values);
    if (count == 1) return *values;
    __m128d m = _mm_max_sd(_mm_load_sd(values + 1), _mm_load_sd(values));
    if (count > 2) m = _mm_max_sd(_mm_load_sd(values + 2), m);
    if (count > 3) m = _mm_max_sd(_mm_load_sd(values + 3), m);
    return low_lane(m);
}

}  // namespace

// 9 to kLongestShort elements, eight at a time, the last eight overlapping the
// others.
__attribute__((noinline)) Result __stdcall ordinary_eights(int count, const double *values) {
    const double *const last = values + count - 8;
    __m128i k = _mm_max_epu8(keys(load2(last), load2(last + 2)), keys(load2(last + 4), load2(last + 6)));
    for (const double *q = values; q < last; q += 8) {
        k = _mm_max_epu8(k, keys(load2(q), load2(q + 2)));
        k = _mm_max_epu8(k, keys(load2(q + 4), load2(q + 6)));
    }
    if (!all_ordinary(k)) return short_not_ordinary(count, values);
    __m128d a = reload2(last), b = reload2(last + 2), c = reload2(last + 4), d = reload2(last + 6);
    for (const double *q = values; q < last; q += 8) {
        a = _mm_max_pd(a, reload2(q));
        b = _mm_max_pd(b, reload2(q + 2));
        c = _mm_max_pd(c, reload2(q + 4));
        d = _mm_max_pd(d, reload2(q + 6));
    }
    return top_of(_mm_max_pd(_mm_max_pd(a, b), _mm_max_pd(c, d)));
}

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
    if (below < 4) [[likely]] return ordinary_one_by_one(count, values);
    if (below < 8) [[likely]] return ordinary_pairs(count, values);
    return count <= 0 ? kFloor : longer(count, values);
}

}  // extern "C"
