// The plain reads that make the read limit, which the benchmark times
// beside FindMax, each in the source file of its instruction set, so that
// each file is built with that set's flag alone (reads_sse2.cpp,
// reads_avx2.cpp, reads_avx512.cpp, all from the loops of read_loops.h).
// The plain loops are in plain_loops.dll (plain_loops.h).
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
