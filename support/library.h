// Loads a library from the directory of the running program, by full path,
// so that nothing else on the search path can stand in for it, and binds
// its exports.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring beside_this_program(const wchar_t *file) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + file;
}

// A double result as the routine left it: on 32-bit x86 the whole 80-bit
// ST(0), so that a test sees whether it was rounded to double; on x64 the
// double in XMM0.
#if defined(__i386__)
using RawDouble = long double;
#else
using RawDouble = double;
#endif

// An export as the routine type it really has; GetProcAddress hands back a
// generic FARPROC, so the cast goes through void *.
template <typename Fn>
Fn bind(HMODULE module, const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// The headers of a mapped image, at the offset its DOS header gives.
inline const IMAGE_NT_HEADERS *nt_headers(HMODULE module) {
    auto base = reinterpret_cast<const unsigned char *>(module);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
}

class Library {
  public:
    explicit Library(const wchar_t *file) : module_(LoadLibraryW(beside_this_program(file).c_str())) {}
    ~Library() {
        if (module_) FreeLibrary(module_);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    HMODULE module() const { return module_; }
    const void *by_name(const char *name) const {
        return reinterpret_cast<const void *>(GetProcAddress(module_, name));
    }
    const void *by_ordinal(unsigned ordinal) const {
        return reinterpret_cast<const void *>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
    }
    // The routine the loader calls, from the mapped image's own headers.
    const void *entry_point() const {
        return reinterpret_cast<const unsigned char *>(module_) + nt_headers(module_)->OptionalHeader.AddressOfEntryPoint;
    }
    template <typename Fn>
    Fn bind(const char *name) const {
        return ::bind<Fn>(module_, name);
    }

  private:
    HMODULE module_;
};
