// FindMax@8 against the plain x87 loop and against the fastest plain SSE2
// read of the same array, in ns per element, on several shapes of data.
// Everything is measured in one run with the rounds interleaved; a round
// is the fastest of short batches of calls.  Long arrays are given the
// median of the rounds, short ones the best round.
#include <windows.h>
#include <emmintrin.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Routine = double(__stdcall *)(int count, const double *values);
using Reader = int(__stdcall *)(int count, const double *values);

// The loop as FindMax is specified, left to the compiler (x87: load,
// compare, conditional move).
__attribute__((noipa)) double __stdcall plain_max(int count, const double *values) {
    double m = -1e100;
    for (int i = 0; i < count; ++i)
        if (values[i] > m) m = values[i];
    return m;
}

// A plain read of every byte, folded into Accumulators registers with the
// cheapest operation there is, Vectors aligned 16-byte loads per step, and
// with Ahead > 0 each cache line fetched that many bytes early.  The data
// is page-aligned, so the loads never split a cache line.  The read limit
// of an array is the fastest of the reads in kReaders on that same array.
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
// the rest read one element at a time.  Each load is folded by max into
// its stream's own register: unlike or, max cannot be reordered by the
// compiler, so the loads stay in this order.  With 4 streams this is how
// FindMax reads arrays beyond the caches.
template <int Streams>
__attribute__((noipa)) int __stdcall read_streams(int count, const double *values) {
    __m128d acc[Streams];
    for (__m128d &a : acc) a = _mm_setzero_pd();
    const int part = (count - 16) / Streams / 128 * 128;  // elements in each part
    const double *p[Streams];
    for (int s = 0; s < Streams; ++s) p[s] = values + 8 + s * part;
    for (int n = part / 128; n > 0; --n) {
#pragma GCC unroll 64
        for (int r = 0; r < 128; r += 2)
#pragma GCC unroll 8
            for (int s = 0; s < Streams; ++s) acc[s] = _mm_max_pd(_mm_load_pd(p[s] + r), acc[s]);
#pragma GCC unroll 8
        for (int s = 0; s < Streams; ++s) p[s] += 128;
    }
    for (const double *q = values; q != values + 8; ++q) acc[0] = _mm_max_sd(_mm_load_sd(q), acc[0]);
    for (const double *q = values + 8 + Streams * part; q != values + count; ++q) acc[0] = _mm_max_sd(_mm_load_sd(q), acc[0]);
    for (int s = 1; s < Streams; ++s) acc[0] = _mm_max_pd(acc[s], acc[0]);
    return _mm_movemask_pd(acc[0]);
}

const Reader kReaders[] = {read_all<2, 8, 0>,     read_all<4, 8, 0>,     read_all<4, 16, 0>,     read_all<6, 12, 0>,
                           read_all<2, 4, 0>,     read_all<4, 16, 1024>, read_all<4, 16, 2048>,  read_fetched<1024>,
                           read_fetched<2048>,    read_streams<3>,       read_streams<4>,        read_streams<5>,
                           read_streams<6>};

double seconds() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

volatile double sink_d;
volatile int sink_i;

// Nanoseconds per tick of the time-stamp counter, measured against the
// performance counter over a tenth of a second.
double ns_per_tick() {
    const double t0 = seconds();
    const uint64_t c0 = __rdtsc();
    while (seconds() - t0 < 0.1) {
    }
    return (seconds() - t0) * 1e9 / static_cast<double>(__rdtsc() - c0);
}
const double kNsPerTick = ns_per_tick();

// A plain read of a buffer twice as large as this machine's last-level
// cache, before each round of an array beyond the caches, so that every
// routine starts that round with none of the array cached, whichever ran
// before it: what one routine leaves in the cache, another reading in a
// different order would find there.
void evict_caches() {
    static const std::vector<double> buffer(8 << 20, 1.0);  // 64 MiB
    sink_i = read_all<4, 16, 0>(static_cast<int>(buffer.size()), buffer.data());
}

