// The loop a host compiler makes today of FindMax's rule:
// plain_max of plain_loops.h, as in the plain x87 loop, built here with
// -mfpmath=sse -msse2 (the 32-bit default of MSVC since 2012; x64's only
// choice).  GCC makes of it a chain of scalar maxsd, one per element, each
// waiting for the one before.
//
// What it promises: NaNs are skipped and the first of equal values stays,
// as FindMax does.  What it does not: maxsd raises the invalid exception
// on every NaN, quiet or signaling, and the denormal one on a subnormal,
// so it traps on those when the caller has unmasked them in MXCSR; and it
// takes subnormals as zeros when MXCSR's denormals-are-zero bit is set, so
// its answer on them depends on that setting.  FindMax runs its compares
// under an MXCSR of its own for these reasons.
#if __FLT_EVAL_METHOD__ != 0
#error "plain_sse2.cpp must be built with SSE2 arithmetic (-mfpmath=sse -msse2)"
#endif
#include "plain_loops.h"

extern "C" __declspec(dllexport) double __stdcall plain_max_sse2(int count, const double *values) { return plain_max(count, values); }
