// kestum: the largest of an array of doubles, stdcall, and the library's
// entry routine.
//
// FindMax gives what the plain loop gives: the running maximum m starts at
// the floor and is replaced only by an element strictly above it, so NaNs
// are skipped and the first of equal elements wins.  Equal doubles have
// equal bits except the two zeros, so the rule shows only there: -0 then
// +0 gives -0.
//
// No floating-point exception is raised or trapped, for quiet and
// signaling NaNs and subnormals alike, and neither the x87 control word
// nor MXCSR (DAZ and FTZ included) can change the result:
//   - fewer than kFew elements are compared as doubles only when every one
//     is ordinary, a normal double of a smaller magnitude than the floor's,
//     which raises nothing when it is loaded or compared, and whose value
//     no other double has.  Otherwise they are scanned on the 32-bit halves
//     of their bit patterns, with integer instructions;
//   - longer arrays are compared as doubles by SSE2 under an MXCSR that
//     masks every exception and leaves DAZ off, the caller's own as it is
//     when it is such a one, as by default, and otherwise the routine's.
//     The caller's, flags included, is back before the result is loaded;
//   - the result is loaded into ST(0) as a double, which for a normal
//     number, a zero or an infinity raises nothing; a subnormal is loaded
//     as its extended image.
//
// A long array is folded into the running maximum of pairs of lanes, a
// chunk at a time, at close to the speed of a plain read whatever the
// values: max(x, a) keeps a when x is a NaN.  When a chunk raises the
// maximum, m becomes the larger lane, and only when it rises to zero is
// the chunk searched for its first zero.  Arrays too large for the caches
// are read as several streams at once, from parts far apart, and the parts'
// maxima taken in order.  Nothing is read outside elements 0 to count-1, and
// loads assume no alignment; chunks are read from a multiple of 16 where
// the array's own alignment allows it.
//
// Relies on -msse2 (intrinsics), set on the library's target.

#include <emmintrin.h>
#include <stdint.h>

namespace {

using u64 = uint64_t;
using i64 = int64_t;

constexpr u64 kSign = 0x8000000000000000;
constexpr u64 kInf = 0x7FF0000000000000;      // +infinity; every NaN of either sign has a larger magnitude
constexpr u64 kInfNext = kInf + 1;            // the smallest positive NaN
constexpr u64 kFloorBits = 0xD4B249AD2594C37D;  // -1e100, the double nearest
constexpr double kFloor = __builtin_bit_cast(double, kFloorBits);
static_assert(kFloor == -1e100);

constexpr bool is_zero(u64 x) { return (x << 1) == 0; }
constexpr bool is_negative(u64 x) { return static_cast<i64>(x) < 0; }
constexpr uint32_t high(u64 x) { return static_cast<uint32_t>(x >> 32); }

// What m is compared as: its bits, with -0 taken as +0.
constexpr u64 compared_as(u64 m) { return is_zero(m) ? 0 : m; }

// x > m, for c = compared_as(m).  For c >= 0 (m zero or positive) that means
// c < x <= +inf as unsigned: both c - x and x - kInfNext wrap below zero.
// For c < 0, a negative x is above m when it has a smaller magnitude, that
// is x < c as unsigned, and any other x is above m unless it is a NaN.
constexpr bool above(u64 x, u64 c) {
    if (!is_negative(c)) return is_negative((c - x) & (x - kInfNext));
    return is_negative(x - (is_negative(x) ? c : kInfNext));
}
static_assert(above(0x3FF0000000000000, 0) && !above(kSign, 0) && !above(0, 0) && above(kInf, 0));
static_assert(!above(kInfNext, 0) && !above(0x7FF8000000000000, kFloorBits) && !above(0xFFF8000000000000, kFloorBits));
static_assert(above(kFloorBits - 1, kFloorBits) && !above(kFloorBits, kFloorBits) && !above(kFloorBits + 1, kFloorBits));
static_assert(above(0, kFloorBits) && above(kSign, kFloorBits) && above(kInf, kFloorBits) && !above(kSign | kInf, kFloorBits));

u64 bits(const double *p) {
    u64 x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
}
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
        if (key(hi) > threshold) return (hi & 0x7FFFFFFF) + (lo != 0) <= high(kInf);  // unless a NaN
        return flip ? lo < low : lo > low;
    }
    bool beaten_by(const double *p) const { return key(high_half(p)) >= threshold && beaten_by(high_half(p), low_half(p)); }

  private:
    constexpr Halves(uint32_t hi, uint32_t lo, int)
        : flip(static_cast<uint32_t>(static_cast<int32_t>(hi) >> 31) >> 1),
          low(hi == high(kInf) && lo == 0 ? 0xFFFFFFFF : lo),
          threshold(static_cast<int32_t>(hi ^ flip)) {}
};

