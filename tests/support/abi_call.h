// The ABI harness: calls an export through abi_call_x86.S or abi_call_x64.S
// with a chosen stack alignment, x87 control word and MXCSR, and checks
// what a host relies on afterwards.
#pragma once

#include <cpuid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#if defined(__i386__)
struct AbiCall {
    // In.
    const void *fn;
    const uint32_t *args;   // argument words, the first argument first
    uint32_t nargs;
    uint32_t align;         // ESP % 16 at the call instruction
    uint32_t fcw;           // x87 control word during the call
    uint32_t mxcsr;         // MXCSR during the call
    // Out.
    uint32_t popped;        // bytes of arguments the callee removed
    uint32_t eax, edx;
    uint32_t ebx, esi, edi, ebp;
    uint32_t eflags;
    uint32_t mxcsr_after;
    uint8_t fpu[108];       // FNSAVE image taken right after the return
    // In: whether to read XINUSE; out: XINUSE right after the return.
    uint32_t want_xinuse, xinuse;
    // In.
    uint32_t x87_flags;     // x87 exception flags set at the call, masked ones only
};
static_assert(offsetof(AbiCall, popped) == 24, "layout shared with abi_call_x86.S");
static_assert(offsetof(AbiCall, fpu) == 60, "layout shared with abi_call_x86.S");
static_assert(offsetof(AbiCall, want_xinuse) == 168, "layout shared with abi_call_x86.S");
static_assert(offsetof(AbiCall, x87_flags) == 176, "layout shared with abi_call_x86.S");
#else
struct AbiCall {
    // In.
    const void *fn;
    const uint64_t *args;   // at most four, for RCX, RDX, R8 and R9
    uint64_t nargs;
    uint32_t align;         // unused: RSP is a multiple of 16 at every call
    uint32_t fcw;           // x87 control word during the call
    uint32_t mxcsr;         // MXCSR during the call
    uint32_t want_xinuse;   // whether to read XINUSE after the return
    // Out.
    uint64_t rsp_moved;     // RSP after the return less RSP at the call
    uint64_t rax;
    uint64_t rbx, rbp, rdi, rsi, r12, r13, r14, r15;
    uint64_t rflags;
    uint32_t mxcsr_after;
    uint32_t xinuse;
    uint64_t xmm0[2];
    uint64_t xmm6_15[10][2];
    uint64_t canary[4];     // the 32 bytes above the shadow space
    uint8_t fpu[108];       // FNSAVE image taken right after the return
    // In.
    uint32_t x87_flags;     // x87 exception flags set at the call, masked ones only
};
static_assert(offsetof(AbiCall, rsp_moved) == 40, "layout shared with abi_call_x64.S");
static_assert(offsetof(AbiCall, xmm0) == 136, "layout shared with abi_call_x64.S");
static_assert(offsetof(AbiCall, fpu) == 344, "layout shared with abi_call_x64.S");
static_assert(offsetof(AbiCall, x87_flags) == 452, "layout shared with abi_call_x64.S");
#endif

extern "C" void __cdecl abi_call(AbiCall *call);

namespace harness {

#if defined(__i386__)
using Word = uint32_t;
constexpr bool kX87Result = true;                  // a double comes back in ST(0)
constexpr uint32_t kAlignments[] = {0, 4, 8, 12};  // ESP % 16 at the call
#else
using Word = uint64_t;
constexpr bool kX87Result = false;                 // a double comes back in XMM0
constexpr uint32_t kAlignments[] = {0};            // the convention's only one
#endif

// Windows' defaults for a 32-bit program: round to nearest, 53-bit
// precision, all masked.  (A MinGW-built program starts with 0x037F.)
constexpr uint32_t kDefaultFcw = 0x027F;
constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint32_t kFcwInvalidMask = 0x0001;
constexpr uint32_t kMxcsrInvalidMask = 0x0080;

inline Word word(const void *p) { return static_cast<Word>(reinterpret_cast<uintptr_t>(p)); }
// A 32-bit int argument.  On x64 the upper half of its register is left
// as garbage, which the callee must ignore.
inline Word int_word(int32_t v) {
    const Word w = static_cast<uint32_t>(v);
    return sizeof(Word) == 8 ? w | static_cast<Word>(0xDEADBEEF00000000ull) : w;
}

// Whether this processor and OS let xgetbv read XINUSE (ECX = 1).
inline bool can_read_xinuse() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    return __get_cpuid_count(0xD, 1, &a, &b, &c, &d) && (a & (1u << 2));
}

struct Result {
    AbiCall raw;

