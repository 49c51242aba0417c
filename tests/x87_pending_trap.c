/* What a host sees when it unmasks an x87 exception whose flag is already
 * set: the next x87 instruction traps, in whatever code it is.
 * myffunc_(+infinity) sets the invalid flag, as the contract allows.  The
 * program then unmasks invalid, once with the flag left set and once after
 * clearing the flags (fnclex, as _clearfp does), and calls FindMax@8 and
 * then one x87 instruction of its own (fwait).  With the flag left set, on
 * 32-bit x86 the trap strikes inside FindMax, at its load of the result
 * into ST(0), and looks like a fault of FindMax; on x64, where FindMax
 * returns in XMM0 and runs no x87 instruction, it strikes at the host's own
 * fwait.  With the flags cleared nothing traps.  Each trap is noted and the
 * call resumed, with the flags cleared and invalid masked again.
 * Usage: x87_pending_trap.exe, beside brovel.dll and kestum.dll. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef double(__cdecl *Myffunc)(const double *x);
typedef double(__stdcall *FindMax)(int count, const double *values);

enum { kInvalid = 0x0001 };          /* IM in the control word, IE in the status word */

static int traps;
static char where[200];

/* The instruction at the trap: fwait, or a load of a double or of an
 * extended value into ST(0). */
static const char *instruction(const unsigned char *at) {
    int reg = (at[1] >> 3) & 7;
    if (at[0] == 0x9B) return "fwait";
    if (at[0] == 0xDD && reg == 0) return "fld m64";
    if (at[0] == 0xDB && reg == 5) return "fld m80";
    return "another x87 instruction";
}

static LONG CALLBACK on_trap(EXCEPTION_POINTERS *e) {
    if (e->ExceptionRecord->ExceptionCode != STATUS_FLOAT_INVALID_OPERATION) return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT *c = e->ContextRecord;
    /* The instruction pointer is where the trap struck; ExceptionAddress
     * may instead name the last x87 instruction before it. */
#ifdef _WIN64
    const unsigned char *at = (const unsigned char *)c->Rip;
#else
    const unsigned char *at = (const unsigned char *)c->Eip;
#endif
    HMODULE module = NULL;
    char name[MAX_PATH] = "?";
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)at, &module);
    GetModuleFileNameA(module, name, sizeof name);
    const char *file = strrchr(name, '\\') ? strrchr(name, '\\') + 1 : name;
    snprintf(where, sizeof where, "%s+0x%X, %s", file, (unsigned)(at - (const unsigned char *)module),
             instruction(at));
    traps++;
    /* Resume at the same instruction with no flag set and invalid masked.
     * The x87 state comes back from the FXSAVE image of the context
     * (ExtendedRegisters on 32-bit x86), and from FloatSave on 32-bit x86. */
#ifdef _WIN64
    c->FltSave.StatusWord = 0;
    c->FltSave.ControlWord |= kInvalid;
#else
    uint16_t *fx = (uint16_t *)c->ExtendedRegisters;   /* FXSAVE: the control word, then the status word */
    fx[1] = 0;
    fx[0] |= kInvalid;
    c->FloatSave.StatusWord = 0;
    c->FloatSave.ControlWord |= kInvalid;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

static uint16_t control_word(void) {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
static void set_control_word(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw) : "memory"); }
static uint16_t status_word(void) {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

int main(void) {
    HMODULE brovel = LoadLibraryA("brovel.dll"), kestum = LoadLibraryA("kestum.dll");
    if (!brovel || !kestum) {
        puts("could not load brovel.dll and kestum.dll");
        return 1;
    }
    Myffunc myffunc = (Myffunc)(void *)GetProcAddress(brovel, "myffunc_");
    FindMax find_max = (FindMax)(void *)GetProcAddress(kestum, "FindMax@8");
    AddVectoredExceptionHandler(1, on_trap);

    /* Where the trap strikes with the flag left set. */
#ifdef _WIN64
    const char *expected = "x87_pending_trap.exe+", *instruction = "fwait";
#else
    const char *expected = "kestum.dll+", *instruction = "fld m64";
#endif
    const uint16_t caller = control_word();
    int failures = 0;
    for (int clear = 0; clear <= 1; clear++) {
        const double inf = INFINITY, values[] = {3, 7, 5};
        volatile double r = myffunc(&inf);       /* stored now, not kept in ST(0) */
        const int flagged = (status_word() & kInvalid) != 0;
        if (clear) __asm__ volatile("fnclex" ::: "memory");
        traps = 0;
        strcpy(where, "nowhere");
        set_control_word(caller & ~kInvalid);
        volatile double m = find_max(3, values);
        __asm__ volatile("fwait" ::: "memory");
        set_control_word(caller);

        int ok = isnan(r) && flagged && m == 7 && traps == !clear;
        if (!clear) ok = ok && !strncmp(where, expected, strlen(expected)) && strstr(where, instruction);
        printf("%-14s myffunc_(+inf) = %g with the invalid flag %s; FindMax@8(3, {3, 7, 5}) = %g; trapped at %s: %s\n",
               clear ? "flags cleared:" : "flag left set:", r, flagged ? "set" : "clear", m, where, ok ? "ok" : "WRONG");
        failures += !ok;
    }
    puts(failures ? "some results are wrong" : "all results as expected");
    return failures != 0;
}
