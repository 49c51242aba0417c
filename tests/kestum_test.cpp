// kestum.dll as a host sees it: through the loader and the calling
// convention, with the 80-bit value left in ST(0) on 32-bit x86 and XMM0
// on x64.  Every test runs on the shipped DLL, which chooses its fold for
// long arrays as the system reports the processor's features, and on the
// test builds that always take one fold (sse2/kestum.dll and
// avx512/kestum.dll, the latter skipped, and said so, where the processor
// or the system has no AVX-512F), so that every fold is tested wherever
// the processor has it.  The choice itself is tested on
// features/kestum.dll, which reads its features from a page that the test
// fills.  The counts that reach each path come from the library's own
// constants (fold_sizes.h).
#include <windows.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/abi_call.h"
#include "support/cpu.h"
#include "bits.h"
#include "support/doubles.h"
#include "support/paths.h"
#include "library.h"

namespace {

using FindMaxRaw = RawDouble(__stdcall *)(int count, const double *values);

constexpr uint64_t kPosNaN = 0x7FF8000000000000ull, kNegNaN = 0xFFF8000000000001ull;
constexpr uint64_t kPosZero = 0, kNegZero = 0x8000000000000000ull;
constexpr uint64_t kPosInf = 0x7FF0000000000000ull, kNegInf = 0xFFF0000000000000ull;
constexpr uint32_t kAllUnmaskedFcw = 0x0240, kAllUnmaskedMxcsr = 0x0000;

// -1 and values that lose to a zero which an x87 or SSE compare would
// flag: a negative subnormal, a signaling NaN and a negative quiet NaN.
constexpr uint64_t kBelowZero[] = {0xBFF0000000000000ull, 0x8000000000000001ull, 0x7FF0000000000001ull,
                                   0xFFF8000000000000ull};

// The DLLs under test: the shipped one, which chooses its fold as Windows
// says, and the test builds that always take one fold.
struct Build {
    const wchar_t *file;
    const char *name;
    bool needs_avx512;
};
// As --gtest_list_tests and failures name it.
void PrintTo(const Build &build, std::ostream *out) { *out << build.name; }
const Build kBuilds[] = {{L"kestum.dll", "Shipped", false},
                         {L"sse2\\kestum.dll", "Sse2Only", false},
                         {L"avx512\\kestum.dll", "Avx512", true}};

class Kestum : public ::testing::TestWithParam<Build> {
  protected:
    Library lib{GetParam().file};
    const void *find_max = lib.by_name("FindMax@8");
    const void *dll_main = lib.by_name("DllMain@12");
    FindMaxRaw find_max_raw = lib.bind<FindMaxRaw>("FindMax@8");

    void SetUp() override {
        if (GetParam().needs_avx512 && !can_run_avx512f()) GTEST_SKIP() << "this processor or system has no AVX-512F";
        ASSERT_NE(lib.module(), nullptr);
        ASSERT_NE(find_max, nullptr);
        ASSERT_NE(dll_main, nullptr);
    }

    // FindMax@8 through the harness: checks the ABI and that ST(0) holds a
    // double, and returns its bits.
    harness::Result call(int count, const void *values, uint32_t align = 0, uint32_t fcw = harness::kDefaultFcw,
                         uint32_t mxcsr = harness::kDefaultMxcsr, uint32_t x87_flags = 0) {
        auto r = harness::call(find_max, {harness::int_word(count), harness::word(values)}, align, fcw, mxcsr, x87_flags);
        harness::expect_clean(r, 8, 1);
        EXPECT_FALSE(r.wide_registers_in_use()) << "wide vector registers left in use, count " << count;
        if (harness::kX87Result) {
            EXPECT_TRUE(r.st0_is_double());
        }
        return r;
    }
    uint64_t max_of(int count, const void *values, uint32_t align = 0) {
        return call(count, values, align).double_bits();
    }

