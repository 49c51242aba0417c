// FindMax@8 against the plain loops a host compiler makes of it and
// against the fastest plain read of the same array, in ns per element, on
// several shapes of data and on arrays of every power of two from 1 to
// 8 Mi elements.  Each round times every routine once on an array, each
// round starting one further along the list of routines, so that no
// routine always follows the same one; a round is the fastest of short
// batches of calls.  Long arrays are given the median of the rounds, the
// short ones of the second table the best round.
//
//   findmax_bench [ROUNDS] [--quick] [--csv FILE]
//
// --quick: 3 rounds, uniform data only, for the tests.  --csv: every
// figure, one line each.  Progress goes to stderr, the tables to stdout.
#include <windows.h>
#include <cpuid.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bits.h"
#include "library.h"
#include "reads.h"
#include "rng.h"

#if defined(__i386__) && __FLT_EVAL_METHOD__ != 2
#error "findmax_bench.cpp holds the plain x87 loop: build it for x87 arithmetic (-mfpmath=387, GCC's 32-bit default)"
#endif

namespace {

#if defined(__x86_64__)
constexpr const char *kArch = "x64";
#else
constexpr const char *kArch = "x86";

// The plain x87 loop, the one a 32-bit host compiler made by default
// before SSE2 (load, fucomi, fcmov).  What it promises: NaNs are skipped
// and the first of equal values stays.  What it does not: loading a
// signaling NaN raises the invalid exception, and loading a subnormal
// double the denormal one, so it traps on those when the caller has
// unmasked them in the x87 control word.  The x87 unit has no
// denormals-are-zero, so MXCSR changes nothing here.  x64 has no x87 loop:
// its compilers do double arithmetic in SSE2.
__attribute__((noipa)) double __stdcall plain_max_x87(int count, const double *values) { return plain_max(count, values); }
#endif

const char kLoopsNote[] =
    "The plain loops skip NaNs and keep the first of equal values, as FindMax does, but:\n"
#if defined(__i386__)
    "  the x87 loop traps on a signaling NaN or a subnormal when the caller has unmasked\n"
    "  the invalid or denormal exception in the x87 control word;\n"
#endif
    "  the SSE2 loop (maxsd) traps on any NaN, quiet too, or a subnormal when the caller\n"
    "  has unmasked the invalid or denormal exception in MXCSR, and takes subnormals as\n"
    "  zeros when MXCSR's DAZ bit is set.\n"
    "  They are timed here on uniform data with every exception masked, as by default.\n";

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

// The processor has AVX2 and the system saves the ymm registers
// (XCR0 bits 1 and 2: SSE and AVX state).
bool has_avx2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));  // _xgetbv needs -mxsave, which this file must not have
    if ((lo & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

// The data cache sizes in bytes, L1 to L3, as the system reports them
// (0 where it reports none).
struct Caches {
    unsigned long bytes[3] = {0, 0, 0};
};
Caches caches() {
    Caches result;
    DWORD length = 0;
    GetLogicalProcessorInformation(nullptr, &length);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    if (!GetLogicalProcessorInformation(info.data(), &length)) return result;
    for (size_t i = 0; i < length / sizeof info[0]; ++i) {
        const CACHE_DESCRIPTOR &c = info[i].Cache;
        if (info[i].Relationship == RelationCache && c.Level >= 1 && c.Level <= 3 && c.Type != CacheInstruction)
            result.bytes[c.Level - 1] = std::max(result.bytes[c.Level - 1], static_cast<unsigned long>(c.Size));
    }
    return result;
}

// A plain read of a buffer twice as large as this machine's last-level
// cache, before each round of an array beyond the caches, so that every
// routine starts that round with none of the array cached, whichever ran
// before it: what one routine leaves in the cache, another reading in a
// different order would find there.
void evict_caches() {
    static const std::vector<double> buffer(8 << 20, 1.0);  // 64 MiB
    sink_i = sse2_read_once(static_cast<int>(buffer.size()), buffer.data());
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

// One line on stderr that says how far the run has got, rewritten in place
// on a console at most ten times a second, and a line every few seconds
// when stderr is a file or a pipe.
class Progress {
  public:
    explicit Progress(long total) : total_(total), console_(GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR) {}
    void step(const char *what, const char *size, int round, int rounds) {
        ++done_;
        const double now = seconds();
        if (now - shown_ < (console_ ? 0.1 : 5.0) && done_ != total_) return;
        shown_ = now;
        char line[120];
        std::snprintf(line, sizeof line, "[%ld/%ld] %s, %s, round %d of %d, %.0f s", done_, total_, what, size, round, rounds,
                      now - start_);
        // Padded over what the line before left, with no escape sequence,
        // which not every console reads.
        if (console_) std::fprintf(stderr, "\r%-79s", line);
        else std::fprintf(stderr, "%s\n", line);
        std::fflush(stderr);
    }
    void finish() {
        if (console_) std::fprintf(stderr, "\n");
    }

  private:
    long total_, done_ = 0;
    bool console_;
    double start_ = seconds(), shown_ = 0;
};

// FindMax from a DLL by that name beside the program, or null.  The test
// build's DLL has the same name as the shipped one, so each is loaded by
// its full path, and taken only when the loader gives a module other than
// the one loaded before.
Routine find_max_in(const wchar_t *file, HMODULE &loaded) {
    HMODULE dll = LoadLibraryW(beside_this_program(file).c_str());
    if (!dll || dll == loaded) return nullptr;
    loaded = dll;
    FARPROC f = GetProcAddress(dll, "FindMax@8");
    if (!f) f = GetProcAddress(dll, "FindMax");  // an x64 export table may have only the undecorated name
    return reinterpret_cast<Routine>(reinterpret_cast<void *>(f));
}

// Every shape's random values come from this seed, the same in every run.
constexpr uint64_t kSeed = 0x243F6A8885A308D3ull;

struct Shape {
    const char *name;
    std::function<double(Rng &, int i, int n)> value;
};

// The first shape is the one the plain loops and the short arrays are
// timed on.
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
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];

// Page-aligned, so every reader sees the same alignment.
double *aligned_buffer(int count) {
    return static_cast<double *>(VirtualAlloc(nullptr, count * sizeof(double), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// Everything timed: FindMax from each DLL, the plain loops, the reads.
struct Timed {
    enum Kind { kFindMax, kLoop, kRead } kind;
    std::string name, isa;
    Routine routine;
    Reader reader;
};

double median(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    return x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
}

std::string size_name(int n) {
    return n >= (1 << 20) ? std::to_string(n >> 20) + " Mi" : n >= 1024 ? std::to_string(n >> 10) + " Ki" : std::to_string(n);
}

// A CSV field, quoted when it holds a comma or a quote.
std::string field(const std::string &s) {
    if (s.find_first_of(",\"") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 11;
    bool quick = false;
    const char *csv_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            quick = true;
        } else if (!std::strcmp(argv[i], "--csv") && i + 1 < argc) {
            csv_path = argv[++i];
        } else if (std::atoi(argv[i]) > 0) {
            rounds = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: findmax_bench [ROUNDS] [--quick] [--csv FILE]\n");
            return 2;
        }
    }
    if (quick) rounds = 3;

    HMODULE loaded = nullptr;
    const Routine find_max = find_max_in(L"kestum.dll", loaded);
    if (!find_max) {
        std::fprintf(stderr, "kestum.dll or FindMax@8 not found beside this program\n");
        return 1;
    }
    // A test build of kestum with the AVX2 fold compiled out, when there
    // is one: its FindMax is timed as a routine of its own.
    const Routine find_max_sse2 = find_max_in(L"sse2\\kestum.dll", loaded);
    if (!find_max_sse2 && GetFileAttributesW(beside_this_program(L"sse2\\kestum.dll").c_str()) != INVALID_FILE_ATTRIBUTES)
        std::fprintf(stderr, "sse2\\kestum.dll is there but gives no FindMax of its own: left out\n");
    const bool avx2 = has_avx2();
    const Caches cache = caches();

    std::vector<Timed> timed = {{Timed::kFindMax, "FindMax", "the DLL's choice", find_max, nullptr}};
    if (find_max_sse2) timed.push_back({Timed::kFindMax, "FindMax, SSE2 fold", "SSE2", find_max_sse2, nullptr});
#if defined(__i386__)
    timed.push_back({Timed::kLoop, "plain x87 loop", "x87", plain_max_x87, nullptr});
#endif
    timed.push_back({Timed::kLoop, "plain SSE2 loop", "SSE2", plain_max_sse2, nullptr});
    std::vector<Reads> read_sets = {sse2_reads()};
    if (avx2) read_sets.push_back(avx2_reads());
    for (const Reads &set : read_sets)
        for (int k = 0; k < set.count; ++k) timed.push_back({Timed::kRead, set.reads[k].name, set.isa, nullptr, set.reads[k].read});
    const int kTimed = static_cast<int>(timed.size());

    std::vector<int> sizes;
    for (int n = 1; n <= (8 << 20); n *= 2) sizes.push_back(n);
    const int kSizes = static_cast<int>(sizes.size());
    // The main table's columns, as indices into sizes.
    const int table_counts[] = {2048, 32768, 8 << 20};
    int table_sizes[3];
    for (int c = 0; c < 3; ++c)
        table_sizes[c] = static_cast<int>(std::find(sizes.begin(), sizes.end(), table_counts[c]) - sizes.begin());
    const char *table_names[] = {"2048 (L1)", "32768 (L2)", "8 Mi (DRAM)"};
    const int shapes = quick ? 1 : kShapeCount;

    std::fprintf(stderr, "findmax_bench, %s: %d routines on %d shapes of %d sizes, %d rounds; AVX2 reads %s\n", kArch, kTimed,
                 shapes, kSizes, rounds, avx2 ? "included" : "left out (no AVX2 here)");
    Progress progress(static_cast<long>(shapes) * rounds * kSizes + 64);

    // samples[(shape * kSizes + size) * kTimed + routine]: the rounds.  The
    // plain loops are timed on the first shape alone.
    std::vector<std::vector<double>> samples(static_cast<size_t>(shapes) * kSizes * kTimed);
    auto of = [&](int s, int z, int k) -> std::vector<double> & { return samples[(s * kSizes + z) * kTimed + k]; };
    for (int s = 0; s < shapes; ++s) {
        // Each shape is written for each size, so that a rising array
        // rises over its whole length.
        std::vector<double *> data;
        for (int n : sizes) {
            double *v = aligned_buffer(n);
            if (!v) {
                std::fprintf(stderr, "out of memory\n");
                return 1;
            }
            Rng rng(kSeed);
            for (int i = 0; i < n; ++i) v[i] = kShapes[s].value(rng, i, n);
            data.push_back(v);
        }
        for (int r = 0; r < rounds; ++r) {
            for (int z = 0; z < kSizes; ++z) {
                const double *v = data[z];
                const int n = sizes[z];
                for (int i = 0; i < kTimed; ++i) {
                    const int k = (i + r + z) % kTimed;
                    const Timed &t = timed[k];
                    if (t.kind == Timed::kLoop && s != 0) continue;
                    // Through pointers the compiler cannot see through, so
                    // that each is called the same way.
                    Routine volatile routine = t.routine;
                    Reader volatile reader = t.reader;
                    of(s, z, k).push_back(t.reader ? round_ns([&] { sink_i = reader(n, v); }, n)
                                                   : round_ns([&] { sink_d = routine(n, v); }, n));
                }
                progress.step(kShapes[s].name, size_name(n).c_str(), r + 1, rounds);
            }
        }
        for (double *v : data) VirtualFree(v, 0, MEM_RELEASE);
    }

    // Each routine's figure is the median of its rounds.  The limit for an
    // array is the fastest read's figure on that same array; the limit of
    // an instruction set the fastest of its own reads.
    auto figure = [&](int s, int z, int k) { return of(s, z, k).empty() ? 0.0 : median(of(s, z, k)); };
    auto limit_of = [&](int s, int z, const char *isa) {
        double fastest = 1e30;
        for (int k = 0; k < kTimed; ++k)
            if (timed[k].kind == Timed::kRead && (!isa || timed[k].isa == isa)) fastest = std::min(fastest, figure(s, z, k));
        return fastest;
    };
    auto limit = [&](int s, int z) { return limit_of(s, z, nullptr); };

    // Short arrays: the call and set-up against the plain loops, on
    // uniform data, in ns per call, the best round of each.
    std::vector<int> short_routines;
    for (int k = 0; k < kTimed; ++k)
        if (timed[k].kind != Timed::kRead) short_routines.push_back(k);
    std::vector<std::vector<double>> per_call(65, std::vector<double>(kTimed, 1e30));
    {
        double *u = aligned_buffer(64);
        Rng rng(kSeed);
        for (int i = 0; i < 64; ++i) u[i] = kShapes[0].value(rng, i, 64);
        for (int count = 1; count <= 64; ++count) {
            for (int r = 0; r < rounds; ++r) {
                for (size_t i = 0; i < short_routines.size(); ++i) {
                    const int k = short_routines[(i + r) % short_routines.size()];
                    Routine volatile routine = timed[k].routine;
                    per_call[count][k] = std::min(per_call[count][k], count * round_ns([&] { sink_d = routine(count, u); }, count));
                }
            }
            progress.step("short arrays", std::to_string(count).c_str(), rounds, rounds);
        }
    }
    progress.finish();

    std::printf("kestum FindMax@8, %s build; the read limit is the fastest plain read of the same array\n"
                "(SSE2%s); caches L1d %lu KiB, L2 %lu KiB, L3 %lu KiB as the system reports them\n\n",
                kArch, avx2 ? " or AVX2" : " only: no AVX2 here", cache.bytes[0] >> 10, cache.bytes[1] >> 10,
                cache.bytes[2] >> 10);
    for (int k = 0; k < kTimed; ++k) {
        if (timed[k].kind != Timed::kFindMax) continue;
        std::printf("%s in ns per element, and its share of the read limit; medians of %d interleaved rounds\n\n",
                    timed[k].name.c_str(), rounds);
        std::printf("%-36s", "data");
        for (const char *name : table_names) std::printf(" %18s", name);
        std::printf("\n");
        double worst[3] = {1e30, 1e30, 1e30};
        int worst_shape[3] = {0, 0, 0};
        for (int s = 0; s < shapes; ++s) {
            std::printf("%-36s", kShapes[s].name);
            for (int c = 0; c < 3; ++c) {
                const int z = table_sizes[c];
                const double t = figure(s, z, k);
                const double share = 100 * limit(s, z) / t;
                if (share < worst[c]) worst[c] = share, worst_shape[c] = s;
                std::printf("   %6.3f %6.0f%%   ", t, share);
            }
            std::printf("\n");
        }
        // The limits and the plain loops once, under the first table.
        std::vector<const char *> isas = {nullptr};  // the limit, then each instruction set's
        for (const Reads &set : read_sets) isas.push_back(set.isa);
        for (const char *isa : k == 0 ? isas : std::vector<const char *>{}) {
            std::printf("%-36s", isa ? ("  " + std::string(isa) + " reads alone").c_str() : "read limit, over the shapes");
            for (int c = 0; c < 3; ++c) {
                double low = 1e30, high = 0;
                for (int s = 0; s < shapes; ++s) {
                    const double l = limit_of(s, table_sizes[c], isa);
                    low = std::min(low, l), high = std::max(high, l);
                }
                std::printf("   %6.3f to %5.3f   ", low, high);
            }
            std::printf("\n");
        }
        for (int j = 0; j < kTimed; ++j) {
            if (timed[j].kind != Timed::kLoop || k != 0) continue;
            std::printf("%-36s", (timed[j].name + ", uniform").c_str());
            for (int c = 0; c < 3; ++c) std::printf("   %6.3f          ", figure(0, table_sizes[c], j));
            std::printf("\n");
        }
        std::printf("\nworst shape:");
        for (int c = 0; c < 3; ++c)
            std::printf(" %s %.0f%% (%s)%s", table_names[c], worst[c], kShapes[worst_shape[c]].name, c < 2 ? ";" : "\n");
        std::printf("\n");
    }

    // Every size, on uniform data: the curve that bench/plot.py draws.
    std::printf("uniform data, every size: ns per element (share of the read limit); medians of %d rounds\n\n", rounds);
    std::printf("%8s", "size");
    for (int k = 0; k < kTimed; ++k)
        if (timed[k].kind != Timed::kRead) std::printf(" %19.19s", timed[k].name.c_str());
    for (const Reads &set : read_sets) std::printf(" %19s", (std::string(set.isa) + " read limit").c_str());
    std::printf("\n");
    for (int z = 0; z < kSizes; ++z) {
        std::printf("%8s", size_name(sizes[z]).c_str());
        for (int k = 0; k < kTimed; ++k)
            if (timed[k].kind != Timed::kRead) std::printf("   %8.3f (%4.0f%%)", figure(0, z, k), 100 * limit(0, z) / figure(0, z, k));
        for (const Reads &set : read_sets)
            std::printf("   %8.3f (%4.0f%%)", limit_of(0, z, set.isa), 100 * limit(0, z) / limit_of(0, z, set.isa));
        std::printf("\n");
    }
    std::printf("\n%s", kLoopsNote);

    std::printf("\nshort arrays, uniform data: ns per call, best of %d interleaved rounds; the speed-up is\n"
                "against the faster of the plain loops\n\n",
                rounds);
    std::printf("%6s", "count");
    for (int k : short_routines) std::printf(" %19.19s", timed[k].name.c_str());
    std::printf(" %9s\n", "speed-up");
    std::vector<double> lowest(kTimed, 1e30);
    std::vector<int> lowest_count(kTimed, 0);
    for (int count = 1; count <= 64; ++count) {
        double faster_loop = 1e30;
        for (int k : short_routines)
            if (timed[k].kind == Timed::kLoop) faster_loop = std::min(faster_loop, per_call[count][k]);
        for (int k : short_routines)
            if (timed[k].kind == Timed::kFindMax && faster_loop / per_call[count][k] < lowest[k])
                lowest[k] = faster_loop / per_call[count][k], lowest_count[k] = count;
        if (count <= 8 || count % 8 == 0) {
            std::printf("%6d", count);
            for (int k : short_routines) std::printf(" %19.2f", per_call[count][k]);
            std::printf(" %8.2fx\n", faster_loop / per_call[count][0]);
        }
    }
    std::printf("\n");
    for (int k : short_routines)
        if (timed[k].kind == Timed::kFindMax)
            std::printf("lowest speed-up of %s over counts 1 to 64: %.2fx, at count %d\n", timed[k].name.c_str(), lowest[k],
                        lowest_count[k]);

    if (csv_path) {
        FILE *csv = std::fopen(csv_path, "w");
        if (!csv) {
            std::fprintf(stderr, "cannot write %s\n", csv_path);
            return 1;
        }
        // The cache sizes and the machine first, as comments; then a line
        // for each figure.  The statistic is the median of the rounds for
        // the long arrays, the best round for the short table.
        std::fprintf(csv, "# findmax_bench %s, %d rounds, AVX2 %s\n", kArch, rounds, avx2 ? "yes" : "no");
        for (int level = 0; level < 3; ++level) std::fprintf(csv, "# cache L%d %lu\n", level + 1, cache.bytes[level]);
        std::fprintf(csv, "shape,size,routine,isa,arch,ns_per_element,share_of_limit,statistic\n");
        auto line = [&](const std::string &shape, int n, const std::string &routine, const std::string &isa, double ns,
                        double share, const char *statistic) {
            std::fprintf(csv, "%s,%d,%s,%s,%s,%.5f,", field(shape).c_str(), n, field(routine).c_str(), field(isa).c_str(), kArch,
                         ns);
            if (share > 0) std::fprintf(csv, "%.4f", share);
            std::fprintf(csv, ",%s\n", statistic);
        };
        for (int s = 0; s < shapes; ++s) {
            for (int z = 0; z < kSizes; ++z) {
                const double l = limit(s, z);
                for (int k = 0; k < kTimed; ++k)
                    if (!of(s, z, k).empty())
                        line(kShapes[s].name, sizes[z], timed[k].name, timed[k].isa, figure(s, z, k), l / figure(s, z, k), "median");
                for (const Reads &set : read_sets) {
                    const double m = limit_of(s, z, set.isa);
                    line(kShapes[s].name, sizes[z], std::string("read limit, ") + set.isa, set.isa, m, l / m, "median");
                }
            }
        }
        for (int count = 1; count <= 64; ++count)
            for (int k : short_routines)
                line(kShapes[0].name, count, timed[k].name, timed[k].isa, per_call[count][k] / count, 0, "best");
        std::fclose(csv);
    }
    return 0;
}
