// A C++ host that binds at run time: LoadLibrary by full path (the
// directory of this program, so no other copy on the search path can stand
// in), then GetProcAddress by name and by ordinal.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// docs:binding
using Myfproc = void(__cdecl *)(double *out, const double *in);
using Myffunc = double(__cdecl *)(const double *x);
using FindMax = double(__stdcall *)(int count, const double *values);

HMODULE load_beside_this_program(const wchar_t *file) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, n);
    full = full.substr(0, full.find_last_of(L"\\/") + 1) + file;
    return LoadLibraryW(full.c_str());
}

// GetProcAddress returns a generic FARPROC; the cast through void* names
// the real type.  An ordinal goes in place of the name as MAKEINTRESOURCEA.
template <typename Fn>
Fn bind(HMODULE module, const char *name_or_ordinal) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name_or_ordinal)));
}
// docs:end

int failures = 0;

void check(const char *what, double got, uint64_t want) {
    uint64_t bits;
    std::memcpy(&bits, &got, sizeof bits);
    std::printf("%-30s %-24.17g 0x%016" PRIX64 " %s\n", what, got, bits, bits == want ? "ok" : "WRONG");
    failures += bits != want;
}

}  // namespace

int main() {
    HMODULE brovel = load_beside_this_program(L"brovel.dll");
    HMODULE kestum = load_beside_this_program(L"kestum.dll");
    if (!brovel || !kestum) {
        std::puts("could not load brovel.dll and kestum.dll");
        return 1;
    }

    // docs:calls
    auto myfproc = bind<Myfproc>(brovel, "myfproc_");
    auto myffunc = bind<Myffunc>(brovel, "myffunc_");
    auto find_max = bind<FindMax>(kestum, "FindMax@8");  // the decorated name, exactly
    if (bind<Myfproc>(brovel, MAKEINTRESOURCEA(1)) != myfproc || bind<Myffunc>(brovel, MAKEINTRESOURCEA(2)) != myffunc ||
        bind<FindMax>(kestum, MAKEINTRESOURCEA(2)) != find_max || !find_max) {
        std::puts("names and ordinals disagree");
        return 1;
    }
    // docs:end

    double in = 1e307, out = 0, x = 1e200;
    myfproc(&out, &in);
    check("myfproc_(&out, &1e307)", out, 0x7FF0000000000000);     // +infinity
    check("myffunc_(&1e200)", myffunc(&x), 0x16687E92154EF7AC);   // about 1e-200
    const double values[] = {std::strtod("nan", nullptr), 2, -1e200};
    check("FindMax@8(3, {NaN, 2, -1e200})", find_max(3, values), 0x4000000000000000);

    FreeLibrary(kestum);
    FreeLibrary(brovel);
    std::puts(failures ? "some results are wrong" : "all results as expected");
    return failures != 0;
}