// The two ways of asking x > m agree.
constexpr bool agree(u64 x, u64 c) { return Halves(c).beaten_by(high(x), static_cast<uint32_t>(x)) == above(x, c); }
static_assert(agree(0x3FF0000000000000, 0) && agree(kSign, 0) && agree(0, 0) && agree(1, 0) && agree(kInf, 0));
static_assert(agree(kInfNext, 0) && agree(0x7FF8000000000000, kFloorBits) && agree(0xFFF8000000000000, kFloorBits));
static_assert(agree(kFloorBits - 1, kFloorBits) && agree(kFloorBits, kFloorBits) && agree(kFloorBits + 1, kFloorBits));
static_assert(agree(0, kFloorBits) && agree(kSign, kFloorBits) && agree(kInf, kFloorBits) && agree(kSign | kInf, kFloorBits));
static_assert(agree(kInfNext, 0x7FEFFFFFFFFFFFFF) && agree(kInf, 0x7FEFFFFFFFFFFFFF) && agree(kSign | 1, kSign | 2));
static_assert(agree(kInfNext, kInf) && agree(0x7FF00000FFFFFFFF, kInf) && agree(0x7FFFFFFFFFFFFFFF, kInf) && agree(kInf, kInf));

// The element the plain loop ends on among the few at [p, p + count), or
// the floor: scanned on the elements' halves, which raises nothing.
[[gnu::always_inline]] inline const double *max_of_few(const double *p, int count) {
    const double *m = &kFloor;
    // Only m's key stays in a register: the rest of m is read from its
    // element when an element's key ties with it.
    int32_t threshold = Halves(kFloorBits).threshold;
    for (int i = 0; i < count; ++i) {
        const uint32_t hi = high_half(p + i);
        const int32_t key = static_cast<int32_t>(hi ^ (static_cast<uint32_t>(threshold >> 31) >> 1));
        if (key < threshold) continue;
        if (key == threshold ? !Halves(m).beaten_by(hi, low_half(p + i)) : (hi & 0x7FFFFFFF) + (low_half(p + i) != 0) > high(kInf)) continue;
        m = p + i;
        threshold = Halves(m).threshold;
    }
    return m;
}

// Arrays of kFew elements or more are compared as doubles, under an MXCSR
// that masks every exception, so that no NaN or subnormal traps, with DAZ
// off, so that subnormals keep their values.  Rounding and FTZ change no
// maximum or comparison.  The caller's MXCSR is used as it is when it is
// such a one, as it is by default; otherwise the routine's own is loaded.
// Either way the caller's, flags included, is back before the result is
// loaded: what the compares flag is dropped with it.
constexpr unsigned kMasksAndDaz = 0x1FC0;
constexpr unsigned kOwnMxcsr = 0x1F80;  // all exceptions masked, round to nearest, no DAZ or FTZ, no flags
constexpr bool fit_for_the_compares(unsigned mxcsr) { return (mxcsr & kMasksAndDaz) == (kOwnMxcsr & kMasksAndDaz); }
static_assert(fit_for_the_compares(0x1F80) && fit_for_the_compares(0xFFBF) && !fit_for_the_compares(0x1FC0));
static_assert(!fit_for_the_compares(0x1F00) && !fit_for_the_compares(0x1E80) && !fit_for_the_compares(0x0F80));

__m128d load2(const double *p) { return _mm_loadu_pd(p); }

constexpr int kLanes = 4;             // pairs of lanes folded into
constexpr int kStep = 2 * kLanes;     // elements folded at once
constexpr int kChunk = 32 * kStep;    // elements folded between two looks at m

// The largest of the elements folded in so far, in Lanes pairs of lanes,
// none of them a NaN.  max(x, a) takes a when x is a NaN, and a lane never
// becomes one: it starts at the floor.
template <int Lanes>
struct Fold {
    __m128d a[Lanes];

