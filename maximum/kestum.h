/* kestum.h: the routine of kestum.dll.
 *
 * FindMax is stdcall: under its C name the decoration gives the import
 * "FindMax@8", the name the DLL exports (ordinal 2).  Link with
 * libkestum.dll.a (MinGW) or kestum.lib (MSVC), or bind "FindMax@8" with
 * GetProcAddress.  The library's entry routine is exported too, as
 * "DllMain@12" (ordinal 1): it returns 1 for any arguments.  It is not
 * declared here, where it would clash with a host's own DllMain.
 */
#ifndef KESTUM_H
#define KESTUM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the largest of values[0] .. values[count-1], but never less than
 * -1e100: elements at or below it, -infinity included, never win, and the
 * result is -1e100 when none is above it.  NaNs are skipped.  The first of
 * equal elements wins, so -0.0 then +0.0 gives -0.0.  The result is a
 * bit-exact copy of an element or -1e100, whatever the x87 control word
 * and MXCSR (denormals-are-zero included).  No floating-point exception is
 * raised, for any count and any element, signaling NaNs and subnormals
 * included, masked or not: no flag is set and nothing traps.  The caller
 * owns the array: only the counted elements are read, at any address,
 * nothing is written or kept, and a count of 0 or below reads nothing, so
 * values may then be null. */
__declspec(dllimport) double __stdcall FindMax(int count, const double *values);

#ifdef __cplusplus
}
#endif

#endif
