// brovel.dll as a host sees it: through the loader and the calling
// convention, with the 80-bit value left in ST(0) on 32-bit x86 and the
// double in XMM0 on x64.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/abi_call.h"
#include "bits.h"
#include "library.h"

#include <tlhelp32.h>

namespace {

using Myfproc = void(__cdecl *)(double *out, const double *in);
using Myffunc = RawDouble(__cdecl *)(const double *x);

class Brovel : public ::testing::Test {
  protected:
    Library lib{L"brovel.dll"};
    const void *myfproc = lib.by_name("myfproc_");
    const void *myffunc = lib.by_name("myffunc_");

    void SetUp() override {
        ASSERT_NE(lib.module(), nullptr);
        ASSERT_NE(myfproc, nullptr);
        ASSERT_NE(myffunc, nullptr);
    }

    // myfproc_ through the harness; returns the bits stored at out.
    uint64_t scale(uint64_t in, uint32_t fcw = harness::kDefaultFcw, uint32_t align = 0) {
        double x = from_bits(in), out = 0;
        auto r = harness::call(myfproc, {harness::word(&out), harness::word(&x)}, align, fcw);
        harness::expect_clean(r, 0, 0);
        return to_bits(out);
    }

    // myffunc_ through the harness; checks that ST(0) holds a double.
    uint64_t rational(uint64_t in, uint32_t fcw = harness::kDefaultFcw, uint32_t align = 0) {
        double x = from_bits(in);
        auto r = harness::call(myffunc, {harness::word(&x)}, align, fcw);
        harness::expect_clean(r, 0, 1);
        if (harness::kX87Result) {
            EXPECT_TRUE(r.st0_is_double()) << "ST(0) not rounded to double for input " << hex(in);
        }
        EXPECT_EQ(to_bits(x), in) << "the argument was written";
        return r.double_bits();
    }
};

TEST_F(Brovel, ExportsResolveByNameAndOrdinalAlike) {
    EXPECT_EQ(lib.by_ordinal(1), myfproc);
    EXPECT_EQ(lib.by_ordinal(2), myffunc);
    EXPECT_EQ(lib.by_ordinal(3), nullptr);
    for (const char *name : {"myfproc", "myffunc", "_myfproc_", "_myffunc_", "myfproc_@8", "myffunc_@4",
                             "_myfproc_@8", "_myffunc_@4", "MYFPROC_", "DllMain", "DllMain@12",
                             "_DllMain@12"}) {
        EXPECT_EQ(lib.by_name(name), nullptr) << name;
    }
}

struct EdgeCase {
    const char *what;
    bool is_myffunc;
    uint64_t in;
    uint64_t expected;  // kAnyNaN: any NaN
};

constexpr uint64_t kAnyNaN = ~0ull;

// Round to nearest, 53-bit precision, everything masked: Windows' defaults.
constexpr EdgeCase kEdgeCases[] = {
    {"myfproc_ 1.5 -> 150", false, 0x3FF8000000000000, 0x4062C00000000000},
    {"myfproc_ -0 -> -0", false, 0x8000000000000000, 0x8000000000000000},
    {"myfproc_ 1e307 -> +inf", false, 0x7FAC7B1F3CAC7433, 0x7FF0000000000000},
    {"myfproc_ -1e307 -> -inf", false, 0xFFAC7B1F3CAC7433, 0xFFF0000000000000},
    {"myfproc_ +inf -> +inf", false, 0x7FF0000000000000, 0x7FF0000000000000},
    {"myfproc_ NaN -> NaN", false, 0x7FF8000000000001, kAnyNaN},
    {"myffunc_ 0 -> 0", true, 0x0000000000000000, 0x0000000000000000},
    {"myffunc_ -0 -> -0", true, 0x8000000000000000, 0x8000000000000000},
    {"myffunc_ 1 -> nearest to 1/2.2", true, 0x3FF0000000000000, 0x3FDD1745D1745D17},
    {"myffunc_ 1e200 -> nearest to 1e-200", true, 0x6974E718D7D7625A, 0x16687E92154EF7AC},
    {"myffunc_ DBL_MAX -> subnormal nearest 1/DBL_MAX", true, 0x7FEFFFFFFFFFFFFF, 0x0004000000000000},
    {"myffunc_ -DBL_MAX -> its negation", true, 0xFFEFFFFFFFFFFFFF, 0x8004000000000000},
    {"myffunc_ +inf -> NaN", true, 0x7FF0000000000000, kAnyNaN},
    {"myffunc_ -inf -> NaN", true, 0xFFF0000000000000, kAnyNaN},
    {"myffunc_ NaN -> NaN", true, 0xFFF8000000000000, kAnyNaN},
};

TEST_F(Brovel, EdgeCases) {
    for (const auto &c : kEdgeCases) {
        uint64_t got = c.is_myffunc ? rational(c.in) : scale(c.in);
        if (c.expected == kAnyNaN)
            EXPECT_TRUE(std::isnan(from_bits(got))) << c.what << ": " << hex(got);
        else
            EXPECT_EQ(hex(got), hex(c.expected)) << c.what;
    }
}

TEST_F(Brovel, MyffuncAtItsMaximum) {
    double peak = from_bits(rational(to_bits(std::sqrt(1.2))));
    EXPECT_NEAR(peak, std::sqrt(1.2) / 2.4, 4e-16);  // a few ulps
    for (double x : {1.0, 1.09, 1.1, 2.0}) EXPECT_LE(from_bits(rational(to_bits(x))), peak) << x;
}

TEST_F(Brovel, MyffuncIsOddUnderRoundToNearest) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint32_t fcw : {0x027Fu, 0x037Fu}) {
        for (int i = 0; i < 2000; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            uint64_t x = (state >> 1) & ~(1ull << 63);  // any positive bits, NaNs aside
            if (std::isnan(from_bits(x))) continue;
            EXPECT_EQ(rational(x | 1ull << 63, fcw), rational(x, fcw) ^ 1ull << 63) << hex(x);
        }
    }
}