    Fold() {
        for (__m128d &x : a) x = _mm_set1_pd(kFloor);
    }
    // Folds in the 2 * Lanes elements at q.
    [[gnu::always_inline]] void step(const double *q) {
#pragma GCC unroll 8
        for (int k = 0; k < Lanes; ++k) a[k] = _mm_max_pd(load2(q + 2 * k), a[k]);
    }
    [[gnu::always_inline]] __m128d top() const {
        __m128d t = a[0];
#pragma GCC unroll 8
        for (int k = 1; k < Lanes; ++k) t = _mm_max_pd(a[k], t);
        return t;
    }
};

// The running maximum m, in both lanes, after the chunk [from, to) has been
// folded in, where fold's top t holds everything folded so far.  When t is
// above m, the chunk raised it and m becomes t's larger lane.  Equal doubles
// have equal bits except zeros, so only when m rises to zero is the first
// zero of the chunk looked for: the first zero folded in, since any earlier
// would have raised m to zero before.
[[gnu::always_inline]] inline __m128d after_chunk(__m128d m, __m128d t, const double *from, const double *to) {
    if (_mm_movemask_pd(_mm_cmplt_pd(m, t)) == 0) return m;
    m = _mm_max_pd(t, _mm_unpackhi_pd(t, t));
    if (_mm_ucomieq_sd(m, _mm_setzero_pd()) != 0) {
        while (to - from > 1 && !is_zero(bits(from))) ++from;
        m = _mm_load_sd(from);
    }
    return _mm_unpacklo_pd(m, m);
}
bool is_inf(__m128d m) { return _mm_ucomieq_sd(m, _mm_set1_pd(__builtin_inf())) != 0; }

// The largest element of [p, end), kStep of them at least, as the plain
// loop chooses it, in the low lane.  Elements are folded into the running
// maximum a chunk at a time, each chunk looked at after.  Every element is
// folded in at least once, and some twice where the first and last steps
// overlap others: a maximum is the same either way.  It stops at +infinity,
// above which nothing is.  To be called under an MXCSR fit for the
// compares.
__attribute__((noipa)) __m128d max_of_folded(const double *p, const double *end) {
    __m128d m = _mm_set1_pd(kFloor);
    Fold<kLanes> fold;
    fold.step(p);
    m = after_chunk(m, fold.top(), p, p + kStep);
    if (is_inf(m)) return m;
    // The next steps from a multiple of 16 where the elements' own alignment allows it.
    const double *q = p + kStep - ((reinterpret_cast<uintptr_t>(p) & 15) == 8);
    for (; end - q >= kChunk; q += kChunk) {
#pragma GCC unroll 16
        for (int i = 0; i < kChunk; i += kStep) fold.step(q + i);
        m = after_chunk(m, fold.top(), q, q + kChunk);
        if (is_inf(m)) return m;
    }
    const double *const rest = q;
    for (; end - q >= kStep; q += kStep) fold.step(q);
    fold.step(end - kStep);
    return after_chunk(m, fold.top(), rest, end);
}

// Arrays too large for the caches are read as kParts streams at once, from
// parts far apart: from memory, the processor brings several streams in
// faster than one.  Each part is folded as above, into a maximum of its own
// kept on the stack, and the maxima of the short head, the parts and the
// short tail are then taken in their order, the first of equals winning as
// it does in the plain loop over their elements.
constexpr long kLarge = 1 << 17;  // elements: 1 MiB
constexpr int kParts = 4;
constexpr int kPartLanes = 1;                  // pairs of lanes for each part
constexpr int kPartStep = 2 * kPartLanes;      // elements of a part folded at once
static_assert(kChunk % kPartStep == 0);
static_assert(kParts * kPartLanes <= 4, "half the 8 SSE registers for the folds, half for the loads and looks");

