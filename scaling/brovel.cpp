// brovel: two by-address routines on doubles, cdecl.
//
// Both compute on the x87 unit under the caller's control word as they find
// it: rounding mode, precision control and exception masks are the caller's,
// and nothing here reads or loads the control word.  The library's target
// builds with -mfpmath=387, so long double and double arithmetic is x87
// arithmetic, on x64 too.  Nothing here needs more stack alignment than a
// foreign caller gives: an x87 load or store is right at any address.
#include <stdint.h>

namespace {

constexpr long double kScale = 100.0;  // 0x4059000000000000, exact
constexpr double kAddend = 1.2;        // 0x3FF3333333333333, the double nearest 1.2
static_assert(__builtin_bit_cast(uint64_t, kAddend) == 0x3FF3333333333333ull);

}  // namespace

extern "C" {

// Stores in*100, rounded to double.  in is read before out is written, so
// the two may be the same address.  The store is the one rounding to double.
void __cdecl myfproc_(double *out, const double *in) {
    *out = static_cast<double>(*in * kScale);
}

// Returns x/(x*x + 1.2), every step in the extended format, so x*x cannot
// overflow for a finite x and huge |x| gives about 1/x, not 0.
double __cdecl myffunc_(const double *px) {
    const long double x = *px;
    const long double r = x / (x * x + kAddend);
    double rounded = static_cast<double>(r);
    // GCC may return an extended value in ST(0) without the rounding the
    // cast asks for; C++ cannot say "this value lives in memory", and the
    // barrier makes the store to the double, the one rounding, happen.
    asm("" : "+m"(rounded));
    return rounded;  // st: (double)r, exact on reload
}

// The loader's entry point.  It is not exported: it accepts every
// notification and has nothing to set up.
int __stdcall DllMain(void *, unsigned long, void *) { return 1; }

}  // extern "C"
