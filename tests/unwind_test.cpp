// x64 only: a fault inside a routine is unwound to the host's handler.
// Windows on x64 unwinds a frame by the tables in .pdata and .xdata, which
// say how the routine moved RSP and where it saved the callee-saved
// registers.  Each routine here is given an address that faults, through
// the ABI harness; a vectored handler, as a host's would, walks the stack
// from the faulting instruction by those tables, frame by frame through
// the DLL, until it reaches the harness's call, and resumes there with the
// registers the walk restored.  The harness then checks them like those of
// a normal return: RSP, RBX, RBP, RDI, RSI, R12 to R15 and XMM6 to XMM15.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/abi_call.h"
#include "support/cpu.h"
#include "support/paths.h"
#include "library.h"

extern "C" const char abi_call_return[];  // in abi_call_x64.S

namespace {

constexpr uint64_t kFaultResult = 0xFA17FA17FA17FA17ull;

struct Walk {
    const unsigned char *image = nullptr;  // the DLL the fault must be in
    size_t image_size = 0;
    bool faulted = false, reached_caller = false;
    std::vector<uint64_t> frames;           // each frame's RIP, as an offset into the image
} walk;

// The host's handler: from the faulting context, unwind each frame of the
// DLL by its tables until the return address is the harness's own.
LONG CALLBACK unwind_to_the_caller(EXCEPTION_POINTERS *e) {
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || walk.faulted) return EXCEPTION_CONTINUE_SEARCH;
    walk.faulted = true;
    CONTEXT c = *e->ContextRecord;
    auto in_image = [](uint64_t rip) {
        return rip - reinterpret_cast<uintptr_t>(walk.image) < walk.image_size;
    };
    for (int depth = 0; depth < 8 && in_image(c.Rip); ++depth) {
        walk.frames.push_back(c.Rip - reinterpret_cast<uintptr_t>(walk.image));
        DWORD64 base = 0;
        PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(c.Rip, &base, nullptr);
        if (!f) {  // what the tables say of a function they do not list: a leaf, RSP untouched
            c.Rip = *reinterpret_cast<const DWORD64 *>(c.Rsp);
            c.Rsp += 8;
            continue;
        }
        void *handler_data = nullptr;
        DWORD64 frame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, c.Rip, f, &c, &handler_data, &frame, nullptr);
    }
    if (c.Rip != reinterpret_cast<uintptr_t>(abi_call_return)) {
        std::printf("the walk from the fault did not reach the caller: it ended at %p\n", reinterpret_cast<void *>(c.Rip));
        std::fflush(stdout);
        ExitProcess(1);  // there is nowhere sound to resume
    }
    walk.reached_caller = true;
    c.Rax = kFaultResult;
    c.Xmm0.Low = kFaultResult;
    *e->ContextRecord = c;
    return EXCEPTION_CONTINUE_EXECUTION;
}

class Unwind : public ::testing::Test {
  protected:
    void SetUp() override {
        handler_ = AddVectoredExceptionHandler(1, unwind_to_the_caller);
        ASSERT_NE(handler_, nullptr);
        bad_ = static_cast<unsigned char *>(VirtualAlloc(nullptr, 1 << 16, MEM_RESERVE, PAGE_NOACCESS));
        ASSERT_NE(bad_, nullptr);
    }
    void TearDown() override {
        RemoveVectoredExceptionHandler(handler_);
        VirtualFree(bad_, 0, MEM_RELEASE);
    }

    // Calls fn through the harness, expects it to fault inside lib and to be
    // unwound back to the harness with every callee-saved register as the
    // harness set it.
    void expect_unwound(const Library &lib, const void *fn, std::initializer_list<harness::Word> args) {
        ASSERT_NE(fn, nullptr);
        walk = Walk{};
        walk.image = reinterpret_cast<const unsigned char *>(lib.module());
        walk.image_size = nt_headers(lib.module())->OptionalHeader.SizeOfImage;
        auto r = harness::call(fn, args, 0);
        ASSERT_TRUE(walk.faulted) << "no fault";
        ASSERT_TRUE(walk.reached_caller);
        std::string frames;
        for (uint64_t rip : walk.frames) frames += " +" + std::to_string(rip);
        SCOPED_TRACE("frames in the DLL:" + frames);
        EXPECT_FALSE(walk.frames.empty());
        EXPECT_EQ(r.raw.rax, kFaultResult) << "resumed elsewhere";
        // The x87 stack and flags are as the fault left them: no unwind
        // restores those.
        harness::expect_preserved(r, 0);
    }

    void *handler_ = nullptr;
    unsigned char *bad_ = nullptr;
};

// At a count on each side of every edge between FindMax's paths, in the
// shipped DLL and in the test builds that take one fold each, whose folds
// save and restore registers of their own.
TEST_F(Unwind, FindMaxOnEveryPath) {
    for (const wchar_t *file : {L"kestum.dll", L"sse2\\kestum.dll", L"avx512\\kestum.dll"}) {
        if (std::wcsstr(file, L"avx512") && !can_run_avx512f()) {
            std::printf("avx512\\kestum.dll left out: this processor or system has no AVX-512F\n");
            continue;
        }
        Library kestum(file);
        ASSERT_NE(kestum.module(), nullptr);
        const void *find_max = kestum.by_name("FindMax");
        for (int count : every_path()) {
            SCOPED_TRACE(testing::Message() << file << ", count " << count);
            expect_unwound(kestum, find_max, {harness::int_word(count), harness::word(bad_)});
        }
    }
}

TEST_F(Unwind, BrovelsRoutines) {
    Library brovel(L"brovel.dll");
    ASSERT_NE(brovel.module(), nullptr);
    double x = 1.5;
    {
        SCOPED_TRACE("myfproc_, out faults");
        expect_unwound(brovel, brovel.by_name("myfproc_"), {harness::word(bad_), harness::word(&x)});
    }
    {
        SCOPED_TRACE("myfproc_, in faults");
        expect_unwound(brovel, brovel.by_name("myfproc_"), {harness::word(&x), harness::word(bad_)});
    }
    {
        SCOPED_TRACE("myffunc_");
        expect_unwound(brovel, brovel.by_name("myffunc_"), {harness::word(bad_)});
    }
}

}  // namespace
