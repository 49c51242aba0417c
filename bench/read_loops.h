// The plain reads of the read limit, written once for every instruction
// set.  Each reads_<set>.cpp includes this with the vector operations of
// its set, as a struct V:
//   Bits, kLanes     a register, and the doubles it holds
//   zero(), load(p)  a register of zeros; kLanes elements from an aligned p
//   load_few(p, n)   n elements, fewer than kLanes, and zeros above them
//   either(a, b)     a or b: the cheapest operation there is
//   larger(a, b)     the lanes' maxima as doubles, which the compiler may
//                    not reorder, so that the loads stay in their order
//   any(a)           a few bits of a, returned so that no load is dropped
// The data is page-aligned, so that no load splits a cache line.
#pragma once

#include "reads.h"

namespace {  // internal linkage: each file's loops are built with its own set alone

// One stream reads the caches fastest, four streams from parts far apart
// the rest.  Tried on a Zen 5 against two or four accumulators, four to
// sixteen loads a step and two to six streams, these two came within a few
// percent of the fastest, in each set, at every size the tables show.
constexpr int kAccumulators = 2, kLoads = 8, kStreams = 4;

// One stream, in order: kLoads loads a step, folded into kAccumulators
// registers; then what is left, a load into each register at a time, a
// vector at a time, and fewer.
template <class V>
[[gnu::always_inline]] inline typename V::Bits one_stream(const double *p, const double *end) {
    static_assert(kLoads % kAccumulators == 0);
    typename V::Bits acc[kAccumulators];
#pragma GCC unroll 8
    for (auto &a : acc) a = V::zero();
    for (constexpr int kStep = kLoads * V::kLanes; end - p >= kStep; p += kStep)
#pragma GCC unroll 16
        for (int k = 0; k < kLoads; ++k) acc[k % kAccumulators] = V::either(acc[k % kAccumulators], V::load(p + k * V::kLanes));
    for (constexpr int kRound = kAccumulators * V::kLanes; end - p >= kRound; p += kRound)
#pragma GCC unroll 8
        for (int k = 0; k < kAccumulators; ++k) acc[k] = V::either(acc[k], V::load(p + k * V::kLanes));
    for (; end - p >= V::kLanes; p += V::kLanes) acc[0] = V::either(acc[0], V::load(p));
    if (p != end) acc[0] = V::either(acc[0], V::load_few(p, static_cast<int>(end - p)));
#pragma GCC unroll 8
    for (int k = 1; k < kAccumulators; ++k) acc[0] = V::either(acc[0], acc[k]);
    return acc[0];
}

template <class V>
__attribute__((noipa)) int __stdcall read_one_stream(int count, const double *values) {
    return V::any(one_stream<V>(values, values + count));
}

// kStreams streams at once, from parts of the array far apart, a vector of
// each in turn, each into a register of its own: from memory, several
// streams come in faster than one.  The parts are whole kilobytes; what
// is left after them is read as one stream.
template <class V>
__attribute__((noipa)) int __stdcall read_streams(int count, const double *values) {
    constexpr int kChunk = 1024 / sizeof(double);
    const int part = count / kStreams / kChunk * kChunk;
    typename V::Bits acc[kStreams];
#pragma GCC unroll 8
    for (auto &a : acc) a = V::zero();
    for (int at = 0; at < part; at += kChunk)
#pragma GCC unroll 8
        for (int r = at; r < at + kChunk; r += V::kLanes)
#pragma GCC unroll 8
            for (int s = 0; s < kStreams; ++s) acc[s] = V::larger(acc[s], V::load(values + s * part + r));
#pragma GCC unroll 8
    for (int s = 1; s < kStreams; ++s) acc[0] = V::larger(acc[0], acc[s]);
    return V::any(V::either(acc[0], one_stream<V>(values + kStreams * part, values + count)));
}

}  // namespace
