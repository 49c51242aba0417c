// kestum: the largest of an array of doubles, stdcall, and the library's
// entry routine.
//
// FindMax never computes on the values and never compares them as floating
// point: it orders their bit patterns with integer instructions, so no
// floating-point exception is raised or trapped, for quiet and signaling
// NaNs alike, and neither the x87 control word nor MXCSR (DAZ and FTZ
// included) can change the result.  The one floating-point instruction is
// the load of the result into ST(0), which is exact and raises nothing.
//
// The running maximum m starts at the floor and is replaced only by an
// element strictly above it, so NaNs are skipped and the first of equal
// elements wins.  Equal doubles have equal bits except the two zeros, so
// the rule shows only there: -0 then +0 gives -0.  m is compared as +0 when
// it is either zero.
//
// Arrays of a block or more are read a block of 32 elements at a time, and
// no block costs more than a few SIMD operations, whatever its values:
//   - a few elements spread over the array, its first and last among them,
//     are taken as m before the rest if they are above it: taking a nonzero
//     element early changes nothing, since only zeros differ from an equal
//     element.  On sorted data m is then the maximum at once;
//   - a screen of the high 32 bits asks whether any element of the block
//     may be above m; on most data none may, and the block is done.  Where
//     a few may, they are compared one by one;
//   - where many may, an exact test of all 64 bits asks which are above m.
//     When the screen keeps passing blocks in which nothing is above m (m's
//     high half shared by many elements: equal values, small integers), it
//     is skipped for a run of blocks that grows fourfold each time, up to
//     64 blocks, and the exact test alone decides.  When sampled elements
//     already share their high halves, the blocks start that way;
//   - the last element of a block that may hold a new maximum is tried
//     first, early, which on rising data makes it m.
// Arrays too large for the caches are fetched ahead.  Nothing is read
// outside elements 0 to count-1, and loads assume no alignment beyond what
// they check; blocks are read from a multiple of 16 where the array's own
// alignment allows it.  Fewer than a block are scanned on their halves.
//
// Relies on -msse2 (intrinsics), set on the library's target.  The hot
// loops keep everything in registers.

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

constexpr int kBlock = 32;        // elements read at once
constexpr int kLongestRun = 64;   // blocks, at most, that skip the screen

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
        if (key(hi) > threshold) return (static_cast<u64>(hi & 0x7FFFFFFF) << 32 | lo) <= kInf;  // unless a NaN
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

// m is kept as the address of its element, or of kFloor.
struct Max {
    const double *at = &kFloor;

    u64 cmp() const { return compared_as(bits(at)); }
    bool infinite() const { return bits(at) == kInf; }  // nothing can be above it
    bool negative() const { return is_negative(cmp()); }
};

// Taking a nonzero element as m before the elements ahead of it changes
// nothing, since only zeros differ from an equal element.
bool worth_taking_early(const double *x, const Halves &m) {
    return ((high_half(x) << 1) | low_half(x)) != 0 && m.beaten_by(x);
}

// m after the elements [p, end), in order.
[[gnu::always_inline]] inline Max scan(Max m, const double *p, const double *end) {
    Halves h(m.at);
    for (; p != end; ++p) {
        const uint32_t hi = high_half(p);
        if (h.key(hi) < h.threshold) continue;
        const uint32_t lo = low_half(p);
        if (h.beaten_by(hi, lo)) m.at = p, h = Halves(hi, lo);
    }
    return m;
}

