// FindMax@8 against the plain loop, bit for bit, on random arrays built to
// reach every path: values drawn from pools of awkward doubles, laid out in
// shapes (equal runs, rising and falling runs, NaN runs, one maximum at each
// position, values at or below zero, ordinary values alone, which take the
// ways that compare as doubles), at every count of the short ways and
// past them, and at long counts, beyond each fold's streamed threshold at
// times, from start addresses skewed by 0 to 15 bytes from a multiple of
// 16, each array ending at most 16 bytes before a no-access page.  The
// counts come from the library's constants.  Arrays are searched in turn
// under the default floating-point settings, with every exception unmasked
// in both units, with DAZ and FTZ, and with all of these at once: no flag
// may be raised and nothing may trap.
//
//   findmax_fuzz [--seconds S] [--seed N] [--only I] [--dll FILE]
//
// Runs for S seconds (default 3), on kestum.dll beside the program or on
// FILE there (sse2\kestum.dll, avx512\kestum.dll: the test builds that
// take one fold).  The AVX-512 build is left out, with exit status 77 and
// the reason, where the processor or the system cannot run it.  Array I of
// a run depends only on the seed and on I, so a failure, which prints
// both, is replayed with --seed and --only.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bits.h"
#include "support/cpu.h"
#include "support/doubles.h"
#include "support/paths.h"
#include "library.h"

namespace {

using FindMaxRaw = RawDouble(__stdcall *)(int count, const double *values);

constexpr uint64_t kSign = 0x8000000000000000ull;

// Values that the routine's bit tricks could take for one another.
struct Pool {
    uint64_t high;  // a high half that many values of the array share

    uint64_t any(Rng &rng) const {
        const uint64_t r = rng.next(), sign = r & kSign;
        switch (rng.below(12)) {
        case 0: return sign | 0x7FF8000000000000ull | (r & 0x0007FFFFFFFFFFFFull);        // quiet NaN
        case 1: return sign | 0x7FF0000000000000ull | ((r & 0x0007FFFFFFFFFFFFull) | 1);  // signaling NaN
        case 2: return sign | 0x7FF0000000000000ull | ((r & 0xFFFFFFFFull) | 1);            // NaN, infinity's high half
        case 3: return sign;                                                               // +-0
        case 4: return sign | 0x7FF0000000000000ull;                                       // +-infinity
        case 5: {                                                                          // subnormal
            const uint64_t f[] = {1, 2, 0x000FFFFFFFFFFFFFull, (r & 0x000FFFFFFFFFFFFFull) | 1, (r >> 44) | 1};
            return sign | f[rng.below(5)];
        }
        case 6: return kFloorBits - 2 + rng.below(5);                                          // the floor and its neighbours
        case 7: return high << 32 | (rng.below(3) ? r >> 32 : rng.below(3) + (rng.below(2) ? 0 : 0xFFFFFFFDull));
        case 8: return (high + rng.below(3) - 1) << 32 | r >> 32;                          // the next high halves
        case 9: return to_bits(static_cast<double>(rng.below(10)) - (rng.below(4) ? 0 : 5));  // small integers
        case 10: return to_bits(static_cast<double>(static_cast<int64_t>(r)) * 0x1p-60);   // ordinary
        default: return r;                                                                 // any bits at all
        }
    }
};

// The key order of doubles as unsigned integers, ignoring NaNs: a step up
// in the key is a step up in value.
uint64_t key_of(uint64_t x) { return x & kSign ? ~x : x | kSign; }
uint64_t from_key(uint64_t k) { return k & kSign ? k & ~kSign : ~k; }

// Ordinary values: normal doubles of a smaller magnitude than the
// floor's, the kind that the short ways and the passes compare as
// doubles.  Their high halves, without the sign, are those from kLowest
// to below kAbove.
constexpr uint32_t kLowest = 0x00100000, kAbove = static_cast<uint32_t>((kFloorBits & ~kSign) >> 32);
bool is_ordinary(uint64_t x) {
    const uint32_t high = static_cast<uint32_t>(x >> 32) & 0x7FFFFFFF;
    return high >= kLowest && high < kAbove;
}
// An ordinary value whose high half is any such, or, with a band, within a
// few of the band's, so that the low halves decide among them.
uint64_t ordinary(Rng &rng, uint32_t band) {
    uint32_t high = band ? band + rng.below(3) : kLowest + rng.below(kAbove - kLowest);
    if (high >= kAbove) high = kAbove - 1;
    return (rng.next() & kSign) | static_cast<uint64_t>(high) << 32 | (rng.next() & 0xFFFFFFFFull);
}

const char *const kShapes[] = {"pool",     "equal runs", "rising runs",  "falling runs", "one maximum",
                               "NaN runs", "zero or below", "ordinary", "mixed"};
constexpr int kOrdinaryShape = 7;
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];

