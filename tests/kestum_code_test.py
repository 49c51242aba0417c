#!/usr/bin/env python3
"""What the compile flags of kestum.cpp and of the AVX-512 fold rely on,
checked in their object code as objdump disassembles it, and in the
shipped DLL built from it.

Usage: kestum_code_test.py x86|x64 <objdump> <dir with kestum.dll>
       <each build's objects of kestum.cpp and fold_avx512.cpp>...
"""
import functools
import os
import re
import subprocess
import sys
import unittest

import pefile

ARCH, OBJDUMP, BIN = sys.argv[1:4]
OBJECTS = [obj for obj in sys.argv[4:] if obj.endswith('kestum.cpp.obj')]
FOLDS = [obj for obj in sys.argv[4:] if obj.endswith('fold_avx512.cpp.obj')]
X86 = ARCH == 'x86'
BUILDS = 4  # kestum.dll, and the test builds in sse2/, avx512/ and features/
# The routines of the AVX-512 fold's loops, as fold_loop.h has them:
# any_avx512 inlines the fold of L2 and less.
FOLD_ROUTINES = re.compile(r'max_of_(folded|streamed)_avx512|any_avx512')

# SSE instructions that need no alignment of their memory operand: the
# unaligned moves, and the scalar forms, which read or write 4 or 8 bytes.
UNALIGNED = re.compile(r'^(movups|movupd|movdqu|lddqu|movlps|movhps|movlpd|movhpd|movq|movd|\w+s[sd])$')
# Compares of floating-point values that set EFLAGS themselves.  The x87
# unit's other compares reach EFLAGS only through its status word, which
# this test does not follow: none may appear.
FLAG_COMPARES = re.compile(r'^(u?comis[sd]|f(u)?comip?)$')
X87_COMPARES = re.compile(r'^(f(u)?com[pl]*|fucompp|fcompp|ficomp?[ls]?|ftst)$')
# Instructions after which EFLAGS no longer hold a compare's result.
SETS_FLAGS = re.compile(r'^(test|cmp|add|sub|and|or|xor|inc|dec|neg|shl|shr|sal|sar|rol|ror|rcl|rcr|bt[crs]?|bs[fr]|'
                        r'adc|sbb|imul|mul|div|idiv|lzcnt|tzcnt|popcnt|popf|u?comis[sd]|f(u)?comip?)[bwlq]?$')


def disassembly(path, *options):
    return subprocess.run([OBJDUMP, '-d', *options, path], check=True, capture_output=True, text=True).stdout


@functools.lru_cache(maxsize=None)
def routines(path):
    """{name: [(address, mnemonic, operands)]} of each routine that objdump labels, its
    instructions in order, disassembled once for all the tests."""
    code, name = {}, None
    for line in disassembly(path, '--no-show-raw-insn').splitlines():
        label = re.match(r'^[0-9a-f]+ <(.+)>:$', line)
        if label:
            name = label.group(1)
            code[name] = []
        m = re.match(r'^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$', line)
        if name and m and not m.group(2).startswith('('):
            code[name].append((int(m.group(1), 16), m.group(2), m.group(3)))
    return code


def instructions(path):
    """[(address, mnemonic, operands)] of every instruction, in order."""
    return [instruction for code in routines(path).values() for instruction in code]


def jump_target(operands):
    """The address that a direct jump's operands name, or None for an indirect one."""
    m = re.match(r'([0-9a-f]+) <', operands)
    return int(m.group(1), 16) if m else None


def register_family(name):
    """rax for %rax, %eax, %ax and %al; r8 for %r8, %r8d, %r8w and %r8b."""
    name = name.lstrip('%')
    m = re.match(r'^(r\d+)[dwb]?$', name)
    if m:
        return m.group(1)
    return re.sub(r'^[re]?([a-d]|si|di|bp|sp)[xlh]?$', r'\1', name)