__m128i splat64(u64 x) {
    return _mm_set_epi32(static_cast<int>(high(x)), static_cast<int>(x), static_cast<int>(high(x)),
                         static_cast<int>(x));
}
__m128i splat32(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
__m128i load2(const double *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The high halves of elements p[0] to p[3], in that order.  With p a
// multiple of 16 the loads go into the shuffle itself.
template <bool Aligned>
__m128i high_halves(const double *p) {
    const float *f = reinterpret_cast<const float *>(p);
    const __m128 a = Aligned ? _mm_load_ps(f) : _mm_loadu_ps(f), b = Aligned ? _mm_load_ps(f + 4) : _mm_loadu_ps(f + 4);
    return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

bool any_sign32(__m128i v) { return _mm_movemask_ps(_mm_castsi128_ps(v)) != 0; }
bool any_sign64(__m128i v) { return _mm_movemask_pd(_mm_castsi128_pd(v)) != 0; }
bool all_signs64(__m128i v) { return _mm_movemask_pd(_mm_castsi128_pd(v)) == 3; }

// In arrays too large for the caches, blocks this far ahead are fetched
// while the loops work: from memory, the processor's own prefetch alone
// leaves the loads waiting.  Nothing at or past the end of the array is
// fetched: the loops fetch only while p is below fetch_until.
constexpr int kAhead = 8 * kBlock;
constexpr long kLarge = 1 << 17;  // elements: 1 MiB

const double *fetch_until(const double *p, const double *end) {
    return end - p >= kLarge ? end - kAhead : p;
}

// Inlined by force: as a function of its own, GCC takes it for one without
// effects, and drops its calls.
[[gnu::always_inline]] inline void fetch_ahead(const double *p, const double *until) {
    if (p < until) {
        const char *ahead = reinterpret_cast<const char *>(p + kAhead);
        _mm_prefetch(ahead, _MM_HINT_T0);
        _mm_prefetch(ahead + 64, _MM_HINT_T0);
        _mm_prefetch(ahead + 128, _MM_HINT_T0);
        _mm_prefetch(ahead + 192, _MM_HINT_T0);
    }
}
static_assert(kBlock * sizeof(double) == 4 * 64, "four cache lines a block");

// The screen: may some element of a block be above m?  It compares high
// halves as signed integers after a map that keeps their order.  For m zero
// or positive, hi + 0xFFFFF: positive NaNs with a high half above
// infinity's wrap below zero and never pass; an element with infinity's
// high half passes, and the exact test settles it.  For m negative,
// hi ^ 0x7FFFFFFF, which orders negative elements and puts every element
// of sign + above them, NaNs among them; the exact test settles those.
// Every element whose high half is m's passes too.
struct Screen {
    static constexpr uint32_t kNanWrap = 0xFFFFF;
    static constexpr uint32_t kFlip = 0x7FFFFFFF;

    uint32_t map, threshold;  // an element passes if map(hi) > threshold

    constexpr explicit Screen(u64 c)
        : map(is_negative(c) ? kFlip : kNanWrap),
          threshold((is_negative(c) ? (high(c) ^ kFlip) : high(c) + kNanWrap) - 1) {}
};

// The screen of four high halves, with the screen's map and threshold in
// every lane: all ones in the lane of each element that passes.
template <bool Negative>
__m128i pass_lanes(__m128i hi, __m128i map, __m128i threshold) {
    return _mm_cmpgt_epi32(Negative ? _mm_xor_si128(hi, map) : _mm_add_epi32(hi, map), threshold);
}

// Bit i set for each element p[i] of the block that passes the screen.
template <bool Negative>
uint32_t passing(const double *p, Screen screen) {
    const __m128i map = splat32(screen.map), threshold = splat32(screen.threshold);
    uint32_t mask = 0;
    for (int i = 0; i < kBlock; i += 4) {
        const __m128i lanes = pass_lanes<Negative>(high_halves<false>(p + i), map, threshold);
        mask |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(lanes))) << i;
    }
    return mask;
}

// The exact test: is some element of a block above m?  It is above() on
// all 64 bits of two elements at once, in registers built once per run of
// blocks.  For c >= 0, with y = x - kInfNext, c - x is (c - kInfNext) - y.
// For c < 0, two cheaper questions first: is some x of sign - below c as
// unsigned, or is some x of sign +?  A positive NaN makes the second true,
// so a yes is settled by above() itself, with what x is subtracted from
// picked by x's sign: kInfNext + (sign & (c - kInfNext)).
template <bool Negative>
struct Exact {
    __m128i inf_next, c_less, c;

    explicit Exact(u64 cmp) : inf_next(splat64(kInfNext)), c_less(splat64(cmp - kInfNext)), c(splat64(cmp)) {}

    bool finds(const double *p) const {
        __m128i hit = _mm_setzero_si128();
        if (Negative) {
            __m128i all = _mm_set1_epi32(-1);
            for (int i = 0; i < kBlock; i += 4) {
                __m128i x0 = load2(p + i), x1 = load2(p + i + 2);
                all = _mm_and_si128(all, _mm_and_si128(x0, x1));
                hit = _mm_or_si128(hit, _mm_or_si128(_mm_sub_epi64(x0, c), _mm_sub_epi64(x1, c)));
            }
            if (!any_sign64(hit) && all_signs64(all)) return false;
            hit = _mm_setzero_si128();
            for (int i = 0; i < kBlock; i += 2) hit = _mm_or_si128(hit, above_m(load2(p + i)));
        } else {
            for (int i = 0; i < kBlock; i += 4) {
                __m128i y0 = _mm_sub_epi64(load2(p + i), inf_next), y1 = _mm_sub_epi64(load2(p + i + 2), inf_next);
                // Keeps y as computed: GCC would fold c_less - y back into c - x and load every x twice.
                asm("" : "+x"(y0), "+x"(y1));
                y0 = _mm_and_si128(_mm_sub_epi64(c_less, y0), y0);
                y1 = _mm_and_si128(_mm_sub_epi64(c_less, y1), y1);
                hit = _mm_or_si128(hit, _mm_or_si128(y0, y1));
            }
        }
        return any_sign64(hit);
    }

    // Bit i set for each element p[i] above m.
    uint32_t hits(const double *p) const {
        uint32_t mask = 0;
        for (int i = 0; i < kBlock; i += 2)
            mask |= static_cast<uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(above_m(load2(p + i))))) << i;
        return mask;
    }

    // The sign of each half set where that element of x is above m.
    __m128i above_m(__m128i x) const {
        if (Negative) {
            const __m128i sign = _mm_srai_epi32(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 1, 1)), 31);
            return _mm_sub_epi64(x, _mm_add_epi64(_mm_and_si128(sign, c_less), inf_next));
        }
        const __m128i y = _mm_sub_epi64(x, inf_next);
        return _mm_and_si128(_mm_sub_epi64(c_less, y), y);
    }
};

