// The plain loops that a host compiler makes of FindMax's rule, built into
// a DLL of their own, plain_loops.dll, so that the benchmark calls them as
// it calls FindMax: through a pointer into a DLL.  Measured here under
// Wine, a call into a DLL took a cycle more than the same code in the
// program, which at a count of one is most of a call.
#pragma once

// FindMax's rule as a user would write it.  Each file that includes it
// gets its own copy, compiled with that file's arithmetic: x87 in
// plain_x87.cpp, SSE2 in plain_sse2.cpp.  Both compile to one compare or
// max per element, in order, and both skip NaNs and keep the first of
// equal values.
static inline double plain_max(int count, const double *values) {
    double m = -1e100;
    for (int i = 0; i < count; ++i)
        if (values[i] > m) m = values[i];
    return m;
}