TEST_F(Brovel, MyfprocInPlaceAndTouchingOnlyItsEightBytes) {
    struct {
        uint64_t before, value, after;
    } slot = {0xA5A5A5A5A5A5A5A5ull, to_bits(-2.5), 0x5A5A5A5A5A5A5A5Aull};
    auto r = harness::call(myfproc, {harness::word(&slot.value), harness::word(&slot.value)}, 0);
    harness::expect_clean(r, 0, 0);
    EXPECT_EQ(from_bits(slot.value), -250.0);
    EXPECT_EQ(slot.before, 0xA5A5A5A5A5A5A5A5ull);
    EXPECT_EQ(slot.after, 0x5A5A5A5A5A5A5A5Aull);

    // out and in apart, and out only 4-byte aligned.
    alignas(8) unsigned char bytes[24];
    std::memset(bytes, 0xEE, sizeof bytes);
    double in = 0.5;
    r = harness::call(myfproc, {harness::word(bytes + 4), harness::word(&in)}, 4);
    harness::expect_clean(r, 0, 0);
    double out;
    std::memcpy(&out, bytes + 4, 8);
    EXPECT_EQ(out, 50.0);
    for (int i : {0, 1, 2, 3, 12, 13, 14, 15, 16, 23}) EXPECT_EQ(bytes[i], 0xEE) << "byte " << i;
    EXPECT_EQ(in, 0.5);
}

// One test per alignment, so that a failure in the harness's checks names
// its alignment without SCOPED_TRACE (see SingleThreaded below).
class BrovelAbi : public Brovel, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BrovelAbi, AtThisStackAlignment) {
    const uint32_t align = GetParam();
    EXPECT_EQ(from_bits(scale(to_bits(3.0), harness::kDefaultFcw, align)), 300.0);
    EXPECT_EQ(rational(to_bits(1.0), harness::kDefaultFcw, align), 0x3FDD1745D1745D17ull);
}

INSTANTIATE_TEST_SUITE_P(EspModulo16, BrovelAbi, ::testing::ValuesIn(harness::kAlignments),
                         [](const ::testing::TestParamInfo<uint32_t> &info) { return std::to_string(info.param); });

// Called as a C++ host calls them, under this thread's own control word:
// the products are those of x87_reference.py, the same under 53- and 64-bit
// precision when rounding to nearest.
TEST_F(Brovel, DirectCallsReturnADouble) {
    auto f = lib.bind<Myffunc>("myffunc_");
    auto p = lib.bind<Myfproc>("myfproc_");
    const struct {
        uint64_t in, scaled;
    } cases[] = {
        {0x3FB999999999999A, 0x4024000000000000},  // 0.1 -> 10
        {0x401F147AE147AE14, 0x4088480000000000},  // 7.77 -> 777
        {0x6974E718D7D7625A, 0x69E0548B68A044D6},  // 1e200 -> 1e202
        {0xC008000000000000, 0xC072C00000000000},  // -3 -> -300
    };
    for (const auto &c : cases) {
        double x = from_bits(c.in);
        RawDouble st0 = f(&x);
        EXPECT_EQ(st0, static_cast<RawDouble>(static_cast<double>(st0))) << hex(c.in);
        double out = 0;
        p(&out, &x);
        EXPECT_EQ(hex(to_bits(out)), hex(c.scaled)) << hex(c.in);
    }
}

