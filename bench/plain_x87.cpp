// The plain x87 loop, the one a 32-bit host compiler made by default
// before SSE2 (load, fucomi, fcmov): plain_max of plain_loops.h, built for
// 32-bit x86 only, with GCC's default x87 arithmetic.  x64 has no x87 loop:
// its compilers do double arithmetic in SSE2.
//
// What it promises: NaNs are skipped and the first of equal values stays.
// What it does not: loading a signaling NaN raises the invalid exception,
// and loading a subnormal double the denormal one, so it traps on those
// when the caller has unmasked them in the x87 control word.  The x87 unit
// has no denormals-are-zero, so MXCSR changes nothing here.
#if __FLT_EVAL_METHOD__ != 2
#error "plain_x87.cpp must be built with x87 arithmetic (-mfpmath=387, GCC's 32-bit default)"
#endif
#include "plain_loops.h"

extern "C" __declspec(dllexport) double __stdcall plain_max_x87(int count, const double *values) { return plain_max(count, values); }
