// The plain AVX2 reads of the read limit: 32-byte loads.  Built with -mavx2
// on this file alone, and called only where the processor has AVX2 and the
// system saves the YMM registers.  GCC ends every function here that
// touches a YMM register with vzeroupper, so that the SSE code timed after
// it pays no transition.
#if !defined(__AVX2__) || defined(__AVX512F__)
#error "reads_avx2.cpp must be built with -mavx2 and without AVX-512"
#endif
#include <immintrin.h>

#include "read_loops.h"

namespace {

struct Avx2 {
    using Bits = __m256i;
    static constexpr int kLanes = 4;
    static Bits zero() { return _mm256_setzero_si256(); }
    static Bits load(const double *p) { return _mm256_load_si256(reinterpret_cast<const Bits *>(p)); }
    // The mask of the n lanes below from a sliding window on a table: built
    // from n in registers, on 32-bit x86, it would wait for n's two halves
    // to be stored and loaded as one.
    static Bits load_few(const double *p, int n) {
        static const long long kLowLanes[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
        const Bits below_n = _mm256_loadu_si256(reinterpret_cast<const Bits *>(kLowLanes + 4 - n));
        return _mm256_maskload_epi64(reinterpret_cast<const long long *>(p), below_n);
    }
    static Bits either(Bits a, Bits b) { return _mm256_or_si256(a, b); }
    static Bits larger(Bits a, Bits b) { return _mm256_castpd_si256(_mm256_max_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b))); }
    static int any(Bits a) { return _mm256_movemask_epi8(a); }
};

const Read kReads[] = {
    {"AVX2 read, 1 stream", read_one_stream<Avx2>},
    {"AVX2 read, 4 streams", read_streams<Avx2>},
};

}  // namespace

Reads avx2_reads() { return {kReads, sizeof kReads / sizeof kReads[0]}; }