void fill(Rng &rng, const Pool &pool, int shape, std::vector<uint64_t> &v, size_t from, size_t to, uint64_t salt) {
    switch (shape) {
    case 0:
        for (size_t i = from; i < to; ++i) v[i] = pool.any(rng);
        break;
    case 1:
        for (size_t i = from; i < to;) {
            const uint64_t x = pool.any(rng);
            for (size_t n = 1 + rng.below(rng.below(2) ? 8 : 200); n-- && i < to;) v[i++] = x;
        }
        break;
    case 2:
    case 3:
        for (size_t i = from; i < to;) {
            uint64_t k = key_of(pool.any(rng));
            const uint64_t step = rng.below(3) ? rng.below(3) : rng.next() >> (20 + rng.below(40));
            for (size_t n = 1 + rng.below(400); n-- && i < to; ++i) {
                v[i] = from_key(k);
                k = shape == 2 ? k + step : k - step;
            }
        }
        break;
    case 4: {  // the maximum at every position in turn, over lower values
        const uint64_t top = pool.any(rng);
        for (size_t i = from; i < to; ++i) {
            const uint64_t x = pool.any(rng);
            v[i] = key_of(x) < key_of(top) ? x : from_key(key_of(top) - 1 - rng.below(3));
        }
        if (to > from) {
            const size_t at = from + salt % (to - from);
            v[at] = top;
            if (rng.below(2) && at + 1 < to) v[at + 1 + rng.below(static_cast<uint32_t>(to - at - 1))] = rng.below(2) ? top : top ^ kSign;
        }
        break;
    }
    case 5:
        for (size_t i = from; i < to;) {
            const uint64_t nan = (rng.next() & kSign) | 0x7FF0000000000000ull | (rng.below(2) ? 0x0008000000000000ull : 0) | ((rng.next() & 0xFFFF) | 1);
            for (size_t n = 1 + rng.below(100); n-- && i < to;) v[i++] = nan;
            for (size_t n = rng.below(4); n-- && i < to;) v[i++] = pool.any(rng);
        }
        break;
    case 6:  // negative values, NaNs and -0, a +0 now and then: the maximum is often a zero or a subnormal
        for (size_t i = from; i < to; ++i) v[i] = rng.below(1000) ? pool.any(rng) | kSign : 0;
        break;
    case kOrdinaryShape: {  // ordinary values, as most arrays hold: in half of them in a band of high halves,
                            // and in half with one value of the pool that is not ordinary among them
        const uint32_t band = rng.below(2) ? static_cast<uint32_t>(ordinary(rng, 0) >> 32) & 0x7FFFFFFF : 0;
        for (size_t i = from; i < to; ++i) v[i] = ordinary(rng, band);
        if (to > from && rng.below(2)) {
            uint64_t x;
            do x = pool.any(rng);
            while (is_ordinary(x));
            v[from + rng.below(static_cast<uint32_t>(to - from))] = x;
        }
        break;
    }
    default:  // segments of the shapes above
        for (size_t i = from; i < to;) {
            const size_t n = 1 + rng.below(rng.below(2) ? 40 : 2000);
            const size_t end = i + n < to ? i + n : to;
            fill(rng, pool, static_cast<int>(rng.below(kShapeCount - 1)), v, i, end, rng.next());
            i = end;
        }
    }
}

// Every count up to kEveryCountTo comes in turn; longer ones, of up to
// several chunks of each fold or beyond every fold's streamed threshold, at
// times.
constexpr int kEveryCountTo = 3 * kestum::kLongestShort;
constexpr int kManyChunks = 40 * std::max({kestum::kChunkSse2, kestum::kChunkAvx2, kestum::kChunkAvx512});

// Array `index` of a run: its count grows through every value up to
// kEveryCountTo, with a long array every so often, beyond the caches at
// times.
struct Case {
    int count, shape, skew;
    std::vector<uint64_t> values;
};

Case make_case(uint64_t seed, uint64_t index) {
    Rng rng(seed ^ (index + 1) * 0x9E3779B97F4A7C15ull);
    Case c;
    if (index % 16 == 15)
        c.count = kEveryCountTo + static_cast<int>(rng.below(index % 64 == 63 ? kBeyondEveryPath : kManyChunks));
    else
        c.count = static_cast<int>(index % (kEveryCountTo + 1));
    c.shape = static_cast<int>(rng.below(kShapeCount));
    c.skew = static_cast<int>(rng.below(16));
    const Pool pool{rng.next() >> 32};
    c.values.resize(c.count);
    fill(rng, pool, c.shape, c.values, 0, c.values.size(), index / 7);
    return c;
}

