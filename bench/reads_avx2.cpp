// The plain AVX2 reads of the read limit: 32-byte loads, which from L1
// move twice the bytes of SSE2's per cycle.  Built with -mavx2 on this
// file alone, and called only when the processor and the system have
// AVX2.  GCC ends every function here that touches a ymm register with
// vzeroupper, so the SSE code timed after it pays no transition.
#if !defined(__AVX2__)
#error "reads_avx2.cpp must be built with -mavx2"
#endif
#include <immintrin.h>

#include "reads.h"

namespace {

int movemask(__m256i a) { return _mm_movemask_epi8(_mm_or_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1))); }

// The SSE2 read_all with 32-byte loads: Accumulators registers, Vectors
// loads per step, each line fetched Ahead bytes early when Ahead > 0.
template <int Accumulators, int Vectors, int Ahead>
__attribute__((noipa)) int __stdcall read_all(int count, const double *values) {
    static_assert(Vectors % Accumulators == 0 && Vectors % 2 == 0);
    __m256i acc[Accumulators];
    for (__m256i &a : acc) a = _mm256_setzero_si256();
    const __m256i *p = reinterpret_cast<const __m256i *>(values);
    const __m256i *end = p + count / (4 * Vectors) * Vectors;
    for (; p != end; p += Vectors) {
        if (Ahead > 0) {
            const char *ahead = reinterpret_cast<const char *>(p) + Ahead;
            for (int line = 0; line < Vectors / 2; ++line) _mm_prefetch(ahead + 64 * line, _MM_HINT_T0);
        }
#pragma GCC unroll 16
        for (int k = 0; k < Vectors; ++k)
            acc[k % Accumulators] = _mm256_or_si256(acc[k % Accumulators], _mm256_load_si256(p + k));
    }
    for (const double *q = reinterpret_cast<const double *>(p); q != values + count; ++q)
        acc[0] = _mm256_or_si256(acc[0], _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q))));
    for (int k = 1; k < Accumulators; ++k) acc[0] = _mm256_or_si256(acc[0], acc[k]);
    return movemask(acc[0]);
}

// The SSE2 read_streams with 32-byte loads: Streams parts far apart, whole
// kilobytes from the 64th byte on, folded by max in order.
template <int Streams>
__attribute__((noipa)) int __stdcall read_streams(int count, const double *values) {
    __m256d acc[Streams];
    for (__m256d &a : acc) a = _mm256_setzero_pd();
    const int head = count < 8 ? count : 8;
    const int part = count < 16 ? 0 : (count - 16) / Streams / 128 * 128;  // elements in each part
    const double *p[Streams];
    for (int s = 0; s < Streams; ++s) p[s] = values + head + s * part;
    for (int n = part / 128; n > 0; --n) {
#pragma GCC unroll 32
        for (int r = 0; r < 128; r += 4)
#pragma GCC unroll 8
            for (int s = 0; s < Streams; ++s) acc[s] = _mm256_max_pd(_mm256_load_pd(p[s] + r), acc[s]);
#pragma GCC unroll 8
        for (int s = 0; s < Streams; ++s) p[s] += 128;
    }
    __m128d low = _mm_setzero_pd();
    for (const double *q = values; q != values + head; ++q) low = _mm_max_sd(_mm_load_sd(q), low);
    for (const double *q = values + head + Streams * part; q != values + count; ++q) low = _mm_max_sd(_mm_load_sd(q), low);
    for (int s = 1; s < Streams; ++s) acc[0] = _mm256_max_pd(acc[s], acc[0]);
    return _mm256_movemask_pd(acc[0]) | _mm_movemask_pd(low);
}

const Read kReads[] = {
    {"AVX2 1 stream, 2 acc x 8 loads", read_all<2, 8, 0>},
    {"AVX2 1 stream, 4 acc x 8 loads", read_all<4, 8, 0>},
    {"AVX2 1 stream, 4 acc x 16 loads", read_all<4, 16, 0>},
    {"AVX2 1 stream, 6 acc x 12 loads", read_all<6, 12, 0>},
#if defined(__x86_64__)
    // x64 has the 16 registers for them.
    {"AVX2 1 stream, 8 acc x 16 loads", read_all<8, 16, 0>},
#endif
    {"AVX2 1 stream, 4 acc x 16 loads, fetch +1024", read_all<4, 16, 1024>},
    {"AVX2 1 stream, 4 acc x 16 loads, fetch +2048", read_all<4, 16, 2048>},
    {"AVX2 3 streams", read_streams<3>},
    {"AVX2 4 streams", read_streams<4>},
    {"AVX2 5 streams", read_streams<5>},
    {"AVX2 6 streams", read_streams<6>},
};

}  // namespace

Reads avx2_reads() { return {"AVX2", kReads, sizeof kReads / sizeof kReads[0]}; }
