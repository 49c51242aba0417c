// FindMax@8 against the plain x87 loop and against a pure SSE2 read of the
// same bytes, in ns per element.  All three are measured in one run, with
// the rounds interleaved, and the best round of each is kept.
#include <windows.h>
#include <emmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using FindMax = double(__stdcall *)(int count, const double *values);

// The loop as FindMax is specified, left to the compiler (x87: load,
// compare, conditional move).
__attribute__((noipa)) double __stdcall plain_max(int count, const double *values) {
    double m = -1e100;
    for (int i = 0; i < count; ++i)
        if (values[i] > m) m = values[i];
    return m;
}

// The memory limit: every byte loaded once with SSE2 and folded in with
// the cheapest operation there is.
__attribute__((noipa)) int __stdcall read_limit(int count, const double *values) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i *p = reinterpret_cast<const __m128i *>(values + i);
        a = _mm_or_si128(a, _mm_loadu_si128(p));
        b = _mm_or_si128(b, _mm_loadu_si128(p + 1));
        c = _mm_or_si128(c, _mm_loadu_si128(p + 2));
        d = _mm_or_si128(d, _mm_loadu_si128(p + 3));
    }
    for (; i < count; ++i) a = _mm_or_si128(a, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(values + i)));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
}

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

// ns per element of one round: enough calls to take a few milliseconds.
template <typename Call>
double round_ns(Call call, int count, long calls) {
    double t0 = seconds();
    for (long r = 0; r < calls; ++r) call();
    return (seconds() - t0) * 1e9 / (static_cast<double>(calls) * count);
}

std::wstring beside_this_program(const wchar_t *file) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + file;
}

}  // namespace

int main(int argc, char **argv) {
    HMODULE kestum = LoadLibraryW(beside_this_program(L"kestum.dll").c_str());
    auto find_max = kestum ? reinterpret_cast<FindMax>(reinterpret_cast<void *>(GetProcAddress(kestum, "FindMax@8")))
                           : nullptr;
    if (!find_max) {
        std::fprintf(stderr, "kestum.dll or FindMax@8 not found beside this program\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;

    // Uniform doubles in [-1, 1), in a buffer aligned as new[] aligns it.
    const int largest = 8 << 20;
    std::vector<double> data(largest);
    uint64_t state = 0x243F6A8885A308D3ull;
    for (double &x : data) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        x = static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
    const double *v = data.data();

    // All three through a pointer the compiler cannot see through, so that
    // each is called the same way.
    FindMax volatile dll = find_max;
    double(__stdcall *volatile plain)(int, const double *) = plain_max;
    int(__stdcall *volatile read)(int, const double *) = read_limit;

    auto table = [&](const char *title, std::initializer_list<int> counts) {
        std::printf("ns per element, best of %d interleaved rounds; %s\n\n", rounds, title);
        std::printf("%9s %10s %10s %10s %10s %10s\n", "count", "FindMax@8", "plain x87", "SSE2 read", "speed-up",
                    "of limit");
        for (int count : counts) {
            const long calls = count >= largest ? 3 : 8000000L / count + 1;
            double best[3] = {1e30, 1e30, 1e30};
            for (int r = 0; r < rounds; ++r) {
                double t[3] = {
                    round_ns([&] { sink_d = dll(count, v); }, count, calls),
                    round_ns([&] { sink_d = plain(count, v); }, count, calls),
                    round_ns([&] { sink_i = read(count, v); }, count, calls),
                };
                for (int k = 0; k < 3; ++k)
                    if (t[k] < best[k]) best[k] = t[k];
            }
            std::printf("%9d %10.3f %10.3f %10.3f %9.1fx %9.0f%%\n", count, best[0], best[1], best[2],
                        best[1] / best[0], 100 * best[2] / best[0]);
        }
    };
    table("uniform doubles in [-1, 1)", {1, 2, 3, 4, 8, 16, 2048, 65536, largest});

    // The hard case for the block test: every element is a new maximum, so
    // every block is scanned element by element.
    for (int i = 0; i < largest; ++i) data[i] = i;
    std::printf("\n");
    table("rising values, each a new maximum", {2048, 65536, largest});
    return 0;
}