// The first of the blocks from p to end that the exact test finds something
// in, or whose last element is worth taking early; end if none.  On rising
// data the last element of a block is its maximum.  A function of its own,
// so that its loop has the SIMD registers to itself.
template <bool Negative>
__attribute__((noinline)) const double *first_found(const double *p, const double *end, const double *until, Max m) {
    const Exact<Negative> exact(m.cmp());
    const Halves h(m.at);
    for (; p != end; p += kBlock) {
        // no element before p is above m
        fetch_ahead(p, until);
        // only a last element with a greater high half is worth trying here
        const double *last = p + kBlock - 1;
        if ((h.key(high_half(last)) > h.threshold && worth_taking_early(last, h)) || exact.finds(p)) break;
    }
    return p;
}

// Whether at most six bits of mask are set.
constexpr bool few(uint32_t mask) {
    for (int k = 0; k < 6; ++k) mask &= mask - 1;
    return mask == 0;
}
static_assert(few(0x3F) && few(0x80000001) && !few(0x7F) && !few(0xFFFFFFFF));

// m after the elements p[i] of the block at p for the bits i of candidates,
// in order: any element above m is among them.
Max settle(Max m, const double *p, uint32_t candidates) {
    Halves h(m.at);
    for (; candidates != 0; candidates &= candidates - 1) {
        const double *x = p + __builtin_ctz(candidates);
        if (h.beaten_by(x)) m.at = x, h = Halves(m.at);
    }
    return m;
}