__attribute__((noipa)) __m128d max_of_streamed(const double *p, const double *end) {
    // The head up to a multiple of 16 where the alignment allows it, then
    // the parts, a multiple of kChunk each, and at least kStep in the tail.
    const double *const q = p + kStep + ((reinterpret_cast<uintptr_t>(p) & 15) == 8);
    const long part = (end - q - kStep) / kParts / kChunk * kChunk;
    const double *const tail = q + kParts * part;
    double top[kParts];
    for (double &t : top) _mm_store_sd(&t, _mm_set_sd(kFloor));
    Fold<kPartLanes> folds[kParts];
    for (long i = 0; i < part; i += kChunk) {
#pragma GCC unroll 64
        for (int j = 0; j < kChunk; j += kPartStep)
#pragma GCC unroll 8
            for (int k = 0; k < kParts; ++k) folds[k].step(q + k * part + i + j);
#pragma GCC unroll 8
        for (int k = 0; k < kParts; ++k) {
            const double *const chunk = q + k * part + i;
            const __m128d m = after_chunk(_mm_load1_pd(&top[k]), folds[k].top(), chunk, chunk + kChunk);
            if (is_inf(m)) return m;
            _mm_store_sd(&top[k], m);
        }
    }
    __m128d m = max_of_folded(p, q);
#pragma GCC unroll 8
    for (int k = 0; k < kParts; ++k) m = _mm_max_sd(_mm_load_sd(&top[k]), m);
    return _mm_max_sd(max_of_folded(tail, end), m);
}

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

// Whether the double of these halves is subnormal: a zero exponent, and
// not a zero.  Integer instructions only, which raise nothing.
constexpr bool is_subnormal(uint32_t hi, uint32_t lo) { return (hi & high(kInf)) == 0 && ((hi << 1) | lo) != 0; }
static_assert(is_subnormal(0, 1) && is_subnormal(high(kSign | 0x000FFFFFFFFFFFFF), 0xFFFFFFFF) && is_subnormal(1, 0));
static_assert(!is_subnormal(0, 0) && !is_subnormal(high(kSign), 0) && !is_subnormal(high(0x0010000000000000), 0));

// The result as a host sees it in ST(0).  A normal double, a zero or an
// infinity is loaded as a double, which raises nothing; a subnormal is
// loaded as its extended image.
[[gnu::always_inline]] inline Result result(const double *m) {
    if (is_subnormal(high_half(m), low_half(m))) return extended(m);
    // Read as a double from memory: built from the integer halves just
    // read, the 8-byte load would wait for two 4-byte stores.
    return *static_cast<const volatile double *>(m);
}
#else
using Result = double;

[[gnu::always_inline]] inline Result result(const double *m) { return *m; }
#endif

constexpr int kFew = 12;  // elements: from this many on, an array is folded
static_assert(kFew >= kStep);

// The result for kFew elements or more.  Whether it is subnormal is asked
// of the register: read back from memory so soon, its high half would wait
// for the store.
__attribute__((noinline)) Result __stdcall max_of_many(int count, const double *values) {
    const unsigned caller = _mm_getcsr();
    if (!fit_for_the_compares(caller)) _mm_setcsr(kOwnMxcsr);
    const __m128d top = count >= kLarge ? max_of_streamed(values, values + count) : max_of_folded(values, values + count);
    if (_mm_getcsr() != caller) _mm_setcsr(caller);
#if defined(__i386__)
    double m;
    _mm_store_sd(&m, top);
    // Integer instructions only, now that the caller's MXCSR is back.
    const auto lo = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castpd_si128(top)));
    const auto hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(_mm_castpd_si128(top), 1)));
    if (is_subnormal(hi, lo)) return extended(&m);
    return *static_cast<volatile double *>(&m);
#else
    return _mm_cvtsd_f64(top);
#endif
}

// Whether an element's high half makes it ordinary: a normal double of a
// smaller magnitude than the floor's.  Such an element is above the floor,
// is the only double with its value, and raises nothing when it is loaded
// or compared, whatever the settings.
constexpr bool ordinary(uint32_t hi) {
    return (hi & 0x7FFFFFFF) - 0x00100000 < high(kFloorBits & ~kSign) - 0x00100000;
}
static_assert(ordinary(high(0x3FF0000000000000)) && ordinary(high(kSign | 0x0010000000000000)));
static_assert(!ordinary(0) && !ordinary(high(kSign | 0x000FFFFFFFFFFFFF)) && !ordinary(high(kFloorBits)) && !ordinary(high(kInf)));
static_assert(!ordinary(high(kInf | kSign)) && ordinary(high(kFloorBits) - 1) && !ordinary(high(kFloorBits) & 0x7FFFFFFF));

// Arrays of 2 to kShort elements are compared as doubles, by SSE2, when
// every element is ordinary, the most common case: unique values, and
// nothing raised.  Whether they all are is asked of their exponents first,
// with integer instructions, and no element is compared before the answer.
// Otherwise they take the exact way of their count.
constexpr int kShort = 64;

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

