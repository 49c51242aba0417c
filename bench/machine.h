// What the benchmark asks of the processor and of the system, so that every
// figure says where and when it was measured: the processor's name, its
// data caches, the instruction sets whose reads can run here, the set that
// Windows reports to the library, and the date.
#pragma once

#include <string>

// Each set's reads run only where the processor has the set and the system
// saves its registers.  Wider sets come later.
enum Isa { kSse2, kAvx2, kAvx512, kIsaCount };
const char *isa_name(int isa);

struct Machine {
    std::string processor;                 // the cpuid brand string
    std::string system;                    // "Wine 8.0", or "Windows 10.0.19045"

    unsigned long l1d = 0, l2 = 0, l3 = 0;  // data or unified, in bytes; 0 where the system reports none
    bool has[kIsaCount] = {};               // by cpuid and xgetbv
    std::string why_not[kIsaCount];         // for each set it lacks, why
    int widest = kSse2;                     // the widest it has
    // What Windows reports: the widest set with its IsProcessorFeaturePresent
    // bit and its XState features both set, and those bits in words.
    int reported = kSse2;
    std::string reported_how;
};
Machine this_machine();

// The present moment as "2026-11-01 14:03 UTC".
std::string utc_now();

// 49152 as "48 KiB", 33554432 as "32 MiB".
std::string bytes_name(unsigned long long bytes);
