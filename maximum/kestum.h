/* kestum.h: the routine of kestum.dll, for 32-bit and 64-bit Windows.
 *
 * On 32-bit x86 FindMax is stdcall: it removes its 8 bytes of arguments
 * and returns its result in ST(0), and under its C name the decoration
 * makes the import "FindMax@8", the name the DLL exports (ordinal 2).  On
 * x64 there is one convention: count in ECX, values in RDX, the result in
 * XMM0, and the x87 stack empty on return; there is no decoration, and the
 * DLL exports "FindMax" (ordinal 2), with "FindMax@8" (ordinal 4) beside
 * it, so that a binding by the 32-bit name works unchanged.  Link with
 * libkestum.dll.a (MinGW) or kestum.lib (MSVC), or bind either name with
 * GetProcAddress.  The library's entry routine is exported too: on
 * 32-bit x86 as "DllMain@12" (ordinal 1); on x64 as "DllMain" (ordinal 1),
 * with "DllMain@12" (ordinal 3) beside it.  It returns 1 for any
 * arguments.  It is not declared here, where it would clash with a host's
 * own DllMain.
 */
#ifndef KESTUM_H
#define KESTUM_H

/* How the declaration below imports FindMax; the library, which defines
 * it, sets this empty. */
#ifndef KESTUM_API
#define KESTUM_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the largest of values[0] .. values[count-1], but never less than
 * -1e100.  Elements at or below -1e100, -infinity included, never win; the
 * result is -1e100 when none is above it.  NaNs are skipped.  The first of
 * equal elements wins, so -0.0 then +0.0 gives -0.0.  The result is a
 * bit-exact copy of an element or of -1e100.
 *
 * No floating-point exception is raised, for any count and any element,
 * signaling NaNs and subnormals included, masked or not: no flag is set
 * and nothing traps.  The x87 control word and MXCSR (denormals-are-zero
 * included) change nothing, and are as they were on return, flags
 * included.  A subnormal result comes back exact: in ST(0) as its extended
 * value on 32-bit x86.
 *
 * The caller owns the array: only the counted elements are read, at any
 * address, nothing is written or kept, and a count of 0 or below reads
 * nothing, so values may then be null.  Any number of threads may call at
 * once. */
KESTUM_API double __stdcall FindMax(int count, const double *values);

#ifdef __cplusplus
}
#endif

#endif
