// Both DLLs under the loader's hand: moved away from a taken preferred base,
// loaded together, loaded and unloaded again and again, and called from many
// threads while others start and end and change their own floating-point
// settings.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "support/doubles.h"
#include "library.h"

namespace {

using Myfproc = void(__cdecl *)(double *out, const double *in);
using Myffunc = double(__cdecl *)(const double *x);
using FindMax = double(__stdcall *)(int count, const double *values);

void set_fp_controls(uint16_t fcw, uint32_t mxcsr) {
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(fcw), "m"(mxcsr));
}

// Every routine of brovel on values whose results are the same under the
// x87's 53- and 64-bit precision, rounding to nearest (the bits are those of
// x87_reference.py's model).
bool brovel_right(HMODULE module) {
    auto myfproc = bind<Myfproc>(module, "myfproc_");
    auto myffunc = bind<Myffunc>(module, "myffunc_");
    if (!myfproc || !myffunc) return false;
    const struct {
        uint64_t in, scaled, rational;
    } cases[] = {
        {0x3FF0000000000000, 0x4059000000000000, 0x3FDD1745D1745D17},  // 1
        {0x6974E718D7D7625A, 0x69E0548B68A044D6, 0x16687E92154EF7AC},  // 1e200
        {0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000, 0x0004000000000000},  // the largest double
    };
    for (const auto &c : cases) {
        double x = from_bits(c.in), out = 0;
        myfproc(&out, &x);
        if (to_bits(out) != c.scaled || to_bits(myffunc(&x)) != c.rational) return false;
    }
    return true;
}

// Every routine of kestum, FindMax on arrays checked against the plain loop.
bool kestum_right(HMODULE module, Rng &rng) {
    auto find_max = bind<FindMax>(module, "FindMax@8");
    auto dll_main = bind<BOOL(__stdcall *)(HINSTANCE, DWORD, void *)>(module, "DllMain@12");
    if (!find_max || !dll_main || dll_main(nullptr, DLL_THREAD_ATTACH, nullptr) != TRUE) return false;
    std::vector<uint64_t> v = adversarial_array(rng, rng.below(600));
    int n = static_cast<int>(v.size());
    return to_bits(find_max(n, reinterpret_cast<const double *>(v.data()))) == reference_max(v.data(), n) &&
           to_bits(find_max(0, nullptr)) == kFloorBits;
}

struct Image {
    uintptr_t base;
    uint32_t size;
};

// The preferred base and size, from the file's own headers.
Image preferred_image(const wchar_t *file) {
    HANDLE f = CreateFileW(beside_this_program(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    unsigned char head[1024] = {};
    DWORD got = 0;
    ReadFile(f, head, sizeof head, &got, nullptr);
    CloseHandle(f);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(head);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(head + dos->e_lfanew);
    return {nt->OptionalHeader.ImageBase, nt->OptionalHeader.SizeOfImage};
}

class Loader : public ::testing::Test {
  protected:
    void SetUp() override { set_fp_controls(0x027F, 0x1F80); }
    Rng rng{0x6C6F616465720001ull};
};

TEST_F(Loader, RelocatesWhenThePreferredBaseIsTaken) {
    for (const wchar_t *file : {L"brovel.dll", L"kestum.dll"}) {
        SCOPED_TRACE(testing::Message() << (file[0] == L'b' ? "brovel" : "kestum"));
        Image image = preferred_image(file);
        ASSERT_NE(image.base, 0u);
        void *taken = VirtualAlloc(reinterpret_cast<void *>(image.base), image.size, MEM_RESERVE, PAGE_NOACCESS);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(taken), image.base) << "could not take the preferred base";
        {
            Library lib(file);
            ASSERT_NE(lib.module(), nullptr);
            EXPECT_NE(reinterpret_cast<uintptr_t>(lib.module()), image.base) << "not moved";
            EXPECT_TRUE(file[0] == L'b' ? brovel_right(lib.module()) : kestum_right(lib.module(), rng));
        }
        VirtualFree(taken, 0, MEM_RELEASE);
    }
}

TEST_F(Loader, BothLibrariesInOneProcess) {
    Library brovel(L"brovel.dll"), kestum(L"kestum.dll");
    ASSERT_NE(brovel.module(), nullptr);
    ASSERT_NE(kestum.module(), nullptr);
    EXPECT_NE(brovel.module(), kestum.module());
    EXPECT_TRUE(brovel_right(brovel.module()));
    EXPECT_TRUE(kestum_right(kestum.module(), rng));
    EXPECT_TRUE(brovel_right(brovel.module()));
}

TEST_F(Loader, AThousandLoadsAndUnloads) {
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        Library brovel(L"brovel.dll"), kestum(L"kestum.dll");
        failures += !brovel.module() || !kestum.module() || !brovel_right(brovel.module()) ||
                    !kestum_right(kestum.module(), rng);
    }
    EXPECT_EQ(failures, 0);
}

// Eight threads call every routine for two seconds; meanwhile threads start
// and end, so both entry routines see thread attach and detach, and other
// threads keep changing their own x87 control word and MXCSR.
TEST_F(Loader, ConcurrentCallsWhileThreadsComeAndGo) {
    Library brovel(L"brovel.dll"), kestum(L"kestum.dll");
    ASSERT_NE(brovel.module(), nullptr);
    ASSERT_NE(kestum.module(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0}, failures{0}, threads_started{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            set_fp_controls(0x027F, 0x1F80);
            Rng rng(0x6C6F616465720100ull + t);
            while (!stop) {
                failures += !brovel_right(brovel.module()) || !kestum_right(kestum.module(), rng);
                ++calls;
            }
        });
    }
    // Settings that would change the results if they leaked between threads:
    // rounding up or down, 24-bit precision, SSE denormals-are-zero.
    for (int t = 0; t < 2; ++t) {
        workers.emplace_back([&, t] {
            Rng rng(0x6C6F616465720200ull + t);
            const uint16_t fcws[] = {0x007F, 0x047F, 0x087F, 0x0E7F};
            const uint32_t mxcsrs[] = {0x1F80, 0x9FC0, 0x7F80, 0x3F80};
            while (!stop) {
                set_fp_controls(fcws[rng.below(4)], mxcsrs[rng.below(4)]);
                failures += !kestum_right(kestum.module(), rng);  // FindMax ignores them all
                ++calls;
            }
        });
    }
    workers.emplace_back([&] {
        while (!stop) {
            std::thread([&] { ++threads_started; }).join();
        }
    });

    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto &w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(calls.load(), 1000);
    EXPECT_GT(threads_started.load(), 10);
}

}  // namespace