    uint16_t fcw() const { return half(0); }
    uint16_t fsw() const { return half(4); }
    // Registers in use on the x87 stack, from the full tag word.
    int depth() const {
        int n = 0;
        for (int r = 0; r < 8; ++r) n += ((half(8) >> (2 * r)) & 3) != 3;
        return n;
    }
    long double st0() const {
        long double v = 0;
        std::memcpy(&v, raw.fpu + 28, 10);
        return v;
    }
    // The 80-bit value is a double widened exactly: a 53-bit significand
    // within the double range, or a double NaN's payload.
    bool st0_is_double() const {
        long double back = static_cast<double>(st0());
        return std::memcmp(&back, raw.fpu + 28, 10) == 0;
    }
    // The bits of the double result: ST(0) on 32-bit x86, XMM0 on x64.
    uint64_t double_bits() const {
#if defined(__i386__)
        double d = static_cast<double>(st0());
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return b;
#else
        return raw.xmm0[0];
#endif
    }
#if defined(__i386__)
    uint32_t int_result() const { return raw.eax; }
    uint32_t popped() const { return raw.popped; }
#else
    uint32_t int_result() const { return static_cast<uint32_t>(raw.rax); }
    uint32_t popped() const { return static_cast<uint32_t>(raw.rsp_moved); }
#endif
    // Whether the upper halves of YMM0-YMM15 (XINUSE bit 2) or of
    // ZMM0-ZMM15 (bit 6) were in use right after the return, where XINUSE
    // could be read: vzeroupper clears both.  ZMM16-ZMM31 (bit 7) are left
    // out: under Wine they were seen in use after calls that run no AVX-512
    // instruction, left so by code outside the DLLs.
    bool wide_registers_in_use() const { return (raw.xinuse & 0x44) != 0; }

  private:
    uint16_t half(int off) const {
        uint16_t v;
        std::memcpy(&v, raw.fpu + off, 2);
        return v;
    }
};

// x87_flags are exception flags (bits 0 to 5 of the status word) that the
// caller has raised before the call: only masked ones, since an unmasked
// flag would trap at the callee's first x87 instruction.
inline Result call(const void *fn, std::initializer_list<Word> args, uint32_t align,
                   uint32_t fcw = kDefaultFcw, uint32_t mxcsr = kDefaultMxcsr, uint32_t x87_flags = 0) {
    EXPECT_EQ(x87_flags & ~fcw & 0x3F, 0u) << "an unmasked x87 flag set before the call";
    static const bool xinuse = can_read_xinuse();
    std::vector<Word> words(args);
    Result r{};
    r.raw.fn = fn;
    r.raw.args = words.data();
    r.raw.nargs = static_cast<uint32_t>(words.size());
    r.raw.align = align;
    r.raw.fcw = fcw;
    r.raw.mxcsr = mxcsr;
    r.raw.x87_flags = x87_flags & 0x3F & fcw;
    r.raw.want_xinuse = xinuse;
    abi_call(&r.raw);
    return r;
}

// The stack cleaned as the convention says, and the callee-saved registers
// and DF as they were.  popped is the 32-bit conventions': the bytes of
// arguments a stdcall routine removes.  On x64 the caller removes them, so
// RSP is back where it was.
inline void expect_preserved(const Result &r, uint32_t popped) {
#if defined(__i386__)
    EXPECT_EQ(r.raw.popped, popped) << "ESP after the return";
    EXPECT_EQ(r.raw.ebx, 0xB0B0B0B0u) << "EBX";
    EXPECT_EQ(r.raw.esi, 0x51515151u) << "ESI";
    EXPECT_EQ(r.raw.edi, 0xD1D1D1D1u) << "EDI";
    EXPECT_EQ(r.raw.ebp, 0xE0E0E0E0u) << "EBP";
    EXPECT_EQ(r.raw.eflags & 0x400u, 0u) << "DF";
#else
    (void)popped;
    EXPECT_EQ(r.raw.rsp_moved, 0u) << "RSP after the return";
    const struct {
        const char *name;
        uint64_t value, sentinel;
    } saved[] = {{"RBX", r.raw.rbx, 0xB0B0B0B0B0B0B0B0}, {"RBP", r.raw.rbp, 0xE0E0E0E0E0E0E0E0},
                 {"RDI", r.raw.rdi, 0xD1D1D1D1D1D1D1D1}, {"RSI", r.raw.rsi, 0x5151515151515151},
                 {"R12", r.raw.r12, 0x1212121212121212}, {"R13", r.raw.r13, 0x1313131313131313},
                 {"R14", r.raw.r14, 0x1414141414141414}, {"R15", r.raw.r15, 0x1515151515151515}};
    for (const auto &s : saved) EXPECT_EQ(s.value, s.sentinel) << s.name;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(r.raw.xmm6_15[i][0], 0x0101010101010101ull * (0x66 + i)) << "XMM" << 6 + i << ", low half";
        EXPECT_EQ(r.raw.xmm6_15[i][1], 0x0101010101010101ull * (0xA6 + i)) << "XMM" << 6 + i << ", high half";
    }
    for (uint64_t c : r.raw.canary) EXPECT_EQ(c, 0xCA11AB1ECA11AB1Eull) << "the stack above the shadow space";
    EXPECT_EQ(r.raw.rflags & 0x400u, 0u) << "DF";
#endif
}

// What every export must leave: what expect_preserved checks, the control
// word and the MXCSR controls as found, and the x87 stack holding only the
// result, if any.  depth is the 32-bit conventions': 1 for a double result
// in ST(0).  On x64 a double comes back in XMM0 and the x87 stack is empty.
inline void expect_clean(const Result &r, uint32_t popped, int depth) {
    expect_preserved(r, popped);
    if (!kX87Result) depth = 0;
    EXPECT_EQ(r.fcw() & 0x1F3Fu, r.raw.fcw & 0x1F3Fu) << "x87 control word";
    EXPECT_EQ(r.raw.mxcsr_after & ~0x3Fu, r.raw.mxcsr & ~0x3Fu) << "MXCSR controls";
    EXPECT_EQ(r.depth(), depth) << "x87 stack depth";
}

}  // namespace harness
