// The processor asked directly, by cpuid and xgetbv, and the system asked
// what it reports.  Wine 8 reports no AVX-512 to Windows programs
// (PF_AVX512F_INSTRUCTIONS_AVAILABLE 0, XState features without ZMM state)
// on processors that have it and under a Linux that saves its state; the
// reads ask the processor, the shipped DLL is measured against what the
// system reports.
#include "machine.h"

#include <windows.h>
#include <cpuid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// XCR0: the register states that the system saves on a switch.
constexpr uint64_t kSseState = 1u << 1, kYmmState = 1u << 2;
constexpr uint64_t kZmmState = (1u << 5) | (1u << 6) | (1u << 7);  // opmask, ZMM0-15 upper halves, ZMM16-31

uint64_t xcr0() {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));  // _xgetbv needs -mxsave, which this file must not have
    return static_cast<uint64_t>(hi) << 32 | lo;
}

std::string hex(uint64_t x) {
    char s[20];
    std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(x));
    return s;
}

std::string brand() {
    unsigned a, b, c, d;
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) == 0 || a < 0x80000004) return "unknown processor";
    unsigned words[12];
    for (unsigned leaf = 0; leaf < 3; ++leaf)
        __get_cpuid(0x80000002 + leaf, &words[4 * leaf], &words[4 * leaf + 1], &words[4 * leaf + 2], &words[4 * leaf + 3]);
    std::string name(reinterpret_cast<const char *>(words), sizeof words);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    const size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? "unknown processor" : name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// Which sets the processor has and the system saves, and why not where not.
void ask_the_processor(Machine &m) {
    m.has[kSse2] = true;  // the library and this program require it
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    const bool xsave = (c & bit_OSXSAVE) != 0;
    const bool avx = (c & bit_AVX) != 0;
    const uint64_t saved = xsave ? xcr0() : 0;
    unsigned leaf7b = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) leaf7b = b;
    const std::string xcr = "XCR0 is " + hex(saved);
    if (!avx || !(leaf7b & bit_AVX2)) m.why_not[kAvx2] = "the processor has no AVX2";
    else if ((saved & (kSseState | kYmmState)) != (kSseState | kYmmState)) m.why_not[kAvx2] = "the system does not save the YMM registers (" + xcr + ")";
    if (!(leaf7b & bit_AVX512F)) m.why_not[kAvx512] = "the processor has no AVX-512F";
    else if ((saved & (kSseState | kYmmState | kZmmState)) != (kSseState | kYmmState | kZmmState))
        m.why_not[kAvx512] = "the system does not save the ZMM and opmask registers (" + xcr + ")";
    for (int isa = kAvx2; isa < kIsaCount; ++isa) m.has[isa] = m.why_not[isa].empty();
    for (int isa = 0; isa < kIsaCount; ++isa)
        if (m.has[isa]) m.widest = isa;
}

// XState features as GetEnabledXStateFeatures names them: bit 1 legacy
// SSE, 2 AVX, 5 to 7 AVX-512.
void ask_the_system(Machine &m) {
    const uint64_t xstate = GetEnabledXStateFeatures();
    const bool pf_avx2 = IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE);
    const bool pf_avx512 = IsProcessorFeaturePresent(PF_AVX512F_INSTRUCTIONS_AVAILABLE);
    const bool ymm = (xstate & (kSseState | kYmmState)) == (kSseState | kYmmState);
    const bool zmm = ymm && (xstate & kZmmState) == kZmmState;
    m.reported = pf_avx512 && zmm ? kAvx512 : pf_avx2 && ymm ? kAvx2 : kSse2;
    m.reported_how = std::string("PF_AVX2 ") + (pf_avx2 ? "set" : "clear") + ", PF_AVX512F " + (pf_avx512 ? "set" : "clear") +
                     ", XState features " + hex(xstate);
}

void ask_the_caches(Machine &m) {
    DWORD length = 0;
    GetLogicalProcessorInformationEx(RelationCache, nullptr, &length);
    std::vector<char> buffer(length);
    auto *first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(buffer.data());
    if (length == 0 || !GetLogicalProcessorInformationEx(RelationCache, first, &length)) return;
    unsigned long *level[] = {&m.l1d, &m.l2, &m.l3};
    for (DWORD at = 0; at < length;) {
        const auto *info = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX *>(buffer.data() + at);
        const CACHE_RELATIONSHIP &c = info->Cache;
        if (info->Relationship == RelationCache && c.Level >= 1 && c.Level <= 3 && c.Type != CacheInstruction)
            *level[c.Level - 1] = std::max(*level[c.Level - 1], static_cast<unsigned long>(c.CacheSize));
        at += info->Size;
    }
}

std::string system_name() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using WineVersion = const char *(__cdecl *)();
    using GetVersion = LONG(WINAPI *)(OSVERSIONINFOW *);
    if (const auto wine = reinterpret_cast<WineVersion>(reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_version"))))
        return std::string("Wine ") + wine();
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    // GetVersionEx would give the version the program's manifest asks for.
    const auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get || get(&v) != 0) return "Windows";
    return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
           std::to_string(v.dwBuildNumber);
}

}  // namespace

const char *isa_name(int isa) {
    static const char *const names[kIsaCount] = {"SSE2", "AVX2", "AVX-512"};
    return names[isa];
}

Machine this_machine() {
    Machine m;
    m.processor = brand();
    m.system = system_name();
    ask_the_processor(m);
    ask_the_system(m);
    ask_the_caches(m);
    return m;
}

std::string utc_now() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char s[32];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return s;
}

std::string bytes_name(unsigned long long bytes) {
    const char *units[] = {"bytes", "KiB", "MiB", "GiB"};
    int unit = 0;
    while (unit < 3 && bytes >= 1024 && bytes % 1024 == 0) bytes /= 1024, ++unit;
    return std::to_string(bytes) + " " + units[unit];
}
