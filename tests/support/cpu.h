// What this processor and system can run, asked of the processor itself
// (cpuid, xgetbv): the tests take the AVX-512 build only where it can run,
// and say so where it cannot.  The library never asks this way.
#pragma once

#include <cpuid.h>

#include <cstdint>

// The register states the system has enabled (XCR0), 0 where it has none.
inline uint64_t enabled_states() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return 0;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));  // _xgetbv needs -mxsave
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// AVX-512F, with the opmask, ZMM_Hi256 and Hi16_ZMM states saved.
inline bool can_run_avx512f() {
    unsigned a, b, c, d;
    return (enabled_states() & 0xE6) == 0xE6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX512F);
}

// AVX2, with the SSE and AVX states saved.
inline bool can_run_avx2() {
    unsigned a, b, c, d;
    return (enabled_states() & 0x6) == 0x6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
