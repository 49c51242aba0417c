// A small host: loads each library found beside it, lists its export table
// as the loader mapped it, and calls every routine on a few values.
#include <windows.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "bits.h"
#include "library.h"

namespace {

using Myfproc = void(__cdecl *)(double *out, const double *in);
using Myffunc = double(__cdecl *)(const double *x);
using FindMax = double(__stdcall *)(int count, const double *values);
using DllMainFn = BOOL(__stdcall *)(HINSTANCE module, DWORD reason, void *reserved);

void print_double(const char *label, double d) {
    std::printf("  %-32s %-24.17g 0x%016" PRIX64 "\n", label, d, to_bits(d));
}

// The export directory of a mapped image, read from its headers.
void list_exports(HMODULE module) {
    auto base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &dir = nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto names = reinterpret_cast<const DWORD *>(base + exp->AddressOfNames);
    auto ordinals = reinterpret_cast<const WORD *>(base + exp->AddressOfNameOrdinals);
    std::printf("  export name \"%s\", ordinal base %lu\n", reinterpret_cast<const char *>(base + exp->Name),
                static_cast<unsigned long>(exp->Base));
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
        const char *name = reinterpret_cast<const char *>(base + names[i]);
        std::printf("  ordinal %-3lu %s\n", static_cast<unsigned long>(exp->Base + ordinals[i]), name);
    }
}

void show_brovel(HMODULE module) {
    auto myfproc = bind<Myfproc>(module, "myfproc_");
    auto myffunc = bind<Myffunc>(module, "myffunc_");
    if (!myfproc || !myffunc) {
        std::printf("  exports missing\n");
        return;
    }
    char label[64];
    for (double x : {1.5, -0.0, 1e307}) {
        double out;
        myfproc(&out, &x);
        std::snprintf(label, sizeof label, "myfproc_(&out, &%g):", x);
        print_double(label, out);
    }
    double same = 0.25;
    myfproc(&same, &same);
    print_double("myfproc_(&v, &v), v=0.25:", same);
    for (double x : {0.0, 1.0, std::sqrt(1.2), 1e200, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::infinity()}) {
        std::snprintf(label, sizeof label, "myffunc_(&%g):", x);
        print_double(label, myffunc(&x));
    }
}

void show_kestum(HMODULE module) {
    auto find_max = bind<FindMax>(module, "FindMax@8");
    auto dll_main = bind<DllMainFn>(module, "DllMain@12");
    if (!find_max || !dll_main) {
        std::printf("  exports missing\n");
        return;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double three[] = {3, 7, 5}, low[] = {-1e200, -1e150}, with_nan[] = {nan, 2},
                 zeros[] = {-0.0, 0.0};
    print_double("FindMax@8(3, {3, 7, 5}):", find_max(3, three));
    print_double("FindMax@8(0, NULL):", find_max(0, nullptr));
    print_double("FindMax@8(2, {-1e200, -1e150}):", find_max(2, low));
    print_double("FindMax@8(2, {NaN, 2}):", find_max(2, with_nan));
    print_double("FindMax@8(2, {-0.0, +0.0}):", find_max(2, zeros));
    std::printf("  %-32s %d\n", "DllMain@12(0, 0, 0):", dll_main(nullptr, 0, nullptr));
}

}  // namespace

int main() {
    struct {
        const wchar_t *file;
        void (*show)(HMODULE);
    } libraries[] = {{L"brovel.dll", show_brovel}, {L"kestum.dll", show_kestum}};
    for (const auto &lib : libraries) {
        std::wstring path = beside_this_program(lib.file);
        std::printf("%ls\n", lib.file);
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            std::printf("  not found beside this program\n\n");
            continue;
        }
        HMODULE module = LoadLibraryW(path.c_str());
        if (!module) {
            std::printf("  LoadLibrary failed: error %lu\n\n", GetLastError());
            return 1;
        }
        list_exports(module);
        lib.show(module);
        FreeLibrary(module);
        std::printf("\n");
    }
    return 0;
}