// m after the block at p, or after only its last element, taken early: then
// the block is tried again against the new m, and p stays.  Otherwise p
// moves on to the next block; the elements compared again one by one are
// those that pass the screen, or when there are many, those that the exact
// test finds above m.
template <bool Negative>
__attribute__((noinline)) Max after_block(Max m, const double *&p) {
    const double *last = p + kBlock - 1;
    if (worth_taking_early(last, Halves(m.at))) return Max{last};
    uint32_t candidates = passing<Negative>(p, Screen(m.cmp()));
    if (!few(candidates)) candidates = Exact<Negative>(m.cmp()).hits(p);
    m = settle(m, p, candidates);
    p += kBlock;
    return m;
}

// How often the screen is tried.  A block that passes the screen goes to
// the exact test; if that finds nothing there, the screen was fooled (ties
// in the high half), and the next blocks go straight to the exact test: a
// run that grows fourfold with each such block, up to kLongestRun blocks,
// and starts again at its shortest once a screen settles a block by itself.
struct Pacing {
    const double *fetch_until;
    bool start_exact;  // the first run is the longest, before any screen
    static constexpr int kShortestRun = 8;
    int run = start_exact ? kLongestRun : kShortestRun;

    void fooled() { run = run < kLongestRun / 4 ? 4 * run : kLongestRun; }
    void useful() { run = kShortestRun; }
};

// m after the blocks from p on that the screen settles, with what passes
// it settled by after_block().  Returns where it stopped: end; the block
// after one where the screen was fooled, nothing in it being above m; or
// the first element not yet seen once m changes sign or becomes +infinity.
// A function of its own, so that its loop has the SIMD registers to itself.
template <bool Negative, bool Aligned>
__attribute__((noinline)) const double *screened(const double *p, const double *end, Max &m, Pacing &pace) {
    auto changed = [&] { return m.infinite() || m.negative() != Negative; };
    bool settled_alone = false;  // some block settled by the screen alone
    const double *const until = pace.fetch_until;
    Screen screen(m.cmp());
    __m128i map = splat32(screen.map), threshold = splat32(screen.threshold);
    // The screen of the block at q: any sign bit set if some element may be above m.
    auto passes = [&](const double *q) {
        __m128i hit = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int i = 0; i < kBlock; i += 8) {
            hit = _mm_or_si128(hit, _mm_or_si128(pass_lanes<Negative>(high_halves<Aligned>(q + i), map, threshold),
                                                 pass_lanes<Negative>(high_halves<Aligned>(q + i + 4), map, threshold)));
        }
        return hit;
    };
    while (p != end) {
        // every element before p is at most m
        fetch_ahead(p, until);
        if (end - p >= 2 * kBlock) {  // two blocks at a time while they pass nothing
            fetch_ahead(p + kBlock, until);
            const __m128i first = passes(p);
            if (!any_sign32(_mm_or_si128(first, passes(p + kBlock)))) {
                p += 2 * kBlock;
                settled_alone = true;
                continue;
            }
            if (!any_sign32(first)) {
                p += kBlock;
                settled_alone = true;
            }
        } else if (!any_sign32(passes(p))) {
            p += kBlock;
            settled_alone = true;
            continue;
        }
        // the block at p passed the screen
        const double *const block = p;
        const Max before = m;
        m = after_block<Negative>(m, p);
        if (changed()) break;
        // m's own element passes the screen too: that is no fooling
        if (m.at == before.at && !(block <= m.at && m.at < p)) break;
        screen = Screen(m.cmp());
        map = splat32(screen.map);
        threshold = splat32(screen.threshold);
    }
    if (settled_alone) pace.useful();
    return p;
}

// m after the blocks from p to end, as long as m keeps its sign.  Moves p
// to where it stopped: end, or the first element not yet seen once m
// changes sign or becomes +infinity.
template <bool Negative, bool Aligned>
Max blocks(Max m, const double *&p, const double *end, Pacing &pace) {
    auto stays = [&] { return !m.infinite() && m.negative() == Negative; };
    while (p != end) {
        if (pace.start_exact)
            pace.start_exact = false;
        else if ((p = screened<Negative, Aligned>(p, end, m, pace)) == end || !stays())
            return m;
        // the screen was fooled: the next blocks skip it
        const long left = (end - p) / kBlock;
        const double *run_end = p + (left < pace.run ? left : pace.run) * kBlock;
        pace.fooled();
        while ((p = first_found<Negative>(p, run_end, pace.fetch_until, m)) != run_end) {
            m = after_block<Negative>(m, p);
            if (!stays()) return m;
        }
    }
    return m;
}

