/* A C host linked at load time: the import libraries (libbrovel.dll.a and
 * libkestum.dll.a) bind the exports, and the loader resolves them when the
 * program starts.  Each call is checked against the bits it must give. */
#include <stdio.h>
#include <string.h>

#include "brovel.h"
#include "kestum.h"

static int failures;

static void check(const char *what, double got, unsigned long long want) {
    unsigned long long bits;
    memcpy(&bits, &got, sizeof bits);
    printf("%-28s %-24.17g 0x%016llX %s\n", what, got, bits, bits == want ? "ok" : "WRONG");
    failures += bits != want;
}

int main(void) {
    double in = 1.5, out = 0, x = 1.0;
    double values[] = {3, 7, 5}, zeros[] = {-0.0, 0.0};

    myfproc_(&out, &in); /* out = in * 100 */
    check("myfproc_(&out, &1.5)", out, 0x4062C00000000000ull);
    check("myffunc_(&1)", myffunc_(&x), 0x3FDD1745D1745D17ull); /* 1/2.2 */
    check("FindMax(3, {3, 7, 5})", FindMax(3, values), 0x401C000000000000ull);
    check("FindMax(2, {-0.0, +0.0})", FindMax(2, zeros), 0x8000000000000000ull);
    check("FindMax(0, NULL)", FindMax(0, NULL), 0xD4B249AD2594C37Dull); /* -1e100 */

    puts(failures ? "some results are wrong" : "all results as expected");
    return failures != 0;
}
