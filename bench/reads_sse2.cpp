// The plain SSE2 reads of the read limit.  Built with -msse2 alone: an AVX
// encoding here would make the SSE2 limit an AVX one.
#if defined(__AVX__)
#error "reads_sse2.cpp must be built without AVX"
#endif
#include <emmintrin.h>

#include "reads.h"

namespace {

// A plain read of every byte, folded into Accumulators registers with the
// cheapest operation there is, Vectors aligned 16-byte loads per step, and
// with Ahead > 0 each cache line fetched that many bytes early.  The data
// is page-aligned, so the loads never split a cache line.
template <int Accumulators, int Vectors, int Ahead>
__attribute__((noipa)) int __stdcall read_all(int count, const double *values) {
    static_assert(Vectors % Accumulators == 0 && Vectors % 4 == 0);
    __m128i acc[Accumulators];
    for (__m128i &a : acc) a = _mm_setzero_si128();
    const __m128i *p = reinterpret_cast<const __m128i *>(values);
    const __m128i *end = p + count / (2 * Vectors) * Vectors;
    for (; p != end; p += Vectors) {
        if (Ahead > 0) {
            const char *ahead = reinterpret_cast<const char *>(p) + Ahead;
            for (int line = 0; line < Vectors / 4; ++line) _mm_prefetch(ahead + 64 * line, _MM_HINT_T0);
        }
#pragma GCC unroll 16
        for (int k = 0; k < Vectors; ++k) acc[k % Accumulators] = _mm_or_si128(acc[k % Accumulators], _mm_load_si128(p + k));
    }
    for (const double *q = reinterpret_cast<const double *>(p); q != values + count; ++q)
        acc[0] = _mm_or_si128(acc[0], _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)));
    for (int k = 1; k < Accumulators; ++k) acc[0] = _mm_or_si128(acc[0], acc[k]);
    return _mm_movemask_epi8(acc[0]);
}

// The same read a kilobyte at a time, each kilobyte's lines fetched Ahead
// bytes early before it is read.
template <int Ahead>
__attribute__((noipa)) int __stdcall read_fetched(int count, const double *values) {
    __m128i acc[4];
    for (__m128i &a : acc) a = _mm_setzero_si128();
    const __m128i *p = reinterpret_cast<const __m128i *>(values);
    const __m128i *end = p + count / 128 * 64;
    for (; p != end; p += 64) {
#pragma GCC unroll 16
        for (int line = 0; line < 16; ++line) _mm_prefetch(reinterpret_cast<const char *>(p) + Ahead + 64 * line, _MM_HINT_T0);
#pragma GCC unroll 64
        for (int k = 0; k < 64; ++k) acc[k % 4] = _mm_or_si128(acc[k % 4], _mm_load_si128(p + k));
    }
    for (const double *q = reinterpret_cast<const double *>(p); q != values + count; ++q)
        acc[0] = _mm_or_si128(acc[0], _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(acc[0], acc[1]), _mm_or_si128(acc[2], acc[3])));
}

// The same read as Streams streams at once, from parts of the array far
// apart, 16 bytes of each in turn: from memory, several streams come in
// faster than one.  The parts are whole kilobytes from the 64th byte on,
// the rest read one element at a time (all of an array too short for a
// kilobyte in each part).  Each load is folded by max into its stream's
// own register: unlike or, max cannot be reordered by the compiler, so the
// loads stay in this order.  With 4 streams this is how the SSE2 fold of
// FindMax reads arrays beyond the caches.
template <int Streams>
__attribute__((noipa)) int __stdcall read_streams(int count, const double *values) {
    __m128d acc[Streams];
    for (__m128d &a : acc) a = _mm_setzero_pd();
    const int head = count < 8 ? count : 8;
    const int part = count < 16 ? 0 : (count - 16) / Streams / 128 * 128;  // elements in each part
    const double *p[Streams];
    for (int s = 0; s < Streams; ++s) p[s] = values + head + s * part;
    for (int n = part / 128; n > 0; --n) {
#pragma GCC unroll 64
        for (int r = 0; r < 128; r += 2)
#pragma GCC unroll 8
            for (int s = 0; s < Streams; ++s) acc[s] = _mm_max_pd(_mm_load_pd(p[s] + r), acc[s]);
#pragma GCC unroll 8
        for (int s = 0; s < Streams; ++s) p[s] += 128;
    }
    for (const double *q = values; q != values + head; ++q) acc[0] = _mm_max_sd(_mm_load_sd(q), acc[0]);
    for (const double *q = values + head + Streams * part; q != values + count; ++q) acc[0] = _mm_max_sd(_mm_load_sd(q), acc[0]);
    for (int s = 1; s < Streams; ++s) acc[0] = _mm_max_pd(acc[s], acc[0]);
    return _mm_movemask_pd(acc[0]);
}

const Read kReads[] = {
    {"SSE2 1 stream, 2 acc x 8 loads", read_all<2, 8, 0>},
    {"SSE2 1 stream, 4 acc x 8 loads", read_all<4, 8, 0>},
    {"SSE2 1 stream, 4 acc x 16 loads", read_all<4, 16, 0>},
    {"SSE2 1 stream, 6 acc x 12 loads", read_all<6, 12, 0>},
    {"SSE2 1 stream, 2 acc x 4 loads", read_all<2, 4, 0>},
    {"SSE2 1 stream, 4 acc x 16 loads, fetch +1024", read_all<4, 16, 1024>},
    {"SSE2 1 stream, 4 acc x 16 loads, fetch +2048", read_all<4, 16, 2048>},
    {"SSE2 1 stream, 1 KiB fetched +1024", read_fetched<1024>},
    {"SSE2 1 stream, 1 KiB fetched +2048", read_fetched<2048>},
    {"SSE2 3 streams", read_streams<3>},
    {"SSE2 4 streams", read_streams<4>},
    {"SSE2 5 streams", read_streams<5>},
    {"SSE2 6 streams", read_streams<6>},
};

}  // namespace

Reads sse2_reads() { return {"SSE2", kReads, sizeof kReads / sizeof kReads[0]}; }

int __stdcall sse2_read_once(int count, const double *values) { return read_all<4, 16, 0>(count, values); }