// A few elements spread over [p, end), the first and the last among them,
// are worth taking as m before the scan: on falling data the first one is
// the maximum, on rising data the last one, and on most data they leave few
// elements above m.  `ties` tells whether two samples that are not NaNs
// share their high half: where they do, many elements may share m's too,
// and the screen would be fooled.
Max sample(Max m, const double *p, const double *end, bool &ties) {
    constexpr int kSamples = 8;
    const long stride = (end - 1 - p) / (kSamples - 1);
    Halves h(m.at);
    uint32_t highs[kSamples];
    for (int k = 0; k < kSamples; ++k) {
        const double *x = k == kSamples - 1 ? end - 1 : p + k * stride;
        if (worth_taking_early(x, h)) m.at = x, h = Halves(m.at);
        const uint32_t hi = high_half(x);
        // a NaN's high half stands for no value, so each is made unlike any other
        const bool nan = (static_cast<u64>(hi & 0x7FFFFFFF) << 32 | low_half(x)) > kInf;
        highs[k] = nan ? high(kInfNext) + 1 + k : hi;
    }
    ties = false;
    for (int i = 0; i < kSamples; ++i)
        for (int j = i + 1; j < kSamples; ++j) ties |= highs[i] == highs[j];
    return m;
}

// m after the elements [p, end), at least one block of them.
__attribute__((noinline)) Max max_of_blocks(const double *p, const double *end) {
    bool ties;
    Max m = sample(Max{}, p, end, ties);
    // Blocks from a multiple of 16 when the array's elements are 8-byte aligned.
    if ((reinterpret_cast<uintptr_t>(p) & 15) == 8) m = scan(m, p, p + 1), ++p;
    const double *blocks_end = p + (end - p) / kBlock * kBlock;
    Pacing pace{fetch_until(p, blocks_end), ties};
    const bool aligned = (reinterpret_cast<uintptr_t>(p) & 15) == 0;
    while (p != blocks_end && !m.infinite()) {
        if (aligned)
            m = m.negative() ? blocks<true, true>(m, p, blocks_end, pace) : blocks<false, true>(m, p, blocks_end, pace);
        else
            m = m.negative() ? blocks<true, false>(m, p, blocks_end, pace) : blocks<false, false>(m, p, blocks_end, pace);
    }
    return m.infinite() ? m : scan(m, p, end);
}

// m after the elements [p, p + count), fewer than a block.
[[gnu::always_inline]] inline Max max_of_few(const double *p, int count) {
    return count > 0 ? scan(Max{}, p, p + count) : Max{};
}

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

// The result as a host sees it in ST(0).  A normal double, a zero or an
// infinity is loaded as a double, which raises nothing; a subnormal is
// loaded as its extended image.
[[gnu::always_inline]] inline long double result(Max m) {
    const uint32_t hi = high_half(m.at);
    // Read as a double from the element itself: built from the integer
    // halves just read, the 8-byte load would wait for two 4-byte stores.
    if ((hi & high(kInf)) != 0 || ((hi << 1) | low_half(m.at)) == 0) return *static_cast<const volatile double *>(m.at);
    return extended(m.at);
}

}  // namespace

extern "C" {

// The loader's entry point, also exported: TRUE for every call.
int __stdcall DllMain(void *, unsigned long, void *) { return 1; }

// double __stdcall FindMax(int count, const double *values), as kestum.h
// declares it.  It is defined to return long double, which comes back in
// ST(0) like a double, so that a result's exact extended image can be
// loaded as it is.
long double __stdcall FindMax(int count, const double *values) {
    return result(count >= kBlock ? max_of_blocks(values, values + count) : max_of_few(values, count));
}

}  // extern "C"