// The floating-point settings that array `index` is searched under, in
// turn.  0x027F and 0x1F80 are Windows' defaults; 0x0240 unmasks every x87
// exception, MXCSR 0x0000 every SSE one, and 0x8040 sets FTZ and DAZ.
struct Settings {
    const char *what;
    uint16_t fcw;
    uint32_t mxcsr;
};
constexpr Settings kSettings[] = {{"the defaults", 0x027F, 0x1F80},
                                  {"every exception unmasked", 0x0240, 0x0000},
                                  {"DAZ and FTZ", 0x027F, 0x9FC0},
                                  {"every exception unmasked, DAZ and FTZ", 0x0240, 0x8040}};
constexpr uint16_t kDefaultFcw = 0x027F;
constexpr uint32_t kDefaultMxcsr = 0x1F80;

// One search, with its settings loaded and every flag clear just before
// the call, and the flags read right after it, before any other
// floating-point instruction; then the defaults again.
struct Outcome {
    RawDouble st0;
    uint16_t fsw;
    uint32_t mxcsr;
};
Outcome search(FindMaxRaw find_max, int count, const double *values, const Settings &s) {
    Outcome o;
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(s.fcw), "m"(s.mxcsr) : "memory");
    o.st0 = find_max(count, values);
#if defined(__i386__)
    asm volatile("fnstsw %0\n\tstmxcsr %1" : "=m"(o.fsw), "=m"(o.mxcsr), "+t"(o.st0));
#else
    asm volatile("fnstsw %0\n\tstmxcsr %1" : "=m"(o.fsw), "=m"(o.mxcsr), "+x"(o.st0));
#endif
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(kDefaultFcw), "m"(kDefaultMxcsr) : "memory");
    return o;
}

// What is being searched, for the report of a trap.
struct Current {
    const std::wstring *dll;
    uint64_t seed, index;
    const Case *c;
    const std::vector<uint64_t> *values;  // the case's values as searched: in their order, or with one moved
    const Settings *settings;
} current;

void print_array(const Case &c, const std::vector<uint64_t> &values, uint64_t expected, uint64_t got) {
    std::printf("count %d, shape %s, start address %d bytes past a multiple of 16\n", c.count, kShapes[c.shape], c.skew);
    std::printf("the array:\n");
    for (int i = 0; i < c.count; ++i) {
        const bool near_result = values[i] == expected || values[i] == got;
        if (c.count <= 512 || near_result || i < 8 || i >= c.count - 8)
            std::printf("  [%d] %s%s\n", i, hex(values[i]).c_str(), near_result ? "  <-" : "");
    }
}

void report_start(const char *what) {
    std::printf("%s: %ls, seed 0x%016" PRIX64 ", array %" PRIu64 ", under %s (replay: --dll %ls --seed 0x%016" PRIX64
                " --only %" PRIu64 ")\n",
                what, current.dll->c_str(), current.seed, current.index, current.settings->what, current.dll->c_str(),
                current.seed, current.index);
}

