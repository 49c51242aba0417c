// What FindMax is to reach, judged by the benchmark on its own figures of
// one run per architecture.  Every threshold is here.  A build's own read
// is the read of the widest instruction set that the build may use.
#pragma once

namespace goals {

// The least share of the build's own read, on the worst of the data
// shapes, at each representative size.
struct Levels {
    double half_l1d, half_l2, beyond_caches;
};

// The shipped DLL, against the read of the set that Windows reports
// (AVX2 under Wine 8, which reports no AVX-512).
constexpr Levels kShipped = {0.80, 0.90, 0.85};
// The AVX-512 build, against the AVX-512 read, the widest there is.
constexpr Levels kAvx512Build = {0.75, 0.90, 0.85};
// The SSE2 build, against the SSE2 read.
constexpr Levels kSse2Build = {0.80, 0.80, 0.80};

// Counts 1 to kestum::kLongestShort: each build's speed-up against the
// faster plain loop, at every count.
constexpr double kLeastSpeedUp = 1.0;

// Per call, from 64 elements up to the L1d size: the least share of the
// build's own read from each count on, up to the next one's.
struct FromCount {
    int count;
    double share;
};
constexpr FromCount kPerCall[] = {{64, 0.40}, {512, 0.60}, {1024, 0.75}};

}  // namespace goals
