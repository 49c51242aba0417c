/* A host in the MSVC ABI with no C runtime at all: compiled by clang for
 * i686-pc-windows-msvc or x86_64-pc-windows-msvc, linked by lld-link
 * against brovel.lib, kestum.lib and a kernel32.lib made from kernel32.def
 * (32-bit) or kernel32-x64.def (x64), entered at start(). */
#include "brovel.h"
#include "kestum.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

int _fltused; /* the MSVC ABI's mark of a program that uses floating point */

static void say(const char *text) {
    unsigned long n = 0, written;
    while (text[n]) ++n;
    WriteFile(GetStdHandle((unsigned long)-11), text, n, &written, 0); /* standard output */
}

static unsigned check(const char *what, double got, unsigned long long want) {
    union { double d; unsigned long long u; } v;
    char hex[] = " 0x0000000000000000";
    int i;
    v.d = got;
    for (i = 0; i < 16; ++i) hex[18 - i] = "0123456789ABCDEF"[(v.u >> (4 * i)) & 15];
    say(what);
    say(hex);
    say(v.u == want ? " ok\r\n" : " WRONG\r\n");
    return v.u != want;
}

void start(void) {
    double in = -0.0, out = 1, x = -1.0;
    double values[] = {-1e200, -1e150}, one[] = {1.5};
    unsigned failures = 0;

    myfproc_(&out, &in);
    failures += check("myfproc_(&out, &-0.0)      ", out, 0x8000000000000000ull);
    failures += check("myffunc_(&-1)              ", myffunc_(&x), 0xBFDD1745D1745D17ull);
    failures += check("FindMax(2, {-1e200, -1e150})", FindMax(2, values), 0xD4B249AD2594C37Dull);
    failures += check("FindMax(1, {1.5})          ", FindMax(1, one), 0x3FF8000000000000ull);
    say(failures ? "some results are wrong\r\n" : "all results as expected\r\n");
    ExitProcess(failures);
}
