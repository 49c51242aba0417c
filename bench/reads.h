// What the benchmark times beside FindMax, each in the source file of its
// instruction set, so that each file is built with that set's flag alone:
// the plain reads that make the read limit (reads_sse2.cpp,
// reads_avx2.cpp, reads_avx512.cpp, all from the loops of read_loops.h)
// and the plain loop a host compiler makes of FindMax's rule with scalar
// SSE2 (plain_sse2.cpp).  The plain x87 loop stays in findmax_bench.cpp,
// which the 32-bit build compiles for x87.
#pragma once

using Routine = double(__stdcall *)(int count, const double *values);
using Reader = int(__stdcall *)(int count, const double *values);

struct Read {
    const char *name;
    Reader read;
};

struct Reads {
    const Read *reads;
    int count;
};

// Each set's reads, to be called only where the processor has the set and
// the system saves its registers.
Reads sse2_reads();
Reads avx2_reads();
Reads avx512_reads();

// The read that clears the caches: SSE2, one stream.
int __stdcall sse2_read_once(int count, const double *values);

double __stdcall plain_max_sse2(int count, const double *values);

// FindMax's rule as a user would write it.  Each file that
// includes it gets its own copy (internal linkage), compiled with that
// file's arithmetic: x87 in findmax_bench.cpp on x86, SSE2 in
// plain_sse2.cpp.  Both compile to one compare or max per element, in
// order, and both skip NaNs and keep the first of equal values.
static inline double plain_max(int count, const double *values) {
    double m = -1e100;
    for (int i = 0; i < count; ++i)
        if (values[i] > m) m = values[i];
    return m;
}