// A floating-point exception that traps inside the call ends the run.
LONG CALLBACK report_trap(EXCEPTION_POINTERS *e) {
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    if (code < STATUS_FLOAT_DENORMAL_OPERAND || code > STATUS_FLOAT_UNDERFLOW) {
        if (code != STATUS_FLOAT_MULTIPLE_TRAPS && code != STATUS_FLOAT_MULTIPLE_FAULTS) return EXCEPTION_CONTINUE_SEARCH;
    }
    report_start("TRAP");
    std::printf("exception 0x%08lX at %p\n", code, e->ExceptionRecord->ExceptionAddress);
    print_array(*current.c, *current.values, 0, 0);
    std::fflush(stdout);
    ExitProcess(1);
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 3;
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x2545F4914F6CDD1Dull;
    long long only = -1;
    std::wstring dll = L"kestum.dll";
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = i + 1 < argc ? argv[i] : "";  // the last, with no value, is none of them
        if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 0);
        else if (flag == "--only") only = std::atoll(argv[i + 1]);
        else if (flag == "--dll") dll = std::wstring(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: findmax_fuzz [--seconds S] [--seed N] [--only I] [--dll FILE]\n");
            return 2;
        }
    }
    if (dll.find(L"avx512") != std::wstring::npos && !can_run_avx512f()) {
        std::printf("findmax_fuzz: %ls skipped: this processor or system has no AVX-512F\n", dll.c_str());
        return 77;
    }
    Library lib(dll.c_str());
    auto find_max = lib.bind<FindMaxRaw>("FindMax@8");
    if (!find_max) {
        std::printf("%ls or FindMax@8 not found beside this program\n", dll.c_str());
        return 1;
    }
    // Room for the longest array, then a no-access page at most 16 bytes
    // past an array's end: a 16-byte load at the end faults nearly always,
    // an 8-byte one in half the cases.
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t longest = kEveryCountTo + kBeyondEveryPath;
    const size_t page = si.dwPageSize, room = (8 * longest + 32 + page - 1) / page * page;
    auto *base = static_cast<unsigned char *>(VirtualAlloc(nullptr, room + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old_protection;
    if (!base || !VirtualProtect(base + room, page, PAGE_NOACCESS, &old_protection)) {
        std::printf("no guarded buffer\n");
        return 1;
    }
    AddVectoredExceptionHandler(1, report_trap);
    unsigned char *const guard = base + room;
    const auto start = std::chrono::steady_clock::now();
    uint64_t arrays = 0, elements = 0;
    for (uint64_t index = only < 0 ? 0 : static_cast<uint64_t>(only);; ++index) {
        const Case c = make_case(seed, index);
        // the highest start address with the skew that leaves the array before the guard
        unsigned char *at = guard - 8 * c.values.size() - 16;
        at += (c.skew - reinterpret_cast<uintptr_t>(at) % 16 + 16) % 16;
        const Settings &settings = kSettings[index % std::size(kSettings)];
        // Whether FindMax gives the plain loop's result on values, the case's
        // own or rearranged, raising nothing; if not, says so and how.
        const auto matches = [&](const std::vector<uint64_t> &values, const char *arranged) {
            std::memcpy(at, values.data(), 8 * values.size());
            current = {&dll, seed, index, &c, &values, &settings};
            const Outcome o = search(find_max, c.count, reinterpret_cast<const double *>(at), settings);
            const double d = static_cast<double>(o.st0);
            const bool st0_is_double = static_cast<RawDouble>(d) == o.st0;
            const uint64_t expected = reference_max(values.data(), c.count), got = to_bits(d);
            if (st0_is_double && got == expected && (o.fsw & 0x3F) == 0 && (o.mxcsr & 0x3F) == 0) return true;
            report_start("MISMATCH");
            if (*arranged) std::printf("%s\n", arranged);
            if (!st0_is_double) std::printf("ST(0) does not hold a double\n");
            std::printf("plain loop %s, FindMax@8 %s; x87 flags 0x%02X, MXCSR flags 0x%02X after the call\n",
                        hex(expected).c_str(), hex(got).c_str(), o.fsw & 0x3F, o.mxcsr & 0x3F);
            print_array(c, values, expected, got);
            return false;
        };
        if (!matches(c.values, "")) return 1;
        // A short array of ordinary values, the kind that FindMax's ways
        // compare as doubles, is searched again with its largest element,
        // and the one that is not ordinary where there is one, at each place
        // in turn: a way that leaves out an element, or the window of one, at
        // some count shows where it leaves it out.
        if (c.shape == kOrdinaryShape && c.count <= kEveryCountTo) {
            const uint64_t largest = reference_max(c.values.data(), c.count);
            const auto first = c.values.begin(), last = c.values.end();
            const auto largest_at = std::find(first, last, largest), other_at = std::find_if_not(first, last, is_ordinary);
            // the one not ordinary, where it is not the largest already
            for (const auto from : {largest_at, other_at == largest_at ? last : other_at}) {
                for (int place = 0; from != last && place < c.count; ++place) {
                    std::vector<uint64_t> moved = c.values;
                    std::swap(moved[from - first], moved[place]);
                    char arranged[80];
                    std::snprintf(arranged, sizeof arranged, "with the element at [%d] moved to [%d]",
                                  static_cast<int>(from - first), place);
                    if (!matches(moved, arranged)) return 1;
                }
            }
        }
        ++arrays;
        elements += c.values.size();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (only >= 0 || elapsed >= seconds) {
            std::printf("findmax_fuzz: %ls, seed 0x%016" PRIX64 ", %" PRIu64 " arrays, %" PRIu64
                        " elements in %.1f s, under %zu settings in turn: every result matched the plain loop, "
                        "and no call raised a flag\n",
                        dll.c_str(), seed, arrays, elements, elapsed, std::size(kSettings));
            return 0;
        }
    }
}