    // Direct, for the long runs: compares with the plain loop.
    void expect_as_reference(const void *values, int count) {
        RawDouble st0 = find_max_raw(count, static_cast<const double *>(values));
        double d = static_cast<double>(st0);
        ASSERT_EQ(static_cast<RawDouble>(d), st0) << "ST(0) is not a double, count " << count;
        ASSERT_EQ(hex(to_bits(d)), hex(reference_max(values, count))) << "count " << count;
    }
};

// The export table of each architecture: on 32-bit x86 the stdcall names
// alone; on x64, which has no decoration, the plain names that an x64
// compiler imports, and the 32-bit names beside them as aliases.
struct Export {
    unsigned ordinal;
    const char *name;
    bool is_find_max;
};
#if defined(__i386__)
constexpr Export kExports[] = {{1, "DllMain@12", false}, {2, "FindMax@8", true}};
constexpr const char *kNotExported[] = {"FindMax", "DllMain", "_FindMax@8", "_DllMain@12"};
#else
constexpr Export kExports[] = {
    {1, "DllMain", false}, {2, "FindMax", true}, {3, "DllMain@12", false}, {4, "FindMax@8", true}};
constexpr const char *kNotExported[] = {"_FindMax", "_DllMain", "_FindMax@8", "_DllMain@12"};
#endif

TEST_P(Kestum, ExportsResolveByNameAndOrdinalAlike) {
    for (const Export &e : kExports) {
        EXPECT_EQ(lib.by_name(e.name), e.is_find_max ? find_max : dll_main) << e.name;
        EXPECT_EQ(lib.by_ordinal(e.ordinal), e.is_find_max ? find_max : dll_main) << e.ordinal;
    }
    EXPECT_EQ(lib.by_ordinal(std::size(kExports) + 1), nullptr);
    EXPECT_EQ(lib.by_ordinal(0), nullptr);
    for (const char *name : kNotExported) EXPECT_EQ(lib.by_name(name), nullptr) << name;
    for (const char *name : {"findmax@8", "FindMax@4", "DllMainCRTStartup", "_DllMainCRTStartup@12"}) {
        EXPECT_EQ(lib.by_name(name), nullptr) << name;
    }
}

TEST_P(Kestum, DllMainAcceptsEveryCall) {
    for (uint32_t align : harness::kAlignments) {
        for (uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
            auto r = harness::call(dll_main, {0x12345678u, harness::int_word(static_cast<int32_t>(reason)), 0xFFFFFFFFu}, align);
            harness::expect_clean(r, 12, 0);
            EXPECT_EQ(r.int_result(), 1u) << "reason " << reason;
        }
    }
}

TEST_P(Kestum, AbiAtEveryStackAlignment) {
    const std::vector<int> counts = every_path();
    std::vector<double> values(*std::max_element(counts.begin(), counts.end()));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>((i * 37) % 101);
    for (uint32_t align : harness::kAlignments) {
        for (int count : counts) {
            auto r = call(count, values.data(), align);
            EXPECT_EQ(hex(r.double_bits()), hex(reference_max(values.data(), count)))
                << "alignment " << align << ", count " << count;
        }
    }
}

struct EdgeCase {
    const char *what;
    int count;
    std::vector<uint64_t> values;  // empty: values is null
    uint64_t expected;
};

TEST_P(Kestum, EdgeCases) {
    const EdgeCase cases[] = {
        {"3, 7, 5", 3, {to_bits(3), to_bits(7), to_bits(5)}, to_bits(7)},
        {"count 0, null", 0, {}, kFloorBits},
        {"count -1, null", -1, {}, kFloorBits},
        {"count INT_MIN, null", INT_MIN, {}, kFloorBits},
        {"all below the floor", 2, {to_bits(-1e200), to_bits(-1e150)}, kFloorBits},
        {"only the floor", 1, {kFloorBits}, kFloorBits},
        {"just above the floor", 2, {kFloorBits, kFloorBits - 1}, kFloorBits - 1},
        {"just below the floor", 1, {kFloorBits + 1}, kFloorBits},
        {"-inf", 1, {kNegInf}, kFloorBits},
        {"NaN then 2", 2, {kPosNaN, to_bits(2)}, to_bits(2)},
        {"2 then NaN", 2, {to_bits(2), kNegNaN}, to_bits(2)},
        {"NaNs alone", 3, {kPosNaN, kNegNaN, 0x7FF80000DEADBEEFull}, kFloorBits},
        {"-0 then +0", 2, {kNegZero, kPosZero}, kNegZero},
        {"+0 then -0", 2, {kPosZero, kNegZero}, kPosZero},
        {"-1, -0, NaN, +0", 4, {to_bits(-1), kNegZero, kPosNaN, kPosZero}, kNegZero},
        {"+inf in the middle", 3, {to_bits(1), kPosInf, to_bits(3)}, kPosInf},
        {"count 2 of 3", 2, {to_bits(1), to_bits(2), to_bits(99)}, to_bits(2)},
        {"a subnormal", 2, {kNegZero + 1, 1}, 1},
        {"the smallest normal", 1, {0x0010000000000000ull}, 0x0010000000000000ull},
        {"the largest with the smallest exponent", 1, {0x001FFFFFFFFFFFFFull}, 0x001FFFFFFFFFFFFFull},
        {"minus the smallest normal", 1, {0x8010000000000000ull}, 0x8010000000000000ull},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(max_of(c.count, c.values.empty() ? nullptr : c.values.data())), hex(c.expected)) << c.what;
    }
}

// Arrays of one value repeated, at every count of the short ways and past
// them, for values in the floor's exponent band, where the exponent alone
// cannot tell whether a value is above the floor: just below it (8 of
// 0xD4B249AD2594C37F must give the floor), the floor itself, just above it,
// and the band's ends and its positive twin.
TEST_P(Kestum, ArraysOfOneValueInTheFloorsBand) {
    const struct {
        uint64_t value, expected;
    } cases[] = {
        {kFloorBits + 2, kFloorBits},         {kFloorBits + 1, kFloorBits},         {kFloorBits, kFloorBits},
        {kFloorBits - 1, kFloorBits - 1},     {0xD4BFFFFFFFFFFFFFull, kFloorBits}, {0xD4B0000000000000ull, 0xD4B0000000000000ull},
        {0x54B249AD2594C37Full, 0x54B249AD2594C37Full}, {0x54BFFFFFFFFFFFFFull, 0x54BFFFFFFFFFFFFFull},
    };
    for (const auto &c : cases) {
        for (int count = 1; count <= 2 * kestum::kLongestShort + 8; ++count) {
            std::vector<uint64_t> v(count, c.value);
            ASSERT_EQ(hex(max_of(count, v.data())), hex(c.expected)) << count << " of " << hex(c.value);
        }
    }
}

// The first address in buffer that is a multiple of 16.
unsigned char *first_multiple_of_16(std::vector<unsigned char> &buffer) {
    return buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
}

