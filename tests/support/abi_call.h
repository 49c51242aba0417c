// The ABI harness: calls an export through abi_call.S with a chosen stack
// alignment, x87 control word and MXCSR, and checks what a host relies on
// afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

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
};
static_assert(offsetof(AbiCall, popped) == 24, "layout shared with abi_call.S");
static_assert(offsetof(AbiCall, fpu) == 60, "layout shared with abi_call.S");

extern "C" void __cdecl abi_call(AbiCall *call);

namespace harness {

// Windows' defaults: round to nearest, 53-bit precision, all masked.
constexpr uint32_t kDefaultFcw = 0x027F;
constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint32_t kFcwInvalidMask = 0x0001;
constexpr uint32_t kMxcsrInvalidMask = 0x0080;
constexpr uint32_t kAlignments[] = {0, 4, 8, 12};

inline uint32_t word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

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
    uint64_t st0_as_double_bits() const {
        double d = static_cast<double>(st0());
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return b;
    }
    // The 80-bit value is a double widened exactly: a 53-bit significand
    // within the double range, or a double NaN's payload.
    bool st0_is_double() const {
        long double back = static_cast<double>(st0());
        return std::memcmp(&back, raw.fpu + 28, 10) == 0;
    }

  private:
    uint16_t half(int off) const {
        uint16_t v;
        std::memcpy(&v, raw.fpu + off, 2);
        return v;
    }
};

inline Result call(const void *fn, std::initializer_list<uint32_t> args, uint32_t align,
                   uint32_t fcw = kDefaultFcw, uint32_t mxcsr = kDefaultMxcsr) {
    std::vector<uint32_t> words(args);
    Result r{};
    r.raw.fn = fn;
    r.raw.args = words.data();
    r.raw.nargs = static_cast<uint32_t>(words.size());
    r.raw.align = align;
    r.raw.fcw = fcw;
    r.raw.mxcsr = mxcsr;
    abi_call(&r.raw);
    return r;
}

// What every export must leave: the callee-saved registers and DF, the
// control word and the MXSCR controls as found, the stack cleaned as the
// convention says, and the x87 stack holding only the result, if any.
inline void expect_clean(const Result &r, uint32_t popped, int depth) {
    EXPECT_EQ(r.raw.popped, popped) << "ESP after the return";
    EXPECT_EQ(r.raw.ebx, 0xB0B0B0B0u) << "EBX";
    EXPECT_EQ(r.raw.esi, 0x51515151u) << "ESI";
    EXPECT_EQ(r.raw.edi, 0xD1D1D1D1u) << "EDI";
    EXPECT_EQ(r.raw.ebp, 0xE0E0E0E0u) << "EBP";
    EXPECT_EQ(r.raw.eflags & 0x400u, 0u) << "DF";
    EXPECT_EQ(r.fcw() & 0x1F3Fu, r.raw.fcw & 0x1F3Fu) << "x87 control word";
    EXPECT_EQ(r.raw.mxcsr_after & ~0x3Fu, r.raw.mxcsr & ~0x3Fu) << "MXCSR controls";
    EXPECT_EQ(r.depth(), depth) << "x87 stack depth";
}

}  // namespace harness