// ns per element of one round: the fastest of several batches of calls,
// each batch some tens of microseconds, so that most of them see no
// interrupt or other program; an array beyond the caches is a batch alone,
// after the caches are cleared of it.
template <typename Call>
double round_ns(Call call, int count) {
    const bool large = count >= (1 << 20);
    const long calls = large ? 1 : std::min(50000L / count + 1, 2000L);
    if (large) evict_caches();
    uint64_t best = ~0ull;
    for (int batch = 0; batch < (large ? 3 : 20); ++batch) {
        const uint64_t t0 = __rdtsc();
        for (long r = 0; r < calls; ++r) call();
        best = std::min(best, __rdtsc() - t0);
    }
    return static_cast<double>(best) * kNsPerTick / (static_cast<double>(calls) * count);
}

std::wstring beside_this_program(const wchar_t *file) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + file;
}

double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

struct Rng {
    uint64_t state = 0x243F6A8885A308D3ull;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    }
    double uniform() { return static_cast<double>(next()) / 9007199254740992.0; }  // [0, 1)
};

struct Shape {
    const char *name;
    std::function<double(Rng &, int i, int n)> value;
};

const Shape kShapes[] = {
    {"uniform in [-1, 1)", [](Rng &r, int, int) { return 2 * r.uniform() - 1; }},
    {"rising", [](Rng &, int i, int) { return static_cast<double>(i); }},
    {"falling", [](Rng &, int i, int n) { return static_cast<double>(n - i); }},
    {"every element equal", [](Rng &, int, int) { return 1.0; }},
    {"small integers 0 to 9", [](Rng &r, int, int) { return static_cast<double>(r.next() % 10); }},
    {"90% quiet NaNs, else uniform",
     [](Rng &r, int, int) { return r.next() % 10 ? from_bits(0x7FF8000000000000ull) : 2 * r.uniform() - 1; }},
    {"negative, rising", [](Rng &, int i, int n) { return -1.0 - (n - i) * 0x1p-30; }},
    {"negative, every element equal", [](Rng &, int, int) { return -1.0; }},
    {"negative, 90% x86 NaNs (0xFFF8...)",
     [](Rng &r, int, int) { return r.next() % 10 ? from_bits(0xFFF8000000000000ull) : -1 - r.uniform(); }},
    {"subnormals", [](Rng &r, int, int) { return from_bits(r.next() & 0x000FFFFFFFFFFFFFull); }},
    {"every element zero, the first -0", [](Rng &, int i, int) { return i == 0 ? -0.0 : 0.0; }},
};