// An array that ends at a no-access page, or starts right after one: any
// read outside elements 0 to count-1 faults.
class GuardedPages {
  public:
    explicit GuardedPages(size_t pages = 2) : pages_(pages) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        base_ = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, (pages + 2) * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
        VirtualProtect(base_ + (pages + 1) * page_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedPages() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;

    unsigned char *first() const { return base_ + page_; }                  // right after a no-access page
    unsigned char *end() const { return base_ + (pages_ + 1) * page_; }     // right before a no-access page
    size_t usable() const { return pages_ * page_; }
    size_t page() const { return page_; }

  private:
    size_t pages_, page_;
    unsigned char *base_;
};

TEST_P(Kestum, ReadsNothingOutsideTheCountedElements) {
    GuardedPages pages;
    Rng rng(0x6B657374756D0001ull);
    std::vector<uint64_t> v = adversarial_array(rng, 400);
    for (int count = 0; count <= 400; ++count) {
        unsigned char *at_end = pages.end() - 8 * count;
        std::memcpy(at_end, v.data(), 8 * count);
        expect_as_reference(at_end, count);
        std::memcpy(pages.first(), v.data(), 8 * count);
        expect_as_reference(pages.first(), count);
    }
    // No read at all for a count of 0 or below, whatever the address.
    for (int count : {0, -1, -400, INT_MIN}) {
        EXPECT_EQ(max_of(count, pages.end()), kFloorBits);
        EXPECT_EQ(max_of(count, nullptr), kFloorBits);
    }
}

// Arrays beyond the caches, read in several parts at once: still no read
// outside, at either end, at every count from just below each fold's
// streamed threshold over a span longer than the pattern of its parts and
// chunks repeats, whatever the shape makes the chunks do.  The values are
// ordinary, so that the largest of every first and every last count
// elements can be worked out once, as doubles.
TEST_P(Kestum, ReadsNothingOutsideLargeArrays) {
    using namespace kestum;
    const struct {
        int from, to;
    } spans[] = {{static_cast<int>(kStreamedAvx2) - 8, static_cast<int>(kStreamedAvx2) + kPartsAvx2 * kPartChunkAvx2 + 3 * kStepAvx2},
                 {static_cast<int>(kStreamedSse2) - 8, static_cast<int>(kStreamedSse2) + kPartsSse2 * kPartChunkSse2 + 3 * kStepSse2},
                 {static_cast<int>(kStreamedAvx512) - 8, static_cast<int>(kStreamedAvx512) + kPartsAvx512 * kPartChunkAvx512 + 24}};
    const int kTo = std::max({spans[0].to, spans[1].to, spans[2].to});
    GuardedPages pages(8 * kTo / 4096 + 1);
    const int n = static_cast<int>(pages.usable() / 8);
    Rng rng(0x6B657374756D0006ull);
    std::vector<double> uniform(n), equal(n, 1.5), rising(n);
    for (double &x : uniform) x = 0.5 + static_cast<double>(rng.next() >> 11) * 0x1p-53;
    for (int i = 0; i < n; ++i) rising[i] = i + 1;
    for (const auto *v : {&uniform, &equal, &rising}) {
        // first[c] and last[c]: the largest of the first and of the last c.
        std::vector<double> first(n + 1, -1e100), last(n + 1, -1e100);
        for (int c = 1; c <= n; ++c) first[c] = std::max(first[c - 1], (*v)[c - 1]);
        for (int c = 1; c <= n; ++c) last[c] = std::max(last[c - 1], (*v)[n - c]);
        std::memcpy(pages.first(), v->data(), 8 * n);
        const double *at_start = reinterpret_cast<const double *>(pages.first());
        auto max_of_raw = [&](int count, const double *values) {
            return hex(to_bits(static_cast<double>(find_max_raw(count, values))));
        };
        for (const auto &span : spans) {
            for (int count = span.from; count < span.to; ++count) {
                ASSERT_EQ(max_of_raw(count, at_start), hex(to_bits(first[count]))) << "first " << count;
                ASSERT_EQ(max_of_raw(count, at_start + n - count), hex(to_bits(last[count]))) << "last " << count;
            }
        }
    }
}

TEST_P(Kestum, MatchesThePlainLoopOnAdversarialArrays) {
    constexpr uint64_t seed = 0x6B657374756D0002ull;
    SCOPED_TRACE(testing::Message() << "seed " << hex(seed));
    Rng rng(seed);
    std::vector<unsigned char> buffer(8 * 20000 + 32);
    unsigned char *aligned16 = first_multiple_of_16(buffer);
    std::vector<int> counts;
    for (int n = 0; n <= 300; ++n) counts.push_back(n);
    for (int i = 0; i < 60; ++i) counts.push_back(300 + static_cast<int>(rng.below(19700)));
    for (int count : counts) {
        std::vector<uint64_t> v = adversarial_array(rng, count);
        for (size_t offset : {0, 4, 8, 12}) {  // 16-, 4-, 8- and 4-byte aligned
            std::memcpy(aligned16 + offset, v.data(), 8 * v.size());
            expect_as_reference(aligned16 + offset, count);
        }
    }
}

TEST_P(Kestum, ConcurrentCallersEachGetTheirOwnResult) {
    auto fn = find_max_raw;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([fn, t, &mismatches] {
            Rng rng(0x6B657374756D0100ull + t);
            for (int i = 0; i < 300; ++i) {
                std::vector<uint64_t> v = adversarial_array(rng, rng.below(3000));
                int n = static_cast<int>(v.size());
                RawDouble st0 = fn(n, reinterpret_cast<const double *>(v.data()));
                mismatches[t] += to_bits(static_cast<double>(st0)) != reference_max(v.data(), n);
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}


// The answers must not depend on where the deciding element sits: in which
// lane, step or path, or in which half of its bits it differs.
TEST_P(Kestum, WinnerAndTiesInEveryPosition) {
    const uint64_t kMinusOne = to_bits(-1), kFive = to_bits(5);
    for (int count = 1; count <= 100; ++count) {
        for (uint64_t filler : {kMinusOne, kPosNaN}) {
            for (int i = 0; i < count; ++i) {
                std::vector<uint64_t> v(count, filler);
                v[i] = kFive;
                ASSERT_EQ(hex(max_of(count, v.data())), hex(kFive)) << "count " << count << ", at " << i;
                // A greater value in the same high half, just after the maximum.
                if (i + 1 < count) {
                    v[i + 1] = kFive + 1;
                    ASSERT_EQ(hex(max_of(count, v.data())), hex(kFive + 1)) << "count " << count << ", at " << i;
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            for (int j : {i + 1, i + 2, i + 15, i + 16, i + 31, i + 32, i + 33, count - 1}) {
                if (j <= i || j >= count) continue;
                for (uint64_t first : {kNegZero, kPosZero}) {
                    std::vector<uint64_t> v(count, kMinusOne);
                    v[i] = first;
                    v[j] = first ^ kNegZero;  // the other zero
                    ASSERT_EQ(hex(max_of(count, v.data())), hex(first))
                        << "count " << count << ", first zero at " << i << ", second at " << j;
                }
            }
        }
    }
}

// The steps that overlap others, the first (at some alignments) and the
// last, and the edges of each fold's chunks: a maximum there must be found
// above a smaller last element, wherever the array starts relative to a
// vector, and a zero as the last element must win over negative numbers.
TEST_P(Kestum, StepAndChunkEdgesOfEachFold) {
    using namespace kestum;
    const uint64_t kBelow = to_bits(-1e200);
    const int counts[] = {kFewestFolded,      kAvx2From,          kAvx2From + 1,      2 * kStepAvx2 + 3,
                          kFewAvx512,         kFewAvx512 + 1,     kAlignedFromAvx512, kAlignedFromAvx512 + 9,
                          kChunkSse2 - 1,     kChunkSse2 + kStepSse2 + 1,             kChunkAvx2 + 1,
                          kChunkAvx2 + kStepAvx2 + 5,             2 * kChunkAvx2 + 7, kChunkAvx512 + kStepAvx512 + 7,
                          2 * kChunkAvx512 + 15};
    const int kMost = *std::max_element(std::begin(counts), std::end(counts));
    constexpr int kWidest = std::max({kStepSse2, kStepAvx2, kStepAvx512});
    std::vector<unsigned char> buffer(8 * (kMost + 8) + 128);
    unsigned char *aligned = first_multiple_of_16(buffer);
    aligned += (64 - reinterpret_cast<uintptr_t>(aligned) % 64) % 64;
    auto near_edge = [](int i, int chunk) { return i % chunk < kWidest || chunk - i % chunk <= kWidest; };
    for (int count : counts) {
        // the places: the first and last two of the widest steps, and such a
        // step either side of every chunk edge of each fold
        std::vector<int> places;
        for (int i = 0; i < count; ++i) {
            const bool near_an_edge = i < 2 * kWidest || i >= count - 2 * kWidest || near_edge(i, kChunkSse2) ||
                                      near_edge(i, kChunkAvx2) || near_edge(i, kChunkAvx512);
            if (near_an_edge && i < count - 1) places.push_back(i);
        }
        // 4 and 12: doubles that are not 8-byte aligned; 8 to 56: each place
        // of a multiple of 8 in 64 bytes
        for (size_t offset : {0, 4, 8, 12, 16, 24, 40, 56}) {
            std::vector<uint64_t> v(count, kBelow);
            v[count - 1] = to_bits(5);
            for (int i : places) {
                v[i] = to_bits(7);
                std::memcpy(aligned + offset, v.data(), 8 * count);
                ASSERT_EQ(hex(max_of(count, aligned + offset)), hex(to_bits(7)))
                    << "count " << count << ", offset " << offset << ", 7 at " << i;
                v[i] = kBelow;
            }
            for (uint64_t zero : {kPosZero, kNegZero}) {
                std::vector<uint64_t> w(count, to_bits(-1));
                w[count - 1] = zero;
                std::memcpy(aligned + offset, w.data(), 8 * count);
                ASSERT_EQ(hex(max_of(count, aligned + offset)), hex(zero)) << "count " << count << ", offset " << offset;
            }
        }
    }
}

// Under any x87 control word and MXCSR, exceptions masked or not, FindMax
// raises nothing and chooses the same element: quiet and signaling NaNs,
// subnormals (DAZ would take them for zeros) and the result's own load
// included.  Flags the caller had set stay set.  The counts reach every
// path of each fold.
TEST_P(Kestum, FloatingPointSettingsChangeNothingAndRaiseNothing) {
    const struct {
        const char *what;
        uint32_t fcw, mxcsr, x87_flags = 0;
    } settings[] = {
        {"Windows' defaults", harness::kDefaultFcw, harness::kDefaultMxcsr},
        {"invalid unmasked", 0x027E, 0x1F00},
        {"denormal unmasked", 0x027D, 0x1E80},
        {"every exception unmasked", kAllUnmaskedFcw, kAllUnmaskedMxcsr},
        {"x87 round down, 24 bits", 0x047F, harness::kDefaultMxcsr},
        {"x87 round up, 64 bits", 0x0B7F, harness::kDefaultMxcsr},
        {"SSE DAZ and FTZ", harness::kDefaultFcw, harness::kDefaultMxcsr | 0x8040},
        {"SSE round toward zero, all unmasked", kAllUnmaskedFcw, 0x6000},
        {"every MXCSR flag already set", harness::kDefaultFcw, harness::kDefaultMxcsr | 0x3F},
        {"MXCSR flags set, invalid unmasked", harness::kDefaultFcw, 0x1F00 | 0x3E},
        {"every x87 flag already set", harness::kDefaultFcw, harness::kDefaultMxcsr, 0x3F},
        {"x87 flags set, invalid unmasked", 0x027E, harness::kDefaultMxcsr, 0x3E},
    };
    // Each value set draws its elements from a few kinds.
    const struct {
        const char *what;
        uint64_t (*draw)(Rng &);
    } value_sets[] = {
        {"quiet NaNs", [](Rng &r) {
             return r.below(2) ? 0x7FF8000000000000ull | (r.next() & 0x8007FFFFFFFFFFFFull) : adversarial_double(r);
         }},
        {"signaling NaNs", [](Rng &r) {
             return r.below(2) ? 0x7FF0000000000000ull | (r.next() & 0x8007FFFFFFFFFFFFull) | 1 : adversarial_double(r);
         }},
        {"subnormals and zeros", [](Rng &r) {  // and a few NaNs
             uint64_t x = r.next();
             return (x & 1ull << 63) | (r.below(3) ? x >> 40 & 0xF : 0x7FF8000000000000ull);
         }},
        {"only subnormals", [](Rng &r) { return (r.next() & 0x800FFFFFFFFFFFFFull) | 1; }},
        {"only signaling NaNs", [](Rng &r) { return 0x7FF0000000000000ull | (r.next() & 0x8007FFFFFFFFFFFFull) | 1; }},
        {"the floor's neighbours", [](Rng &r) { return kFloorBits - 1 + r.below(3); }},
        {"ordinary values, a NaN among some", [](Rng &r) {  // normal, below the floor in magnitude
             return r.below(40) ? (r.next() & 0x800FFFFFFFFFFFFFull) | static_cast<uint64_t>(1 + r.below(0x54A)) << 52 : 0x7FF0000000000001ull;
         }},
    };
    Rng rng(0x6B657374756D0003ull);
    for (const auto &set : value_sets) {
        std::vector<int> counts = every_path();
        counts.insert(counts.end(), {0, 4, 31, 32, 64, 65, 100, 300, 1000});
        for (int count : counts) {
            std::vector<uint64_t> v(count);
            for (auto &x : v) x = set.draw(rng);
            const uint64_t expected = reference_max(v.data(), count);
            for (const auto &s : settings) {
                SCOPED_TRACE(testing::Message() << set.what << ", " << s.what << ", count " << count);
                auto r = call(count, v.data(), 4 * (count % 4), s.fcw, s.mxcsr, s.x87_flags);
                ASSERT_EQ(r.fsw() & 0xBF, s.x87_flags) << "x87 exception flags";
                ASSERT_EQ(r.raw.mxcsr_after & 0x3Fu, s.mxcsr & 0x3Fu) << "MXCSR exception flags";
                ASSERT_EQ(hex(r.double_bits()), hex(expected));
            }
        }
    }
}

// Of two zeros, the first wins, wherever they fall in the folded path: in
// the first step, which overlaps the next at some alignments, in one chunk
// or in two, or in the last steps.  Before and around them, negative
// numbers, negative subnormals and signaling NaNs, which the search for
// the first zero must pass over without raising anything, even unmasked.
TEST_P(Kestum, FirstOfTwoZerosAcrossStepsAndChunks) {
    constexpr int kCount = 600;
    std::vector<unsigned char> buffer(8 * kCount + 16);
    unsigned char *aligned16 = first_multiple_of_16(buffer);
    for (size_t offset : {0, 4, 8}) {
        for (int i : {0, 6, 7, 8, 9, 135, 136, 137, 263, 264, 265, 290, 520, 521, 590, 598}) {
            for (int j : {i + 1, i + 8, i + 128, i + 256, kCount - 1}) {
                if (j >= kCount) continue;
                for (uint64_t first : {kNegZero, kPosZero}) {
                    std::vector<uint64_t> v(kCount);
                    for (int k = 0; k < kCount; ++k) v[k] = kBelowZero[k % 4];
                    v[i] = first;
                    v[j] = first ^ kNegZero;
                    std::memcpy(aligned16 + offset, v.data(), sizeof(uint64_t) * kCount);
                    for (uint32_t fcw : {harness::kDefaultFcw, kAllUnmaskedFcw}) {
                        SCOPED_TRACE(testing::Message() << "offset " << offset << ", first zero at " << i
                                                        << ", second at " << j << ", control word " << hex(fcw));
                        auto r = call(kCount, aligned16 + offset, 0, fcw,
                                      fcw == kAllUnmaskedFcw ? kAllUnmaskedMxcsr : harness::kDefaultMxcsr);
                        ASSERT_EQ(r.fsw() & 0xBF, 0) << "x87 exception flags";
                        ASSERT_EQ(r.raw.mxcsr_after & 0x3Fu, 0u) << "MXCSR exception flags";
                        ASSERT_EQ(hex(r.double_bits()), hex(first));
                    }
                }
            }
        }
    }
}

// Arrays beyond the caches are read in several parts at once.  The order
// of the elements must still decide: of two zeros the first wins, and the
// larger of two values wins before or after the other, wherever they fall,
// at the start, near every quarter and at the end, at either alignment of
// the start.
TEST_P(Kestum, LargeArraysKeepTheOrderOfTheirElements) {
    constexpr int kCount = static_cast<int>(kestum::kStreamedSse2) + 301;
    std::vector<int> places = {0, 1, 7, 8, 9, 10, 17, kCount - 300, kCount - 9, kCount - 8, kCount - 1};
    for (int quarter = 1; quarter < 4; ++quarter)
        for (int d : {-300, -130, -2, -1, 0, 1, 2, 130, 300}) places.push_back(quarter * (kCount / 4) + d);
    std::vector<uint64_t> buffer(kCount + 1);
    for (size_t offset : {0, 1}) {
        uint64_t *v = buffer.data() + offset;
        for (int k = 0; k < kCount; ++k) v[k] = kBelowZero[k % 4];
        for (int i : places) {
            for (int j : places) {
                if (j <= i) continue;
                SCOPED_TRACE(testing::Message() << "offset " << 8 * offset << ", at " << i << " and " << j);
                const uint64_t saved_i = v[i], saved_j = v[j];
                for (uint64_t first : {kNegZero, kPosZero}) {
                    v[i] = first, v[j] = first ^ kNegZero;
                    ASSERT_EQ(hex(max_of(kCount, v)), hex(first)) << "two zeros";
                }
                v[i] = to_bits(7), v[j] = to_bits(5);
                ASSERT_EQ(hex(max_of(kCount, v)), hex(to_bits(7))) << "7, then 5";
                v[i] = to_bits(5), v[j] = to_bits(7);
                ASSERT_EQ(hex(max_of(kCount, v)), hex(to_bits(7))) << "5, then 7";
                v[i] = saved_i, v[j] = saved_j;
            }
        }
        // A lone zero at every place of the first chunks and of those around
        // each quarter: the search for it must reach the last element of a
        // chunk.
        std::vector<int> lone;
        for (int i = 0; i < 1100; ++i) lone.push_back(i);
        for (int quarter = 1; quarter < 4; ++quarter)
            for (int i = quarter * (kCount / 4) - 300; i < quarter * (kCount / 4) + 600; ++i) lone.push_back(i);
        for (int i : lone) {
            const uint64_t saved = v[i], zero = i % 2 ? kNegZero : kPosZero;
            v[i] = zero;
            ASSERT_EQ(hex(max_of(kCount, v)), hex(zero)) << "offset " << 8 * offset << ", a lone zero at " << i;
            v[i] = saved;
        }
    }
}

// Arrays of ordinary numbers take paths of their own that compare them as
// doubles: the short ways, and the routines for ordinary arrays, which
// ask each block for its windows before comparing it.  One element of
// another kind, at any place, must keep every element from being compared
// as a double there, and the short ways from loading one as a double.
TEST_P(Kestum, OneUnordinaryElementAmongOrdinaryOnes) {
    using kestum::kOrdinaryToAvx2;
    using kestum::kOrdinaryToSse2;
    const uint64_t kinds[] = {0x7FF0000000000001ull, 0xFFF8000000000000ull, 0x0000000000000001ull, 0x800FFFFFFFFFFFFFull,
                              0x0000000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull, kFloorBits,
                              kFloorBits + 1, to_bits(1e300)};
    std::vector<int> counts;
    for (int count = 1; count <= 17; ++count) counts.push_back(count);
    counts.insert(counts.end(), {40, 41, kOrdinaryToSse2, kOrdinaryToAvx2});
    Rng rng(0x6B657374756D0004ull);
    for (int count : counts) {
        // Every place in each of the first and the last blocks of sixteen,
        // and one between.
        std::vector<int> places;
        for (int at = 0; at < count; ++at)
            if (at < 16 || at >= count - 16 || at == count / 2) places.push_back(at);
        for (uint64_t kind : kinds) {
            for (int at : places) {
                std::vector<uint64_t> v(count);
                for (auto &x : v) x = (rng.next() & 0x800FFFFFFFFFFFFFull) | 0x3FE0000000000000ull;  // in +-[0.5, 1)
                v[at] = kind;
                SCOPED_TRACE(testing::Message() << hex(kind) << " at " << at << " of " << count);
                auto r = call(count, v.data());
                ASSERT_EQ(r.fsw() & 0xBF, 0) << "x87 exception flags";
                ASSERT_EQ(r.raw.mxcsr_after & 0x3Fu, 0u) << "MXCSR exception flags";
                ASSERT_EQ(hex(r.double_bits()), hex(reference_max(v.data(), count)));
            }
        }
    }
}

// Values at the edges of the ranges, each at places of arrays long enough
// for every path: the floor and its neighbours, NaNs that look like
// infinity or like the floor in their high half, and the smallest normal
// numbers and largest subnormals, which a result is loaded differently
// for.  Around them, values below the floor, so that they decide.
TEST_P(Kestum, EdgeValuesDecideOnEveryPath) {
    const uint64_t kBelow = to_bits(-1e200);
    const uint64_t candidates[] = {kFloorBits - 1,
                                   kFloorBits,
                                   kFloorBits + 1,
                                   0x7FF0000000000001ull,
                                   0xFFF0000000000001ull,
                                   0x7FF00000FFFFFFFFull,
                                   kNegInf,
                                   kFloorBits & 0xFFFFFFFF00000000ull,
                                   0x0010000000000000ull,
                                   0x0010000000000001ull,
                                   0x801FFFFFFFFFFFFFull,
                                   0x000FFFFFFFFFFFFFull,
                                   0x800FFFFFFFFFFFFFull};
    std::vector<int> counts = every_path();
    counts.insert(counts.end(), {31, 40, 64, 100, 300});
    for (int count : counts) {
        for (uint64_t c : candidates) {
            for (int at : {0, count / 2, count - 1}) {
                std::vector<uint64_t> v(count, kBelow);
                v[at] = c;
                if (at + 1 < count) v[at + 1] = c - 1;  // a neighbour just after
                SCOPED_TRACE(testing::Message() << "candidate " << hex(c) << " at " << at << " of " << count);
                auto r = call(count, v.data());
                ASSERT_EQ(r.fsw() & 0xBF, 0) << "x87 exception flags";
                ASSERT_EQ(hex(r.double_bits()), hex(reference_max(v.data(), count)));
            }
        }
    }
}

// Long arrays in shapes that make the exact scan run often: rising values,
// plateaus at the maximum, and values that share their high half.
TEST_P(Kestum, LongRandomizedRunsMatchThePlainLoop) {
    constexpr uint64_t seed = 0x6B657374756D0005ull;
    SCOPED_TRACE(testing::Message() << "seed " << hex(seed));
    Rng rng(seed);
    std::vector<unsigned char> buffer(8 * 200000 + 16);
    for (int round = 0; round < 240; ++round) {
        const int count = static_cast<int>(rng.below(200000));
        std::vector<uint64_t> v;
        switch (round % 4) {
        case 0: v = adversarial_array(rng, count); break;
        case 1: {  // rising, with NaNs and zeros sprinkled in
            v.resize(count);
            double x = -1e300;
            for (auto &e : v) e = rng.below(50) ? to_bits(x += std::fabs(x) * 1e-3 + 1e-300) : adversarial_double(rng);
            break;
        }
        case 2: {  // a plateau: most elements equal, either zero or not
            uint64_t top = rng.below(2) ? kPosZero : to_bits(1.5);
            v.assign(count, top);
            for (auto &e : v)
                if (!rng.below(20)) e = rng.below(2) ? top ^ kNegZero : adversarial_double(rng);
            break;
        }
        default: {  // one high half, many low halves
            v.resize(count);
            uint64_t hi = rng.next() & 0xFFFFFFFF00000000ull;
            for (auto &e : v) e = hi | (rng.next() & 0xFFFFFFFF);
            break;
        }
        }
        size_t offset = 4 * rng.below(4);
        std::memcpy(buffer.data() + offset, v.data(), 8 * v.size());
        expect_as_reference(buffer.data() + offset, count);
    }
}

// Which fold read an array, told by the instruction that first read a
// guard page: an EVEX prefix (0x62) is AVX-512's, a VEX prefix (0xC4 or
// 0xC5) AVX2's, and any other instruction, or none at all, SSE2's.  The
// system reports the first read of a guard page, then lifts the guard and
// lets it through.
enum class Fold { kSse2, kAvx2, kAvx512 };
const char *name_of(Fold f) { return f == Fold::kAvx512 ? "AVX-512" : f == Fold::kAvx2 ? "AVX2" : "SSE2"; }

volatile LONG guard_page_reads = 0;
volatile Fold first_reader = Fold::kSse2;
Fold fold_of_instruction(const unsigned char *ip) {
    constexpr unsigned char kLegacyPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    while (std::find(std::begin(kLegacyPrefixes), std::end(kLegacyPrefixes), *ip) != std::end(kLegacyPrefixes) ||
           (sizeof(void *) == 8 && (*ip & 0xF0) == 0x40))  // and REX on x64
        ++ip;
    return *ip == 0x62 ? Fold::kAvx512 : *ip == 0xC4 || *ip == 0xC5 ? Fold::kAvx2 : Fold::kSse2;
}
LONG CALLBACK note_guard_page_reads(EXCEPTION_POINTERS *e) {
    if (e->ExceptionRecord->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    if (InterlockedIncrement(&guard_page_reads) == 1)
        first_reader = fold_of_instruction(static_cast<const unsigned char *>(e->ExceptionRecord->ExceptionAddress));
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Calls find_max on arrays of ones and then +infinity, which no fold
// compares as ordinary, at counts that take the folded and the streamed
// ways of every fold, the elements after the first kStepSse2 on a guard
// page, and says which fold read each: each fold reads the whole array,
// and the guard page first with its own loads.  Every count must find the
// same fold.
std::vector<Fold> folds_that_read(const void *find_max) {
    using namespace kestum;
    const int counts[] = {kLongestShort + 1, 4 * kChunkAvx512, static_cast<int>(kStreamedAvx512),
                          static_cast<int>(kStreamedAvx2), static_cast<int>(kStreamedSse2)};
    const int most = *std::max_element(std::begin(counts), std::end(counts));
    GuardedPages pages(2 + 8 * most / 4096);
    const size_t page = pages.page();
    unsigned char *const second_page = pages.first() + page;
    double *const values = reinterpret_cast<double *>(second_page) - kStepSse2;
    std::fill(values, values + most, 1.0);
    PVOID handler = AddVectoredExceptionHandler(1, note_guard_page_reads);
    std::vector<Fold> seen;
    for (int count : counts) {
        values[count - 1] = __builtin_inf();
        DWORD old;
        VirtualProtect(second_page, page, PAGE_READWRITE | PAGE_GUARD, &old);
        guard_page_reads = 0;
        first_reader = Fold::kSse2;
        auto r = harness::call(find_max, {harness::int_word(count), harness::word(values)}, 0);
        EXPECT_EQ(hex(r.double_bits()), hex(kPosInf)) << "count " << count;
        seen.push_back(static_cast<Fold>(first_reader));
        VirtualProtect(second_page, page, PAGE_READWRITE, &old);
        values[count - 1] = 1.0;
    }
    RemoveVectoredExceptionHandler(handler);
    return seen;
}

// The shipped DLL folds long arrays by AVX-512 exactly where the system
// says that the processor has AVX-512F and that it saves the opmask and
// ZMM states, and otherwise by AVX2 exactly where it says so of AVX2 and
// the YMM state: under Wine, which says nothing of AVX-512, never by
// AVX-512.  Each test build takes its one fold.
TEST_P(Kestum, EachBuildFoldsByTheInstructionSetItMay) {
    Fold expected = Fold::kSse2;
    if (std::wcscmp(GetParam().file, L"avx512\\kestum.dll") == 0) {
        expected = Fold::kAvx512;
    } else if (KESTUM_WIDE_FOLDS_SHIPPED && std::wcscmp(GetParam().file, L"kestum.dll") == 0) {
        const DWORD64 states = GetEnabledXStateFeatures();
        if (IsProcessorFeaturePresent(PF_AVX512F_INSTRUCTIONS_AVAILABLE) && (states & XSTATE_MASK_AVX512) == XSTATE_MASK_AVX512 &&
            (states & XSTATE_MASK_AVX) != 0)
            expected = Fold::kAvx512;
        else if (IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) && (states & XSTATE_MASK_AVX) != 0)
            expected = Fold::kAvx2;
    }
    for (Fold seen : folds_that_read(find_max)) EXPECT_STREQ(name_of(seen), name_of(expected));
}

// +infinity, above which nothing is, ends the read of a long array at the
// look after its chunk, and the largest finite value does not.  With
// +infinity first, an array of hundreds of pages, every page after the
// first a guard page that counts its first read, has only a few of them
// read: the first chunk of the head, or of each part of a streamed fold.
// The array starts a page, and a double later, which gives the AVX-512
// fold a head of its own.  With the largest finite value first and
// +infinity far after it, the result is +infinity.
TEST_P(Kestum, OnlyPlusInfinityEndsTheRead) {
    using namespace kestum;
    constexpr long kFewPages = 4 + 2 * std::max({kPartsSse2, kPartsAvx2, kPartsAvx512});
    const long streamed = std::max({kStreamedSse2, kStreamedAvx2, kStreamedAvx512});
    const int counts[] = {static_cast<int>(std::min({kStreamedSse2, kStreamedAvx2, kStreamedAvx512}) - 1), static_cast<int>(streamed)};
    GuardedPages pages(2 + 8 * streamed / 4096);
    const size_t page = pages.page(), guarded = pages.usable() / page - 1;
    PVOID handler = AddVectoredExceptionHandler(1, note_guard_page_reads);
    for (int count : counts) {
        for (int skew : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "count " << count << ", " << skew << " doubles past a page");
            double *const values = reinterpret_cast<double *>(pages.first()) + skew;
            std::fill(values, values + count, 1.0);
            values[0] = __builtin_inf();
            DWORD old;
            VirtualProtect(pages.first() + page, guarded * page, PAGE_READWRITE | PAGE_GUARD, &old);
            guard_page_reads = 0;
            auto r = call(count, values);
            const long read = guard_page_reads;
            VirtualProtect(pages.first() + page, guarded * page, PAGE_READWRITE, &old);
            EXPECT_EQ(hex(r.double_bits()), hex(kPosInf));
            EXPECT_LE(read, kFewPages) << "guard pages read, of " << guarded;
            for (int at : {count / 2, count - 1}) {
                std::fill(values, values + count, 1.0);
                values[0] = __DBL_MAX__;
                values[at] = __builtin_inf();
                EXPECT_EQ(hex(call(count, values).double_bits()), hex(kPosInf)) << "+infinity at " << at;
            }
        }
    }
    RemoveVectoredExceptionHandler(handler);
}

INSTANTIATE_TEST_SUITE_P(Folds, Kestum, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<Build> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The choice itself, made by a test build that reads the page of the
// system's features at KESTUM_TEST_SHARED_DATA instead of
// KUSER_SHARED_DATA's 0x7FFE0000: a page mapped here, filled with the
// feature bytes (ProcessorFeatures, at 0x274, indexed by PF_* numbers) and
// the mask of saved states (XState.EnabledFeatures, at 0x3D8) of each row,
// every other feature byte 0 and then 1.  A row whose fold this processor
// cannot run is left out, and said so.
TEST(KestumChoice, FollowsTheFeaturesAndStatesThatTheSystemReports) {
    const struct {
        const char *what;
        unsigned char avx, avx2, avx512f;  // PF 39, 40 and 41
        uint64_t states;
        Fold expected;
    } rows[] = {
        {"nothing", 0, 0, 0, 0x0, Fold::kSse2},
        {"AVX without AVX2", 1, 0, 0, 0x7, Fold::kSse2},
        {"AVX2, only the SSE state saved", 1, 1, 0, 0x3, Fold::kSse2},
        {"AVX2, only the AVX state saved", 1, 1, 0, 0x5, Fold::kSse2},
        {"AVX2", 1, 1, 0, 0x7, Fold::kAvx2},
        {"AVX2, AVX2 alone among the features", 0, 1, 0, 0x7, Fold::kAvx2},
        {"AVX2, the AVX-512 states saved too", 1, 1, 0, 0xE7, Fold::kAvx2},
        {"AVX-512F, its states not saved", 1, 1, 1, 0x7, Fold::kAvx2},
        {"AVX-512F, ZMM16-ZMM31 not saved", 1, 1, 1, 0x67, Fold::kAvx2},
        {"AVX-512F, the upper ZMM halves not saved", 1, 1, 1, 0xA7, Fold::kAvx2},
        {"AVX-512F, the opmasks not saved", 1, 1, 1, 0xC7, Fold::kAvx2},
        {"AVX-512F", 1, 1, 1, 0xE7, Fold::kAvx512},
        {"AVX-512F, states above 32 bits saved too", 1, 1, 1, 0x60000000000E7, Fold::kAvx512},
        {"AVX-512F, the SSE state not saved", 1, 1, 1, 0xE5, Fold::kSse2},
    };
    auto *page = static_cast<unsigned char *>(VirtualAlloc(reinterpret_cast<void *>(KESTUM_TEST_SHARED_DATA), 4096,
                                                           MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(page, reinterpret_cast<unsigned char *>(KESTUM_TEST_SHARED_DATA)) << "the test build's page is taken";
    Library lib(L"features\\kestum.dll");
    const void *find_max = lib.by_name("FindMax@8");
    ASSERT_NE(find_max, nullptr);
    std::vector<std::string> left_out;
    for (const auto &row : rows) {
        if ((row.expected == Fold::kAvx512 && !can_run_avx512f()) || (row.expected == Fold::kAvx2 && !can_run_avx2())) {
            left_out.push_back(row.what);
            continue;
        }
        for (unsigned char others : {0, 1}) {
            unsigned char *const features = page + 0x274;
            std::fill(features, features + 64, others);
            features[PF_AVX_INSTRUCTIONS_AVAILABLE] = row.avx;
            features[PF_AVX2_INSTRUCTIONS_AVAILABLE] = row.avx2;
            features[PF_AVX512F_INSTRUCTIONS_AVAILABLE] = row.avx512f;
            std::memcpy(page + 0x3D8, &row.states, sizeof row.states);
            for (Fold seen : folds_that_read(find_max))
                EXPECT_STREQ(name_of(seen), name_of(row.expected)) << row.what << ", every other feature byte " << int(others);
        }
    }
    VirtualFree(page, 0, MEM_RELEASE);
    if (!left_out.empty()) {
        std::string rows_left;
        for (const std::string &r : left_out) rows_left += "\n  " + r;
        GTEST_SKIP() << "this processor cannot run the fold of these rows:" << rows_left;
    }
}

}  // namespace
