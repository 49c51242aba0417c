// A small host: loads each library from beside it, says where it found it,
// lists its export table by ordinal as the loader mapped it, and calls every
// routine on a few values.  Each result is checked against the bits it must
// give: brovel's by exact arithmetic (demo/expected.py, at build time),
// FindMax's by its rule, which picks one of the given values or -1e100.
// Prints its verdict, and exits with 1 on any mismatch.
#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "bits.h"
#include "library.h"

namespace {

using Myfproc = void(__cdecl *)(double *out, const double *in);
using Myffunc = double(__cdecl *)(const double *x);
using FindMax = double(__stdcall *)(int count, const double *values);
using DllMainFn = BOOL(__stdcall *)(HINSTANCE module, DWORD reason, void *reserved);

enum class Routine { Myfproc, MyfprocInPlace, Myffunc };
struct BrovelCall {
    Routine routine;
    uint16_t control_word;
    uint64_t in;
    uint64_t expected;
};
const BrovelCall brovel_calls[] = {
#include "demo_cases.inc"
};

int failures = 0;

// A double as a reader can type it back: 17 significant digits.
std::string exact(double d) {
    char s[32];
    std::snprintf(s, sizeof s, "%.17g", d);
    return s;
}

void report(const std::string &call, double got, uint64_t want) {
    bool ok = to_bits(got) == want;
    std::printf("  %-58s -> %-24s %s %s\n", call.c_str(), exact(got).c_str(), hex(to_bits(got)).c_str(),
                ok ? "ok" : ("WRONG, want " + hex(want)).c_str());
    failures += !ok;
}

// The x87 control word is the caller's to set; C++ has no word for it.
void set_x87_control_word(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }
uint16_t x87_control_word() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

// The export directory of a mapped image, read from its headers: each
// ordinal with the names that lead to it, in ordinal order.
void list_exports(HMODULE module) {
    auto base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &dir = nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto names = reinterpret_cast<const DWORD *>(base + exp->AddressOfNames);
    auto ordinals = reinterpret_cast<const WORD *>(base + exp->AddressOfNameOrdinals);
    std::printf("  export name \"%s\", ordinal base %lu\n", reinterpret_cast<const char *>(base + exp->Name),
                static_cast<unsigned long>(exp->Base));
    for (DWORD f = 0; f < exp->NumberOfFunctions; ++f) {
        std::printf("  ordinal %lu:", static_cast<unsigned long>(exp->Base + f));
        for (DWORD i = 0; i < exp->NumberOfNames; ++i)
            if (ordinals[i] == f) std::printf(" %s", reinterpret_cast<const char *>(base + names[i]));
        std::printf("\n");
    }
}

void show_brovel(const Library &lib) {
    auto myfproc = lib.bind<Myfproc>("myfproc_");
    auto myffunc = lib.bind<Myffunc>("myffunc_");
    if (!myfproc || !myffunc) {
        std::printf("  exports missing\n");
        ++failures;
        return;
    }
    const uint16_t start = x87_control_word();
    std::printf("  this program starts with the x87 control word 0x%04X; each call names the one it sets\n", start);
    for (const BrovelCall &c : brovel_calls) {
        double x = from_bits(c.in), out = 0;
        char call[64];
        set_x87_control_word(c.control_word);
        switch (c.routine) {
            case Routine::Myfproc:
                myfproc(&out, &x);
                std::snprintf(call, sizeof call, "0x%04X myfproc_(&out, &in), in =", c.control_word);
                break;
            case Routine::MyfprocInPlace:
                myfproc(&x, &x);
                out = x;
                std::snprintf(call, sizeof call, "0x%04X myfproc_(&v, &v), v =", c.control_word);
                break;
            case Routine::Myffunc:
                out = myffunc(&x);
                std::snprintf(call, sizeof call, "0x%04X myffunc_(&x), x =", c.control_word);
                break;
        }
        set_x87_control_word(start);
        report(std::string(call) + " " + exact(from_bits(c.in)), out, c.expected);
    }
}

void show_kestum(const Library &lib) {
    auto find_max = lib.bind<FindMax>("FindMax@8");
    auto dll_main = lib.bind<DllMainFn>("DllMain@12");
    if (!find_max || !dll_main) {
        std::printf("  exports missing\n");
        ++failures;
        return;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN(), floor = -1e100;
    // the values, and which of them is the largest (-1 for the floor)
    const struct {
        std::vector<double> values;
        int largest;
    } calls[] = {{{3, 7, 5}, 1}, {{}, -1}, {{-1e200, -1e150}, -1}, {{nan, 2}, 1}, {{-0.0, 0.0}, 0}, {{0.0, -0.0}, 0}};
    for (const auto &c : calls) {
        std::string call = "FindMax@8(" + std::to_string(c.values.size()) + (c.values.empty() ? ", NULL" : ", {");
        for (size_t i = 0; i < c.values.size(); ++i) call += (i ? ", " : "") + exact(c.values[i]);
        call += c.values.empty() ? ")" : "})";
        const double *values = c.values.empty() ? nullptr : c.values.data();
        report(call, find_max(static_cast<int>(c.values.size()), values),
               to_bits(c.largest < 0 ? floor : c.values[c.largest]));
    }
    BOOL accepted = dll_main(nullptr, DLL_PROCESS_ATTACH, nullptr);
    std::printf("  %-58s -> %d %s\n", "DllMain@12(NULL, DLL_PROCESS_ATTACH, NULL)", accepted,
                accepted == TRUE ? "ok" : "WRONG, want 1");
    failures += accepted != TRUE;
}

}  // namespace

int main() {
    const struct {
        const wchar_t *file;
        void (*show)(const Library &);
    } libraries[] = {{L"brovel.dll", show_brovel}, {L"kestum.dll", show_kestum}};
    for (const auto &lib : libraries) {
        Library library(lib.file);
        if (!library.module()) {
            std::printf("%ls: cannot load %ls (error %lu)\n\n", lib.file, beside_this_program(lib.file).c_str(),
                        GetLastError());
            ++failures;
            continue;
        }
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(library.module(), path, MAX_PATH);
        std::printf("%ls, loaded from %ls\n", lib.file, std::wstring(path, n).c_str());
        list_exports(library.module());
        lib.show(library);
        std::printf("\n");
    }
    std::printf("demo: %s\n", failures ? "some results are wrong" : "all results as expected");
    return failures != 0;
}
