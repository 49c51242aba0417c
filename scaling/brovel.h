/* brovel.h: the routines of brovel.dll, for 32-bit and 64-bit Windows.
 *
 * Both are cdecl and take every argument by address, inputs included.  On
 * 32-bit x86 the caller removes the arguments and myffunc_ returns its
 * result in ST(0).  On x64 there is one convention: the addresses in RCX
 * and RDX, the result in XMM0, and the x87 stack empty on return.  The
 * names are the same in both, with no decoration: "myfproc_" (ordinal 1)
 * and "myffunc_" (ordinal 2).  Link with libbrovel.dll.a (MinGW) or
 * brovel.lib (MSVC), or bind them with GetProcAddress.
 *
 * Both compute on the x87 unit, on x64 too, under the calling thread's x87
 * control word as they find it (rounding, precision, exception masks),
 * which they never read or change, and round once to double.  The default
 * control word differs between hosts: 0x027F (53-bit precision) in Windows
 * programs, x64 ones included, 0x037F (64-bit) in MinGW-built ones.  The
 * caller owns all memory; nothing is kept after a call.  Any number of
 * threads may call at once.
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
