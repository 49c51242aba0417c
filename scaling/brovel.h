/* brovel.h: the routines of brovel.dll.
 *
 * Both are cdecl and take every argument by address, inputs included.  They
 * compute on the x87 unit under the calling thread's control word as they
 * find it (rounding, precision, exception masks) and never change it.  The
 * caller owns all memory; nothing is kept after a call.  Link with
 * libbrovel.dll.a (MinGW) or brovel.lib (MSVC), or bind "myfproc_" and
 * "myffunc_" (ordinals 1 and 2) with GetProcAddress.
 */
#ifndef BROVEL_H
#define BROVEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Stores *in * 100, rounded to double, in the 8 bytes at out and nowhere
 * else.  *in is read first, so out may equal in.  Beyond the double range
 * the product is +-infinity (exceptions masked); a NaN gives a NaN. */
__declspec(dllimport) void __cdecl myfproc_(double *out, const double *in);

/* Returns *x / (*x * *x + 1.2), every step in the x87 extended format and
 * rounded once to double.  Never writes *x.  Odd, 0 at 0, largest at
 * sqrt(1.2); about 1/x for huge x (1e200 gives about 1e-200), NaN for
 * +-infinity and NaN. */
__declspec(dllimport) double __cdecl myffunc_(const double *x);

#ifdef __cplusplus
}
#endif

#endif
