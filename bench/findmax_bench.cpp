// FindMax against the plain reads of the same array and the plain loops a
// host compiler makes of it, in ns per element and per call, on several
// shapes of data, at sizes chosen from the caches that the system reports,
// over every power of two and the counts between that matter per call.
//
// Each build of the DLL is measured against its own read, the read of the
// widest instruction set that it may use, and against the widest read of
// the machine.  The read of a set is the fastest plain read that a routine
// allowed that set could make on the same array: by that set or a narrower
// one.  Each round times every routine once on an array, in an order of
// its own, so that no routine always follows the same one; a round is the
// fastest of short batches of calls.  Each array is given the median of
// its rounds.  Counts 1 to kestum::kLongestShort are timed with the
// batches of all the routines in turn, and a build's speed-up there is the
// median of its rounds' own.
//
//   findmax_bench [ROUNDS] [--quick] [--csv FILE]
//
// --quick: 3 rounds on 3 shapes, a smoke test for the tests.  --csv:
// every figure, one a line, after comment lines that say where and when.
// Progress goes to stderr, the tables to stdout.
#include <windows.h>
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
#include "fold_sizes.h"
#include "goals.h"
#include "library.h"
#include "machine.h"
#include "reads.h"
#include "rng.h"

namespace {

#if defined(__x86_64__)
constexpr const char *kArch = "x64";
#else
constexpr const char *kArch = "x86";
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

// The array beyond the caches is this many times the largest of them.
constexpr int kBeyondCaches = 4;
constexpr int kQuickRounds = 3;
// Shapes in a --quick run: enough that the worst shape is a choice.
constexpr int kQuickShapes = 3;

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

// A plain read of a buffer twice as large as the largest cache, before
// each round of an array that the private caches cannot hold, so that
// every routine starts that round with none of the array cached,
// whichever ran before it: what one routine leaves in the cache, another
// reading in a different order would find there.
void evict_caches(unsigned long largest_cache) {
    static const std::vector<double> buffer(2 * largest_cache / sizeof(double), 1.0);
    sink_i = sse2_read_once(static_cast<int>(buffer.size()), buffer.data());
}

// The order in which a round or a turn times n routines, drawn from seed:
// each routine then follows a different one from round to round.  Turning
// the list, each round starting one further along it, would not do that:
// every routine would follow the same one in every round but those that
// it starts, and a routine can run slower right after some others.
std::vector<int> order_of(int n, uint64_t seed) {
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    Rng rng(seed);
    for (int i = n - 1; i > 0; --i) std::swap(order[i], order[rng.below(static_cast<uint32_t>(i) + 1)]);
    return order;
}

// The ticks of one batch of calls.
template <typename Call>
uint64_t batch_ticks(Call call, long calls) {
    const uint64_t t0 = __rdtsc();
    for (long r = 0; r < calls; ++r) call();
    return __rdtsc() - t0;
}

// Calls in a batch of an array that the private caches hold: some tens of
// microseconds of calls, so that most batches see no interrupt or other
// program.
long calls_a_batch(long count) { return std::min(50000 / count + 1, 2000L); }
constexpr int kBatches = 20;

// ns per element of one round: the fastest of kBatches batches of calls;
// an array that the private caches cannot hold is a call a batch, three
// batches, after the caches are cleared.
template <typename Call>
double round_ns(Call call, long count, bool beyond_l2, unsigned long largest_cache) {
    const long calls = beyond_l2 ? 1 : calls_a_batch(count);
    if (beyond_l2) evict_caches(largest_cache);
    uint64_t best = ~0ull;
    for (int batch = 0; batch < (beyond_l2 ? 3 : kBatches); ++batch) best = std::min(best, batch_ticks(call, calls));
    return static_cast<double>(best) * kNsPerTick / (static_cast<double>(calls) * static_cast<double>(count));
}

// ns per call of one round of a short count for each routine: the fastest
// of its batches, the batches of all the routines taken in turn, each turn
// in an order of its own.  Every routine is then timed over the same
// fraction of a millisecond, in which the machine may run faster or slower
// than in the next: the speed-ups of a round compare the routines in the
// same state of the machine.
std::vector<double> short_round_ns(const std::vector<Routine> &routines, int count, const double *values, int round) {
    const long calls = calls_a_batch(count);
    const size_t n = routines.size();
    std::vector<uint64_t> best(n, ~0ull);
    for (int batch = 0; batch < kBatches; ++batch) {
        const uint64_t turn = (static_cast<uint64_t>(round) << 32) + static_cast<uint64_t>(count * kBatches + batch);
        const std::vector<int> order = order_of(static_cast<int>(n), turn);
        for (size_t i = 0; i < n; ++i) {
            const size_t j = static_cast<size_t>(order[i]);
            // Through a pointer the compiler cannot see through, so that
            // each is called the same way.
            Routine volatile routine = routines[j];
            best[j] = std::min(best[j], batch_ticks([&] { sink_d = routine(count, values); }, calls));
        }
    }
    std::vector<double> ns(n);
    for (size_t j = 0; j < n; ++j) ns[j] = static_cast<double>(best[j]) * kNsPerTick / static_cast<double>(calls);
    return ns;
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
// builds' DLLs have the same name as the shipped one, so each is loaded by
// its full path, and taken only when the loader gives a module other than
// those loaded before.
Routine find_max_in(const wchar_t *file, std::vector<HMODULE> &loaded) {
    HMODULE dll = LoadLibraryW(beside_this_program(file).c_str());
    if (!dll || std::find(loaded.begin(), loaded.end(), dll) != loaded.end()) return nullptr;
    loaded.push_back(dll);
    FARPROC f = GetProcAddress(dll, "FindMax@8");
    if (!f) f = GetProcAddress(dll, "FindMax");  // an x64 export table may have only the undecorated name
    return reinterpret_cast<Routine>(reinterpret_cast<void *>(f));
}

bool exists_beside_this_program(const wchar_t *file) {
    return GetFileAttributesW(beside_this_program(file).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every shape's random values come from this seed, the same in every run.
constexpr uint64_t kSeed = 0x243F6A8885A308D3ull;

struct Shape {
    const char *name;
    std::function<double(Rng &, long i, long n)> value;
};

// The first shape is the one the plain loops, the per-call figures and
// the short counts are timed on.
const Shape kShapes[] = {
    {"uniform in [-1, 1)", [](Rng &r, long, long) { return 2 * r.uniform() - 1; }},
    {"rising", [](Rng &, long i, long) { return static_cast<double>(i); }},
    {"falling", [](Rng &, long i, long n) { return static_cast<double>(n - i); }},
    {"every element equal", [](Rng &, long, long) { return 1.0; }},
    {"small integers 0 to 9", [](Rng &r, long, long) { return static_cast<double>(r.next() % 10); }},
    {"90% quiet NaNs, else uniform",
     [](Rng &r, long, long) { return r.next() % 10 ? from_bits(0x7FF8000000000000ull) : 2 * r.uniform() - 1; }},
    {"negative, rising", [](Rng &, long i, long n) { return -1.0 - static_cast<double>(n - i) * 0x1p-30; }},
    {"negative, every element equal", [](Rng &, long, long) { return -1.0; }},
    {"negative, 90% x86 NaNs (0xFFF8...)",
     [](Rng &r, long, long) { return r.next() % 10 ? from_bits(0xFFF8000000000000ull) : -1 - r.uniform(); }},
    {"subnormals", [](Rng &r, long, long) { return from_bits(r.next() & 0x000FFFFFFFFFFFFFull); }},
    {"every element zero, the first -0", [](Rng &, long i, long) { return i == 0 ? -0.0 : 0.0; }},
};
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];
static_assert(kQuickShapes <= kShapeCount);

std::string count_of(int n, const char *one, const char *many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Page-aligned, so every reader sees the same alignment.
double *aligned_buffer(long count) {
    return static_cast<double *>(VirtualAlloc(nullptr, count * sizeof(double), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// Everything timed: FindMax from each DLL, the plain loops, the call
// alone (short counts only), the reads.
struct Timed {
    enum Kind { kFindMax, kLoop, kCall, kRead } kind;
    std::string name, label;  // label: the name in a table's column
    int isa;                  // FindMax: the widest set it may use; a read: its own
    Routine routine;
    Reader reader;
    const goals::Levels *goal;
};

// A representative size: its count, and what it stands for.
struct Level {
    long count;
    std::string name;
    double goals::Levels::*goal;
};

double median(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    return x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
}

std::string size_name(long n) {
    return n >= (1 << 20) && n % (1 << 20) == 0 ? std::to_string(n >> 20) + " Mi"
           : n >= 1024 && n % 1024 == 0       ? std::to_string(n >> 10) + " Ki"
                                               : std::to_string(n);
}

// A CSV field, quoted when it holds a comma or a quote.
std::string field(const std::string &s) {
    if (s.find_first_of(",\"") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string percent(double share) {
    char s[16];
    std::snprintf(s, sizeof s, "%.0f%%", 100 * share);
    return s;
}

// A goal judged on this run's figures: at a representative size on the
// worst shape, per call at the lowest count of a range, or as the lowest
// speed-up of the short counts.
struct Verdict {
    enum Kind { kLevel, kPerCall, kShort } kind;
    std::string routine;
    int isa;
    std::string goal, level, shape;
    long size;
    double threshold, measured;
    bool met;
    std::string where() const { return kind == kLevel ? shape : "count " + std::to_string(size); }
};

}  // namespace

int main(int argc, char **argv) {
    const double start = seconds();
    int rounds = 21;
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
    if (quick) rounds = kQuickRounds;
    const std::string date = utc_now();
    const Machine machine = this_machine();
    if (!machine.l1d || !machine.l2) {
        std::fprintf(stderr, "the system reports no L1d or no L2 cache, from which the sizes are chosen\n");
        return 1;
    }
    const unsigned long largest_cache = std::max({machine.l1d, machine.l2, machine.l3});
    const char *largest_name = machine.l3 ? "L3" : "L2";

    // What is left out of this run, and why: said in the header and the CSV.
    std::vector<std::string> left_out;
    std::vector<HMODULE> loaded;
    std::vector<Timed> timed;
    const Routine shipped = find_max_in(L"kestum.dll", loaded);
    if (!shipped) {
        std::fprintf(stderr, "kestum.dll or FindMax@8 not found beside this program\n");
        return 1;
    }
    timed.push_back({Timed::kFindMax, "FindMax (shipped)", "shipped", machine.reported, shipped, nullptr, &goals::kShipped});
    // The test builds, each with one fold: the SSE2 fold alone, and the
    // AVX-512 fold taken without asking the system, which may be called
    // only where the processor has AVX-512F and its registers are saved.
    struct TestBuild {
        const wchar_t *file;
        const char *shown_file, *name, *label;
        int isa;
        const goals::Levels *goal;
    };
    const TestBuild test_builds[] = {
        {L"sse2\\kestum.dll", "sse2\\kestum.dll", "FindMax (SSE2 build)", "SSE2 build", kSse2, &goals::kSse2Build},
        {L"avx512\\kestum.dll", "avx512\\kestum.dll", "FindMax (AVX-512 build)", "AVX-512 build", kAvx512, &goals::kAvx512Build},
    };
    for (const TestBuild &b : test_builds) {
        const std::string skipped = std::string(b.name) + " skipped: ";
        if (!machine.has[b.isa]) {
            left_out.push_back(skipped + machine.why_not[b.isa]);
        } else if (!exists_beside_this_program(b.file)) {
            left_out.push_back(skipped + b.shown_file + " is not there");
        } else if (const Routine f = find_max_in(b.file, loaded)) {
            timed.push_back({Timed::kFindMax, b.name, b.label, b.isa, f, nullptr, b.goal});
        } else {
            left_out.push_back(skipped + b.shown_file + " gives no FindMax of its own");
        }
    }
    // The plain loops, from a DLL of their own (plain_loops.h).
    const HMODULE plain_loops = LoadLibraryW(beside_this_program(L"plain_loops.dll").c_str());
    const auto plain_max_sse2 = bind<Routine>(plain_loops, "plain_max_sse2");
    if (!plain_max_sse2) {
        std::fprintf(stderr, "plain_loops.dll or its plain_max_sse2 not found beside this program\n");
        return 1;
    }
#if defined(__i386__)
    timed.push_back({Timed::kLoop, "plain x87 loop", "x87 loop", -1, bind<Routine>(plain_loops, "plain_max_x87"), nullptr, nullptr});
#endif
    timed.push_back({Timed::kLoop, "plain SSE2 loop", "SSE2 loop", -1, plain_max_sse2, nullptr, nullptr});
    const auto plain_call = bind<Routine>(plain_loops, "plain_call");
    if (!plain_call) {
        std::fprintf(stderr, "plain_loops.dll has no plain_call\n");
        return 1;
    }
    timed.push_back({Timed::kCall, "call alone", "call alone", -1, plain_call, nullptr, nullptr});
    const Reads reads_of[kIsaCount] = {sse2_reads(), avx2_reads(), avx512_reads()};
    for (int isa = 0; isa < kIsaCount; ++isa) {
        if (!machine.has[isa]) {
            left_out.push_back(std::string(isa_name(isa)) + " reads left out: " + machine.why_not[isa]);
            continue;
        }
        for (int k = 0; k < reads_of[isa].count; ++k)
            timed.push_back({Timed::kRead, reads_of[isa].reads[k].name, "", isa, nullptr, reads_of[isa].reads[k].read, nullptr});
    }
    const int kTimed = static_cast<int>(timed.size());
    std::vector<int> builds, loops, calls;
    for (int k = 0; k < kTimed; ++k) {
        if (timed[k].kind == Timed::kFindMax) builds.push_back(k);
        if (timed[k].kind == Timed::kLoop) loops.push_back(k);
        if (timed[k].kind == Timed::kCall) calls.push_back(k);
    }

    // The representative sizes, from the caches; the curve over every power
    // of two up to the largest of them; the counts between that matter per
    // call, the first past the short ways and halfway between powers of
    // two, from where the per-call goals start up to the L1d size.
    const long per_call_from = goals::kPerCall[0].count;
    const long l1d = static_cast<long>(machine.l1d / sizeof(double));
    const Level levels[] = {
        {l1d / 2, "half of L1d (" + bytes_name(machine.l1d / 2) + ")", &goals::Levels::half_l1d},
        {static_cast<long>(machine.l2 / 2 / sizeof(double)), "half of L2 (" + bytes_name(machine.l2 / 2) + ")",
         &goals::Levels::half_l2},
        {static_cast<long>(kBeyondCaches * (largest_cache / sizeof(double))),
         std::to_string(kBeyondCaches) + "x " + largest_name + " (" + bytes_name(kBeyondCaches * 1ull * largest_cache) + ")",
         &goals::Levels::beyond_caches},
    };
    constexpr int kLevels = sizeof levels / sizeof levels[0];
    std::vector<long> sizes = {kestum::kLongestShort + 1, l1d};
    for (const Level &level : levels) sizes.push_back(level.count);
    for (long n = 1; n <= levels[kLevels - 1].count; n *= 2) {
        sizes.push_back(n);
        if (n >= per_call_from && n + n / 2 <= l1d) sizes.push_back(n + n / 2);
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    const int kSizes = static_cast<int>(sizes.size());
    auto size_index = [&](long n) { return static_cast<int>(std::find(sizes.begin(), sizes.end(), n) - sizes.begin()); };
    std::vector<int> per_call_sizes;
    for (int z = 0; z < kSizes; ++z)
        if (sizes[z] >= per_call_from && sizes[z] <= l1d) per_call_sizes.push_back(z);
    const int shapes = quick ? kQuickShapes : kShapeCount;

    std::fprintf(stderr, "findmax_bench, %s: %s on %s of %s, %s\n", kArch, count_of(kTimed, "routine", "routines").c_str(),
                 count_of(shapes, "shape", "shapes").c_str(), count_of(kSizes, "size", "sizes").c_str(),
                 count_of(rounds, "round", "rounds").c_str());
    Progress progress(static_cast<long>(shapes) * rounds * kSizes + rounds);

    // samples[(shape * kSizes + size) * kTimed + routine]: the rounds.  The
    // plain loops are timed on the first shape alone, and the call alone,
    // which reads no element, on none.
    std::vector<std::vector<double>> samples(static_cast<size_t>(shapes) * kSizes * kTimed);
    auto of = [&](int s, int z, int k) -> std::vector<double> & { return samples[(s * kSizes + z) * kTimed + k]; };
    for (int s = 0; s < shapes; ++s) {
        // Each shape is written for each size, so that a rising array
        // rises over its whole length.
        std::vector<double *> data;
        for (long n : sizes) {
            double *v = aligned_buffer(n);
            if (!v) {
                std::fprintf(stderr, "out of memory for %ld elements\n", n);
                return 1;
            }
            Rng rng(kSeed);
            for (long i = 0; i < n; ++i) v[i] = kShapes[s].value(rng, i, n);
            data.push_back(v);
        }
        for (int r = 0; r < rounds; ++r) {
            for (int z = 0; z < kSizes; ++z) {
                const double *v = data[z];
                const long n = sizes[z];
                const bool beyond_l2 = n * sizeof(double) > machine.l2;
                for (const int k : order_of(kTimed, (static_cast<uint64_t>(s * rounds + r) << 32) + static_cast<uint64_t>(z))) {
                    const Timed &t = timed[k];
                    if ((t.kind == Timed::kLoop && s != 0) || t.kind == Timed::kCall) continue;
                    // Through pointers the compiler cannot see through, so
                    // that each is called the same way.
                    Routine volatile routine = t.routine;
                    Reader volatile reader = t.reader;
                    const int count = static_cast<int>(n);
                    of(s, z, k).push_back(t.reader ? round_ns([&] { sink_i = reader(count, v); }, n, beyond_l2, largest_cache)
                                                   : round_ns([&] { sink_d = routine(count, v); }, n, beyond_l2, largest_cache));
                }
                progress.step(kShapes[s].name, size_name(n).c_str(), r + 1, rounds);
            }
        }
        for (double *v : data) VirtualFree(v, 0, MEM_RELEASE);
    }

    // Counts 1 to kLongestShort, on uniform data, in ns per call: the
    // median of the rounds of each routine but the reads.  Each round takes
    // every count in turn, as the rounds above take every size, and times
    // the routines at a count in the same stretch (short_round_ns).
    std::vector<int> sized_routines = builds;  // the routines timed at every size on uniform data
    sized_routines.insert(sized_routines.end(), loops.begin(), loops.end());
    std::vector<int> short_routines = sized_routines;
    short_routines.insert(short_routines.end(), calls.begin(), calls.end());
    // short_rounds[count][k]: routine k's ns per call in each round.
    std::vector<std::vector<std::vector<double>>> short_rounds(kestum::kLongestShort + 1, std::vector<std::vector<double>>(kTimed));
    {
        double *u = aligned_buffer(kestum::kLongestShort);
        Rng rng(kSeed);
        for (int i = 0; i < kestum::kLongestShort; ++i) u[i] = kShapes[0].value(rng, i, kestum::kLongestShort);
        std::vector<Routine> routines;
        for (int k : short_routines) routines.push_back(timed[k].routine);
        const std::string all_counts = "1 to " + std::to_string(kestum::kLongestShort);
        for (int r = 0; r < rounds; ++r) {
            for (int count = 1; count <= kestum::kLongestShort; ++count) {
                const std::vector<double> ns = short_round_ns(routines, count, u, r);
                for (size_t j = 0; j < short_routines.size(); ++j) short_rounds[count][short_routines[j]].push_back(ns[j]);
            }
            progress.step("short counts", all_counts.c_str(), r + 1, rounds);
        }
        VirtualFree(u, 0, MEM_RELEASE);
    }
    progress.finish();

    // Each routine's figure is the median of its rounds; the read of a set
    // the fastest read of that set or a narrower one on the same array,
    // with the set that made it.
    auto figure = [&](int s, int z, int k) { return of(s, z, k).empty() ? 0.0 : median(of(s, z, k)); };
    struct ReadOf {
        double ns;
        int set_by;
    };
    auto read_of = [&](int s, int z, int isa) {
        ReadOf fastest = {1e30, kSse2};
        for (int k = 0; k < kTimed; ++k)
            if (timed[k].kind == Timed::kRead && timed[k].isa <= isa && figure(s, z, k) < fastest.ns)
                fastest = {figure(s, z, k), timed[k].isa};
        return fastest;
    };
    auto own_share = [&](int s, int z, int k) { return read_of(s, z, timed[k].isa).ns / figure(s, z, k); };
    auto widest_share = [&](int s, int z, int k) { return read_of(s, z, machine.widest).ns / figure(s, z, k); };
    // A short count's figure is the median of its rounds; a speed-up the
    // median of its rounds' speed-ups, each against the faster plain loop
    // of the same round.
    auto short_ns = [&](int count, int k) { return median(short_rounds[count][k]); };
    auto speed_up = [&](int count, int k) {
        std::vector<double> of_rounds;
        for (int r = 0; r < rounds; ++r) {
            double fastest = 1e30;
            for (int loop : loops) fastest = std::min(fastest, short_rounds[count][loop][r]);
            of_rounds.push_back(fastest / short_rounds[count][k][r]);
        }
        return median(of_rounds);
    };
    // The shape on which share(s, z, k) is lowest.
    auto worst_shape = [&](int z, int k, auto share) {
        int worst = 0;
        for (int s = 1; s < shapes; ++s)
            if (share(s, z, k) < share(worst, z, k)) worst = s;
        return worst;
    };
    std::vector<int> available_isas;
    for (int isa = 0; isa < kIsaCount; ++isa)
        if (machine.has[isa]) available_isas.push_back(isa);

    // The goals, judged on the figures above.
    std::vector<Verdict> verdicts;
    for (int k : builds) {
        const Timed &b = timed[k];
        const std::string own = std::string("its own read (") + isa_name(b.isa) + ")";
        for (const Level &level : levels) {
            const int z = size_index(level.count);
            const int worst = worst_shape(z, k, own_share);
            const double threshold = b.goal->*level.goal;
            verdicts.push_back({Verdict::kLevel, b.name, b.isa, level.name + ": at least " + percent(threshold) + " of " + own + " on every shape",
                                level.name, kShapes[worst].name, level.count, threshold, own_share(worst, z, k),
                                own_share(worst, z, k) >= threshold});
        }
        constexpr int kRanges = sizeof goals::kPerCall / sizeof goals::kPerCall[0];
        for (int g = 0; g < kRanges; ++g) {
            const long below = g + 1 < kRanges ? goals::kPerCall[g + 1].count : l1d + 1;
            int lowest = -1;
            long last = 0;
            for (int z : per_call_sizes) {
                if (sizes[z] < goals::kPerCall[g].count || sizes[z] >= below) continue;
                if (lowest < 0 || own_share(0, z, k) < own_share(0, lowest, k)) lowest = z;
                last = sizes[z];
            }
            if (lowest < 0) continue;
            const double threshold = goals::kPerCall[g].share;
            verdicts.push_back({Verdict::kPerCall, b.name, b.isa,
                                "per call, " + std::to_string(goals::kPerCall[g].count) + " to " + std::to_string(last) +
                                    " elements: at least " + percent(threshold) + " of " + own,
                                "", kShapes[0].name, sizes[lowest], threshold, own_share(0, lowest, k), own_share(0, lowest, k) >= threshold});
        }
        int lowest = 1;
        for (int count = 2; count <= kestum::kLongestShort; ++count)
            if (speed_up(count, k) < speed_up(lowest, k)) lowest = count;
        char goal[96];
        std::snprintf(goal, sizeof goal, "counts 1 to %d: at least %.2fx the faster plain loop at every count",
                      kestum::kLongestShort, goals::kLeastSpeedUp);
        verdicts.push_back({Verdict::kShort, b.name, b.isa, goal, "", kShapes[0].name, lowest, goals::kLeastSpeedUp, speed_up(lowest, k),
                            speed_up(lowest, k) >= goals::kLeastSpeedUp});
    }

    // The header: where, when, what ran and what did not.
    const std::string smoke_test = "--quick: " + count_of(kQuickRounds, "round", "rounds") +
                                   " on " + count_of(kQuickShapes, "shape", "shapes") + ". These figures are a smoke test, not a measurement.";
    std::printf("kestum FindMax, %s build, %s, %s\n", kArch, machine.system.c_str(), date.c_str());
    std::printf("processor: %s; caches as the system reports them: L1d %s, L2 %s, L3 %s\n", machine.processor.c_str(),
                bytes_name(machine.l1d).c_str(), bytes_name(machine.l2).c_str(),
                machine.l3 ? bytes_name(machine.l3).c_str() : "none");
    std::printf("reads:");
    for (int isa : available_isas) std::printf(" %s", isa_name(isa));
    std::printf("; the widest, %s, makes the read limit\n", isa_name(machine.widest));
    std::printf("Windows reports %s (%s): the shipped DLL is measured against the %s read\n", isa_name(machine.reported),
                machine.reported_how.c_str(), isa_name(machine.reported));
    for (const std::string &line : left_out) std::printf("%s\n", line.c_str());
    std::printf("the read of a set is the fastest plain read by that set or a narrower one, of the same array;\n"
                "figures are medians of %s; a short count's speed-up is the median of its rounds'\n",
                count_of(rounds, "round", "rounds").c_str());
    if (quick) std::printf("%s\n", smoke_test.c_str());
    std::printf("\n");

    // The reads and the plain loops at the representative sizes.
    std::printf("the reads in ns per element, fastest to slowest over the shapes; medians of %s\n\n",
                count_of(rounds, "round", "rounds").c_str());
    std::printf("%-30s", "");
    for (const Level &level : levels) std::printf(" %24s", level.name.c_str());
    std::printf("\n");
    for (int isa : available_isas) {
        std::printf("%-30s", (std::string("read of ") + isa_name(isa)).c_str());
        for (const Level &level : levels) {
            double low = 1e30, high = 0;
            for (int s = 0; s < shapes; ++s) {
                const double ns = read_of(s, size_index(level.count), isa).ns;
                low = std::min(low, ns), high = std::max(high, ns);
            }
            std::printf("       %8.4f to %7.4f", low, high);
        }
        std::printf("\n");
    }
    std::printf("%-30s", "the read limit set by");
    for (const Level &level : levels) {
        std::string by;
        for (int isa : available_isas) {
            int n = 0;
            for (int s = 0; s < shapes; ++s) n += read_of(s, size_index(level.count), machine.widest).set_by == isa;
            if (n) by += (by.empty() ? "" : ", ") + std::string(isa_name(isa)) + " " + std::to_string(n) + "/" + std::to_string(shapes);
        }
        std::printf(" %24s", by.c_str());
    }
    std::printf("\n");
    for (int k : loops) {
        std::printf("%-30s", (timed[k].name + ", uniform").c_str());
        for (const Level &level : levels) std::printf(" %24.4f", figure(0, size_index(level.count), k));
        std::printf("\n");
    }
    std::printf("\n");

    // Per element, each build at the representative sizes, every shape.
    for (int k : builds) {
        const Timed &b = timed[k];
        std::printf("%s: ns per element, and its share of its own read (%s) and of the widest (%s); medians of %s\n\n",
                    b.name.c_str(), isa_name(b.isa), isa_name(machine.widest), count_of(rounds, "round", "rounds").c_str());
        std::printf("%-36s", "");
        for (const Level &level : levels) std::printf(" %24s", level.name.c_str());
        std::printf("\n%-36s", "data");
        for (int c = 0; c < kLevels; ++c) std::printf(" %24s", "ns    own  widest");
        std::printf("\n");
        for (int s = 0; s < shapes; ++s) {
            std::printf("%-36s", kShapes[s].name);
            for (const Level &level : levels) {
                const int z = size_index(level.count);
                std::printf("      %8.4f %5.0f%% %5.0f%%", figure(s, z, k), 100 * own_share(s, z, k), 100 * widest_share(s, z, k));
            }
            std::printf("\n");
        }
        for (const bool own : {true, false}) {
            auto share = [&](int s, int z, int k) { return own ? own_share(s, z, k) : widest_share(s, z, k); };
            std::printf("worst shape, %s read:", own ? "own" : "widest");
            for (const Level &level : levels) {
                const int z = size_index(level.count);
                const int worst = worst_shape(z, k, share);
                std::printf(" %s %.0f%% (%s)%s", level.name.c_str(), 100 * share(worst, z, k), kShapes[worst].name,
                            &level == &levels[kLevels - 1] ? "\n" : ";");
            }
        }
        std::printf("\n");
    }

    // Every size, on uniform data: the curve that bench/plot.py draws.
    std::printf("uniform data, every size: ns per element (share of the widest read); medians of %s\n\n",
                count_of(rounds, "round", "rounds").c_str());
    std::printf("%8s", "size");
    for (int k : sized_routines) std::printf(" %18s", timed[k].label.c_str());
    for (int isa : available_isas) std::printf(" %12s", (std::string("read ") + isa_name(isa)).c_str());
    std::printf("\n");
    for (int z = 0; z < kSizes; ++z) {
        std::printf("%8s", size_name(sizes[z]).c_str());
        for (int k : sized_routines) std::printf("   %8.4f (%4.0f%%)", figure(0, z, k), 100 * widest_share(0, z, k));
        for (int isa : available_isas) std::printf(" %12.4f", read_of(0, z, isa).ns);
        std::printf("\n");
    }
    std::printf("\n%s", kLoopsNote);

    // Per call, from where the per-call goals start to the L1d size.
    std::printf("\nper call, uniform data, %ld elements to the L1d size: ns per call (share of the build's own read);\n"
                "medians of %s\n\n",
                per_call_from, count_of(rounds, "round", "rounds").c_str());
    std::printf("%8s", "count");
    for (int k : builds) std::printf(" %20s", timed[k].label.c_str());
    for (int isa : available_isas) std::printf(" %12s", (std::string("read ") + isa_name(isa)).c_str());
    std::printf("\n");
    for (int z : per_call_sizes) {
        std::printf("%8ld", sizes[z]);
        const double n = static_cast<double>(sizes[z]);
        for (int k : builds) std::printf("     %8.1f (%4.0f%%)", n * figure(0, z, k), 100 * own_share(0, z, k));
        for (int isa : available_isas) std::printf(" %12.1f", n * read_of(0, z, isa).ns);
        std::printf("\n");
    }

    // Counts 1 to kLongestShort: the first eight, every eighth, and every
    // count that a summary below names.
    std::vector<int> named;
    for (const Verdict &v : verdicts)
        if (v.kind == Verdict::kShort) named.push_back(static_cast<int>(v.size));
    std::printf("\ncounts 1 to %d, uniform data: ns per call, median of %s; each build's speed-up against\n"
                "the faster plain loop of each round, the median of those; the call alone is a routine\n"
                "of the same signature that reads no element, called as they are\n\n",
                kestum::kLongestShort, count_of(rounds, "round", "rounds").c_str());
    std::printf("%6s", "count");
    for (int k : short_routines) std::printf(" %14s", timed[k].label.c_str());
    for (int k : builds) std::printf(" %14s", ("x " + timed[k].label).c_str());
    std::printf("\n");
    for (int count = 1; count <= kestum::kLongestShort; ++count) {
        if (count > 8 && count % 8 && std::find(named.begin(), named.end(), count) == named.end()) continue;
        std::printf("%6d", count);
        for (int k : short_routines) std::printf(" %14.2f", short_ns(count, k));
        for (int k : builds) std::printf(" %13.2fx", speed_up(count, k));
        std::printf("\n");
    }
    std::printf("\n");
    for (const Verdict &v : verdicts)
        if (v.kind == Verdict::kShort)
            std::printf("lowest speed-up of %s over counts 1 to %d: %.2fx, at count %ld\n", v.routine.c_str(),
                        kestum::kLongestShort, v.measured, v.size);

    // The goals.
    int met = 0;
    for (const Verdict &v : verdicts) met += v.met;
    std::printf("\ngoals (bench/goals.h), judged on this run: %d of %zu met\n", met, verdicts.size());
    if (quick) std::printf("%s The verdicts below judge nothing.\n", smoke_test.c_str());
    for (const Verdict &v : verdicts) {
        // One digit more than the tables, so that a figure just below its
        // threshold does not print as the threshold.
        char measured[32];
        if (v.kind == Verdict::kShort) std::snprintf(measured, sizeof measured, "%.3fx", v.measured);
        else std::snprintf(measured, sizeof measured, "%.1f%%", 100 * v.measured);
        std::printf("  %-8s %s, %s: %s (%s)\n", v.met ? "met" : "NOT MET", v.routine.c_str(), v.goal.c_str(), measured,
                    v.where().c_str());
    }
    const double took = seconds() - start;
    std::printf("\nthe run took %.0f s\n", took);

    if (csv_path) {
        FILE *csv = std::fopen(csv_path, "w");
        if (!csv) {
            std::fprintf(stderr, "cannot write %s\n", csv_path);
            return 1;
        }
        // Where and when first, as comments; then a line for each figure
        // and each goal.
        std::fprintf(csv, "# findmax_bench\n# arch: %s\n# date: %s\n# system: %s\n# processor: %s\n", kArch, date.c_str(),
                     machine.system.c_str(), machine.processor.c_str());
        std::fprintf(csv, "# cache L1d: %lu\n# cache L2: %lu\n# cache L3: %lu\n", machine.l1d, machine.l2, machine.l3);
        std::fprintf(csv, "# reads:");
        for (int isa : available_isas) std::fprintf(csv, " %s", isa_name(isa));
        std::fprintf(csv, "\n# widest read: %s\n# windows reports: %s (%s)\n", isa_name(machine.widest), isa_name(machine.reported),
                     machine.reported_how.c_str());
        for (const std::string &line : left_out) std::fprintf(csv, "# left out: %s\n", line.c_str());
        std::fprintf(csv, "# rounds: %d\n# shapes: %d\n# seconds: %.0f\n", rounds, shapes, took);
        if (quick) std::fprintf(csv, "# smoke test: %s\n", smoke_test.c_str());
        const std::vector<std::string> columns = {"table", "routine", "isa", "shape", "size", "level", "ns_per_element",
                                                  "ns_per_call", "share_of_own_read", "share_of_widest_read", "set_by",
                                                  "speed_up", "statistic", "goal", "threshold", "met"};
        // A line of these columns, by name; the others empty.
        auto line = [&](std::initializer_list<std::pair<const char *, std::string>> fields) {
            for (size_t c = 0; c < columns.size(); ++c) {
                std::string value;
                for (const auto &f : fields)
                    if (columns[c] == f.first) value = f.second;
                std::fprintf(csv, "%s%s", c ? "," : "", field(value).c_str());
            }
            std::fprintf(csv, "\n");
        };
        auto number = [](const char *format, double x) {
            char s[32];
            std::snprintf(s, sizeof s, format, x);
            return std::string(s);
        };
        for (size_t c = 0; c < columns.size(); ++c) std::fprintf(csv, "%s%s", c ? "," : "", columns[c].c_str());
        std::fprintf(csv, "\n");
        for (int s = 0; s < shapes; ++s) {
            for (int z = 0; z < kSizes; ++z) {
                std::string level;
                for (const Level &l : levels)
                    if (l.count == sizes[z]) level = l.name;
                const double n = static_cast<double>(sizes[z]), widest = read_of(s, z, machine.widest).ns;
                for (int k = 0; k < kTimed; ++k) {
                    if (of(s, z, k).empty()) continue;
                    const Timed &t = timed[k];
                    const double ns = figure(s, z, k);
                    line({{"table", "size"}, {"routine", t.name}, {"isa", t.isa >= 0 ? isa_name(t.isa) : ""}, {"shape", kShapes[s].name},
                          {"size", std::to_string(sizes[z])}, {"level", level}, {"ns_per_element", number("%.6g", ns)},
                          {"ns_per_call", number("%.6g", n * ns)},
                          {"share_of_own_read", t.kind == Timed::kFindMax ? number("%.4f", own_share(s, z, k)) : ""},
                          {"share_of_widest_read", number("%.4f", widest / ns)}, {"statistic", "median"}});
                }
                for (int isa : available_isas) {
                    const ReadOf r = read_of(s, z, isa);
                    line({{"table", "size"}, {"routine", std::string("read limit, ") + isa_name(isa)}, {"isa", isa_name(isa)},
                          {"shape", kShapes[s].name}, {"size", std::to_string(sizes[z])}, {"level", level},
                          {"ns_per_element", number("%.6g", r.ns)}, {"ns_per_call", number("%.6g", n * r.ns)},
                          {"share_of_widest_read", number("%.4f", widest / r.ns)}, {"set_by", isa_name(r.set_by)},
                          {"statistic", "median"}});
                }
            }
        }
        for (int count = 1; count <= kestum::kLongestShort; ++count) {
            for (int k : short_routines) {
                const Timed &t = timed[k];
                line({{"table", "short"}, {"routine", t.name}, {"isa", t.isa >= 0 ? isa_name(t.isa) : ""}, {"shape", kShapes[0].name},
                      {"size", std::to_string(count)},
                      {"ns_per_element", t.kind == Timed::kCall ? "" : number("%.6g", short_ns(count, k) / count)},
                      {"ns_per_call", number("%.6g", short_ns(count, k))},
                      {"speed_up", t.kind == Timed::kFindMax ? number("%.4f", speed_up(count, k)) : ""}, {"statistic", "median"}});
            }
        }
        // A goal's measure in the column of its kind: a share of the own
        // read, or a speed-up.
        for (const Verdict &v : verdicts) {
            const bool speed = v.kind == Verdict::kShort;
            line({{"table", "goal"}, {"routine", v.routine}, {"isa", isa_name(v.isa)}, {"shape", v.shape},
                  {"size", std::to_string(v.size)}, {"level", v.level}, {speed ? "speed_up" : "share_of_own_read", number("%.4f", v.measured)},
                  {"goal", v.goal}, {"threshold", number("%.4f", v.threshold)}, {"met", v.met ? "yes" : "no"}});
        }
        std::fclose(csv);
    }
    return 0;
}
