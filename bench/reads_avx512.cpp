// The plain AVX-512 reads of the read limit: 64-byte loads, AVX-512F
// instructions only.  Built with -mavx512f on this file alone, and called
// only where the processor has AVX-512F and the system saves the ZMM and
// opmask registers.  GCC ends every function here that touches a ZMM
// register with vzeroupper.
#if !defined(__AVX512F__) || defined(__AVX512DQ__) || defined(__AVX512BW__) || defined(__AVX512VL__)
#error "reads_avx512.cpp must be built with -mavx512f alone"
#endif
#include <immintrin.h>

#include "read_loops.h"

namespace {

struct Avx512 {
    using Bits = __m512i;
    static constexpr int kLanes = 8;
    static Bits zero() { return _mm512_setzero_si512(); }
    static Bits load(const double *p) { return _mm512_load_si512(p); }
    static Bits load_few(const double *p, int n) { return _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << n) - 1), p); }
    static Bits either(Bits a, Bits b) { return _mm512_or_si512(a, b); }
    // Masked, with a as the source of the lanes masked off (none): the plain
    // _mm512_max_pd takes an undefined source, which GCC 12 warns of.
    static Bits larger(Bits a, Bits b) {
        const __m512d x = _mm512_castsi512_pd(a);
        return _mm512_castpd_si512(_mm512_mask_max_pd(x, static_cast<__mmask8>(-1), x, _mm512_castsi512_pd(b)));
    }
    static int any(Bits a) { return _mm512_test_epi64_mask(a, a); }
};

const Read kReads[] = {
    {"AVX-512 read, 1 stream", read_one_stream<Avx512>},
    {"AVX-512 read, 4 streams", read_streams<Avx512>},
};

}  // namespace

Reads avx512_reads() { return {kReads, sizeof kReads / sizeof kReads[0]}; }