// Page-aligned, so every reader sees the same alignment.
double *aligned_buffer(int count) {
    return static_cast<double *>(VirtualAlloc(nullptr, count * sizeof(double), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

}  // namespace

int main(int argc, char **argv) {
    HMODULE kestum = LoadLibraryW(beside_this_program(L"kestum.dll").c_str());
    auto find_max = kestum ? reinterpret_cast<Routine>(reinterpret_cast<void *>(GetProcAddress(kestum, "FindMax@8")))
                           : nullptr;
    if (!find_max) {
        std::fprintf(stderr, "kestum.dll or FindMax@8 not found beside this program\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
    const int largest = 8 << 20;
    const int sizes[] = {2048, 32768, largest};
    const char *size_names[] = {"2048 (L1)", "32768 (L2)", "8 Mi (DRAM)"};
    constexpr int kSizes = 3;

    // Each shape is written for each size, so that a rising array rises
    // over its whole length.
    constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];
    std::vector<double *> data;
    for (const Shape &shape : kShapes) {
        for (int n : sizes) {
            double *v = aligned_buffer(n);
            if (!v) {
                std::fprintf(stderr, "out of memory\n");
                return 1;
            }
            Rng rng;
            for (int i = 0; i < n; ++i) v[i] = shape.value(rng, i, n);
            data.push_back(v);
        }
    }

    // All through pointers the compiler cannot see through, so that each
    // is called the same way.
    Routine volatile dll = find_max;
    Routine volatile plain = plain_max;

    // The rounds of each routine on each array: samples[shape][size][0:
    // FindMax, 1: plain, 2 + k: read k].
    constexpr int kReaderCount = sizeof kReaders / sizeof kReaders[0];
    constexpr int kRoutines = 2 + kReaderCount;
    std::vector<std::vector<double>> samples(kShapeCount * kSizes * kRoutines);
    auto of = [&](int s, int z, int k) -> std::vector<double> & { return samples[(s * kSizes + z) * kRoutines + k]; };
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < kShapeCount; ++s) {
            for (int z = 0; z < kSizes; ++z) {
                const double *v = data[s * kSizes + z];
                int n = sizes[z];
                of(s, z, 1).push_back(round_ns([&] { sink_d = plain(n, v); }, n));
                // FindMax beside each read.
                for (int k = 0; k < kReaderCount; ++k) {
                    of(s, z, 0).push_back(round_ns([&] { sink_d = dll(n, v); }, n));
                    of(s, z, 2 + k).push_back(round_ns([&] { sink_i = kReaders[k](n, v); }, n));
                }
            }
        }
    }

    // Each routine's figure is the median of its rounds, which does not
    // fall as more rounds are taken: FindMax, timed beside every read, has
    // more of them than any one read.  The limit for an array is the
    // fastest read's figure on that same array.
    auto median = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
    };
    auto figure = [&](int s, int z, int k) { return median(of(s, z, k)); };
    auto limit = [&](int s, int z) {
        double fastest = 1e30;
        for (int k = 0; k < kReaderCount; ++k) fastest = std::min(fastest, figure(s, z, 2 + k));
        return fastest;
    };

    std::printf("FindMax@8 in ns per element, and its share of the read limit (the fastest plain\n"
                "SSE2 read of the same array); medians of %d interleaved rounds\n\n",
                rounds);
    std::printf("%-36s", "data");
    for (const char *name : size_names) std::printf(" %18s", name);
    std::printf("\n");
    std::vector<double> worst(kSizes, 1e30);
    std::vector<int> worst_shape(kSizes, 0);
    for (int s = 0; s < kShapeCount; ++s) {
        std::printf("%-36s", kShapes[s].name);
        for (int z = 0; z < kSizes; ++z) {
            const double t = figure(s, z, 0);
            const double share = 100 * limit(s, z) / t;
            if (share < worst[z]) worst[z] = share, worst_shape[z] = s;
            std::printf("   %6.3f %6.0f%%   ", t, share);
        }
        std::printf("\n");
    }
    std::printf("%-36s", "read limit, over the shapes");
    for (int z = 0; z < kSizes; ++z) {
        double low = 1e30, high = 0;
        for (int s = 0; s < kShapeCount; ++s) low = std::min(low, limit(s, z)), high = std::max(high, limit(s, z));
        std::printf("   %6.3f to %5.3f   ", low, high);
    }
    std::printf("\n%-36s", "plain x87 loop, uniform");
    for (int z = 0; z < kSizes; ++z) std::printf("   %6.3f          ", figure(0, z, 1));
    std::printf("\n\nworst shape:");
    for (int z = 0; z < kSizes; ++z) std::printf(" %s %.0f%% (%s)%s", size_names[z], worst[z], kShapes[worst_shape[z]].name,
                                                 z + 1 < kSizes ? ";" : "\n");

    // Short arrays: the call and set-up against the plain loop, on uniform data.
    std::printf("\nshort arrays, uniform data: ns per call, best of %d interleaved rounds\n\n", rounds);
    std::printf("%6s %10s %10s %9s\n", "count", "FindMax@8", "plain x87", "speed-up");
    const double *u = data[0];
    double slowest = 1e30;
    int slowest_count = 0;
    for (int count = 1; count <= 64; ++count) {
        double t[2] = {1e30, 1e30};
        for (int r = 0; r < rounds; ++r) {
            t[0] = std::min(t[0], count * round_ns([&] { sink_d = dll(count, u); }, count));
            t[1] = std::min(t[1], count * round_ns([&] { sink_d = plain(count, u); }, count));
        }
        if (t[1] / t[0] < slowest) slowest = t[1] / t[0], slowest_count = count;
        if (count <= 8 || count % 8 == 0) std::printf("%6d %10.2f %10.2f %8.2fx\n", count, t[0], t[1], t[1] / t[0]);
    }
    std::printf("\nlowest speed-up over counts 1 to 64: %.2fx, at count %d\n", slowest, slowest_count);
    return 0;
}