// The larger of m's two lanes, as the convention returns it.
[[gnu::always_inline]] inline Result top_of(__m128d m) {
    const __m128d top = _mm_max_sd(m, _mm_unpackhi_pd(m, m));
#if defined(__i386__)
    double t;
    _mm_store_sd(&t, top);
    return *static_cast<volatile double *>(&t);
#else
    return _mm_cvtsd_f64(top);
#endif
}

// The exact way for 1 to kShort elements, not all of them ordinary.
__attribute__((noinline, cold)) Result __stdcall max_of_unordinary(int count, const double *values) {
    if (count >= kFew) return max_of_many(count, values);
    return result(max_of_few(values, count));
}

// Two elements read again after their keys, not kept in registers from
// then: on x64, with the keys, that would take more than the six XMM
// registers that need no saving.
[[gnu::always_inline]] inline __m128d reload2(const double *p) {
    return *static_cast<const volatile __m128d_u *>(reinterpret_cast<const __m128d_u *>(p));
}

// 4 to 8 elements, as the pairs at values, values + 2, values + count - 4
// and values + count - 2, which overlap where there are fewer than 8.
[[gnu::always_inline]] inline Result max_of_pairs(int count, const double *values) {
    const double *b = values + 2, *c = values + count - 4, *d = values + count - 2;
    __m128i k = _mm_max_epu8(keys(load2(values), load2(b)), keys(load2(c), load2(d)));
    if (!all_ordinary(k)) return max_of_unordinary(count, values);
    return top_of(_mm_max_pd(_mm_max_pd(reload2(values), reload2(b)), _mm_max_pd(reload2(c), reload2(d))));
}

// 1 to 3 elements, one by one: unique values, and nothing raised.  None is
// loaded as a double before all are known to be ordinary.
[[gnu::always_inline]] inline Result max_of_three(int count, const double *values) {
    if (!ordinary(high_half(values)) || (count > 1 && !ordinary(high_half(values + 1))) ||
        (count > 2 && !ordinary(high_half(values + 2))))
        return max_of_unordinary(count, values);
    double m = values[0];
    if (count > 1) m = values[1] > m ? values[1] : m;
    if (count > 2) m = values[2] > m ? values[2] : m;
    return m;
}

// 9 to kShort elements, eight at a time, the last eight overlapping the
// others.
[[gnu::always_inline]] inline Result max_of_eights(int count, const double *values) {
    const double *const last = values + count - 8;
    __m128i k = _mm_max_epu8(keys(load2(last), load2(last + 2)), keys(load2(last + 4), load2(last + 6)));
    for (const double *q = values; q < last; q += 8) {
        k = _mm_max_epu8(k, keys(load2(q), load2(q + 2)));
        k = _mm_max_epu8(k, keys(load2(q + 4), load2(q + 6)));
    }
    if (!all_ordinary(k)) return max_of_unordinary(count, values);
    __m128d a = reload2(last), b = reload2(last + 2), c = reload2(last + 4), d = reload2(last + 6);
    for (const double *q = values; q < last; q += 8) {
        a = _mm_max_pd(a, reload2(q));
        b = _mm_max_pd(b, reload2(q + 2));
        c = _mm_max_pd(c, reload2(q + 4));
        d = _mm_max_pd(d, reload2(q + 6));
    }
    return top_of(_mm_max_pd(_mm_max_pd(a, b), _mm_max_pd(c, d)));
}

}  // namespace

extern "C" {

// The loader's entry point, also exported: TRUE for every call.
int __stdcall DllMain(void *, unsigned long, void *) { return 1; }

// double __stdcall FindMax(int count, const double *values), as kestum.h
// declares it, returning a Result: on 32-bit x86 a long double, which
// comes back in ST(0) like a double.
Result __stdcall FindMax(int count, const double *values) {
    if (static_cast<unsigned>(count) - 1 < 3) [[likely]] return max_of_three(count, values);
    if (static_cast<unsigned>(count) - 4 < 5) [[likely]] return max_of_pairs(count, values);
    if (static_cast<unsigned>(count) - 1 < kShort) [[likely]] return max_of_eights(count, values);
    return count <= 0 ? kFloor : max_of_many(count, values);
}

}  // extern "C"
