// The plain SSE2 reads of the read limit.  Built with -msse2 alone: an AVX
// encoding here would make the SSE2 read an AVX one.
#if defined(__AVX__)
#error "reads_sse2.cpp must be built without AVX"
#endif
#include <emmintrin.h>

#include "read_loops.h"

namespace {

struct Sse2 {
    using Bits = __m128i;
    static constexpr int kLanes = 2;
    static Bits zero() { return _mm_setzero_si128(); }
    static Bits load(const double *p) { return _mm_load_si128(reinterpret_cast<const Bits *>(p)); }
    static Bits load_few(const double *p, int) { return _mm_loadl_epi64(reinterpret_cast<const Bits *>(p)); }
    static Bits either(Bits a, Bits b) { return _mm_or_si128(a, b); }
    static Bits larger(Bits a, Bits b) { return _mm_castpd_si128(_mm_max_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b))); }
    static int any(Bits a) { return _mm_movemask_epi8(a); }
};

const Read kReads[] = {
    {"SSE2 read, 1 stream", read_one_stream<Sse2>},
    {"SSE2 read, 4 streams", read_streams<Sse2>},
};

}  // namespace

Reads sse2_reads() { return {kReads, sizeof kReads / sizeof kReads[0]}; }

int __stdcall sse2_read_once(int count, const double *values) { return read_one_stream<Sse2>(count, values); }