// The loader calls the entry routine at the image's entry point, which the
// export table does not list: called there like the loader calls it, it
// returns TRUE for every reason and removes its 12 bytes.
TEST_F(Brovel, EntryRoutineAcceptsEveryNotification) {
    const void *entry = lib.entry_point();
    for (uint32_t align : harness::kAlignments) {
        for (uint32_t reason : {DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
            auto r = harness::call(entry, {harness::word(lib.module()), harness::int_word(static_cast<int32_t>(reason)), 0}, align);
            harness::expect_clean(r, 12, 0);
            EXPECT_EQ(r.int_result(), 1u) << "reason " << reason << ", alignment " << align;
        }
    }
}

// Every rounding mode and precision control; expectations from exact
// rational arithmetic (x87_reference.py).
enum class Routine { Myfproc, Myffunc };
struct RoundingCase {
    Routine routine;
    unsigned rc, pc;
    uint64_t in, expected;
};
constexpr RoundingCase kRoundingCases[] = {
#include "brovel_rounding_cases.inc"
};

TEST_F(Brovel, EveryRoundingModeAndPrecision) {
    for (const auto &c : kRoundingCases) {
        uint32_t fcw = 0x007F | c.pc << 8 | c.rc << 10;
        uint64_t got = c.routine == Routine::Myffunc ? rational(c.in, fcw) : scale(c.in, fcw);
        EXPECT_EQ(hex(got), hex(c.expected))
            << (c.routine == Routine::Myffunc ? "myffunc_" : "myfproc_") << " of " << hex(c.in)
            << " with RC " << c.rc << ", PC " << c.pc;
    }
}

TEST_F(Brovel, UnmaskedExceptionsAreTheCallers) {
    // Overflow unmasked: the store of 1e307*100 must leave the exception
    // pending for the caller, since the routine never touches the masks.
    double x = 1e307, out = 0;
    auto r = harness::call(myfproc, {harness::word(&out), harness::word(&x)}, 0, harness::kDefaultFcw & ~0x08u);
    EXPECT_NE(r.fsw() & 0x08, 0) << "overflow flag";
    EXPECT_NE(r.fsw() & 0x80, 0) << "exception summary: the caller's handler would run";
    EXPECT_EQ(r.fcw(), harness::kDefaultFcw & ~0x08u);
}

// The caller's state stays the caller's, whatever it holds: the control
// word and MXCSR come back as they were, flags already raised in MXCSR stay
// raised, and the routines' own inexact results leave the precision flag
// raised for the caller to see.  0.1 * 100 and 0.1 / (0.01 + 1.2) are
// both inexact.
TEST_F(Brovel, TheCallersStateComesBackWithItsFlags) {
    const struct {
        uint32_t fcw, mxcsr, x87_flags;
    } settings[] = {
        {harness::kDefaultFcw, harness::kDefaultMxcsr, 0},
        {harness::kDefaultFcw & ~0x04u, 0x3F80, 0x3B},               // zero-divide unmasked, the other x87 flags
                                                                     // raised already; SSE rounding down
        {0x037F, 0x9FC0, 0},                                         // 64-bit precision; FTZ and DAZ
        {harness::kDefaultFcw, harness::kDefaultMxcsr | 0x3F, 0x3F},  // every flag raised already
    };
    for (const auto &s : settings) {
        double x = 0.1, out = 0;
        const harness::Result results[] = {
            harness::call(myfproc, {harness::word(&out), harness::word(&x)}, 0, s.fcw, s.mxcsr, s.x87_flags),
            harness::call(myffunc, {harness::word(&x)}, 0, s.fcw, s.mxcsr, s.x87_flags),
        };
        for (int routine = 0; routine < 2; ++routine) {
            const harness::Result &r = results[routine];
            const char *name = routine == 0 ? "myfproc_" : "myffunc_";
            harness::expect_clean(r, 0, routine);
            EXPECT_NE(r.fsw() & 0x20, 0) << name << ": the precision flag, with FCW " << hex(s.fcw);
            EXPECT_EQ(r.fsw() & s.x87_flags, s.x87_flags) << name << ": x87 flags, with FCW " << hex(s.fcw);
            EXPECT_EQ(r.raw.mxcsr_after & s.mxcsr & 0x3F, s.mxcsr & 0x3F) << name << ": MXCSR flags, with MXCSR " << hex(s.mxcsr);
        }
    }
}

// Wine 8 can kill a 32-bit program at its exit while another of its threads
// is still starting: ExitProcess stops every other thread with SIGQUIT, whose
// handler, in a thread still starting, loads a null GS; the C library's next
// access through GS faults, so does the fault handler, and the process dies
// of SIGSEGV after GoogleTest's summary.  These tests need no second thread,
// and GoogleTest starts one for SCOPED_TRACE and for a failure (its
// per-thread records), so this program uses no SCOPED_TRACE, and a run
// without failures must end with this thread alone.
class SingleThreaded : public ::testing::Environment {
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->failed_test_count() == 0) {
            EXPECT_EQ(threads_of_this_process(), 1) << "a thread may still be starting at exit";
        }
    }

    static int threads_of_this_process() {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 t;
        t.dwSize = sizeof t;
        int n = 0;
        for (BOOL ok = Thread32First(snapshot, &t); ok; ok = Thread32Next(snapshot, &t))
            n += t.th32OwnerProcessID == GetCurrentProcessId();
        CloseHandle(snapshot);
        return n;
    }
};
const auto *const kSingleThreaded = ::testing::AddGlobalTestEnvironment(new SingleThreaded);

}  // namespace