class Code(unittest.TestCase):
    def test_an_object_of_each_build(self):
        self.assertEqual(len(set(sys.argv[4:])), 2 * BUILDS, sys.argv[4:])
        self.assertEqual(len(set(OBJECTS)), BUILDS, OBJECTS)
        self.assertEqual(len(set(FOLDS)), BUILDS, FOLDS)
        for obj in sys.argv[4:]:
            self.assertTrue(os.path.isfile(obj), obj)

    def test_the_avx512_fold_loads_in_the_order_of_addresses(self):
        # Within a run of straight-line code, the vector loads from one
        # address register take ascending offsets from it, until the
        # register changes: the order in which the loops read the array.
        load = re.compile(r'^(-?0x[0-9a-f]+)?\((%\w+)\),%[yz]mm')
        for obj in FOLDS:
            for name, code in routines(obj).items():
                if not FOLD_ROUTINES.search(name):
                    continue
                targets = {jump_target(operands) for _, mnemonic, operands in code if mnemonic.startswith('j')}
                last = {}
                for address, mnemonic, operands in code:
                    if address in targets:
                        last = {}
                    m = load.match(operands)
                    if mnemonic.startswith('v') and m and register_family(m.group(2)) not in ('sp', 'bp'):
                        base, offset = register_family(m.group(2)), int(m.group(1) or '0', 16)
                        self.assertGreater(offset, last.get(base, offset - 1),
                                           '%s: %s: %x: %s %s' % (obj, name, address, mnemonic, operands))
                        last[base] = offset
                    written = re.search(r'(?:^|,)(%\w+)$', operands)
                    if written:
                        last.pop(register_family(written.group(1)), None)
                    if mnemonic.startswith(('j', 'call', 'ret')):
                        last = {}

    def test_no_instruction_needs_an_alignment_that_its_address_may_lack(self):
        # The stack on 32-bit x86, where the file is built assuming 16 bytes
        # and a caller gives 4, and the caller's array in both: only the
        # library's own constants, at fixed addresses, are aligned.
        for obj in OBJECTS:
            for address, mnemonic, operands in instructions(obj):
                if '%xmm' in operands and re.search(r'\(%(?!rip)', operands):
                    self.assertRegex(mnemonic, UNALIGNED, '%s: %x: %s %s' % (obj, address, mnemonic, operands))

    def test_no_branch_on_a_floating_point_compare(self):
        for obj in OBJECTS:
            code = instructions(obj)
            at = {address: i for i, (address, _, _) in enumerate(code)}
            for i, (address, mnemonic, operands) in enumerate(code):
                self.assertNotRegex(mnemonic, X87_COMPARES, '%s: %x: %s' % (obj, address, mnemonic))
                if not FLAG_COMPARES.match(mnemonic):
                    continue
                # Every instruction that the compare's flags reach, through
                # direct jumps too, until they are set anew or the code leaves.
                j, seen = i + 1, set()
                while j < len(code) and j not in seen:
                    seen.add(j)
                    _, later, target = code[j]
                    if SETS_FLAGS.match(later) or later.startswith(('ret', 'call')):
                        break
                    if later.startswith('jmp'):
                        if jump_target(target) not in at:
                            break
                        j = at[jump_target(target)]
                        continue
                    self.assertFalse(later.startswith('j'), '%s: %x: %s, then %s' % (obj, address, mnemonic, later))
                    j += 1

    @unittest.skipUnless(X86, 'the layout that the 32-bit flags ask for')
    def test_path_of_one_and_two_elements_fits_in_a_line(self):
        # FindMax starts a 64-byte line, and the path of 1 and 2 ordinary
        # elements, every conditional branch not taken, reaches its return
        # with no jump and ends in that line.
        path = os.path.join(BIN, 'kestum.dll')
        pe = pefile.PE(path)
        rva = next(e.address for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == b'FindMax@8')
        self.assertEqual(rva % 64, 0, hex(rva))
        start = pe.OPTIONAL_HEADER.ImageBase + rva
        out = disassembly(path, '--start-address=%#x' % start, '--stop-address=%#x' % (start + 64))
        for m in re.finditer(r'^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(\S+)', out, re.M):
            address, encoding, mnemonic = int(m.group(1), 16), m.group(2).split(), m.group(3)
            self.assertNotEqual(mnemonic, 'jmp', out)
            if mnemonic == 'ret':
                self.assertLessEqual(address + len(encoding) - start, 64, out)
                return
        self.fail('no return in the first 64 bytes:\n' + out)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
