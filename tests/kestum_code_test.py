#!/usr/bin/env python3
"""What kestum.cpp's compile flags rely on, checked in its object code as
objdump disassembles it, and in the DLLs built from it.

Usage: kestum_code_test.py x86|x64 <objdump> <dir with kestum.dll> <kestum.cpp object>...
"""
import os
import re
import subprocess
import sys
import unittest

import pefile

ARCH, OBJDUMP, BIN = sys.argv[1:4]
OBJECTS = sys.argv[4:]
X86 = ARCH == 'x86'

# Moves and scalar operations with no alignment requirement, the only
# instructions on an XMM register that may address the stack in code
# built assuming a 16-byte stack on entry, where the caller gives 4.
UNALIGNED = {'movsd', 'movlpd', 'movhpd', 'movlps', 'movhps', 'movq', 'movd', 'movss', 'movups', 'movupd', 'movdqu',
             'comisd', 'ucomisd', 'comiss', 'ucomiss'}
# Instructions that compare floating-point values into EFLAGS, and those
# that set EFLAGS anew, ending the reach of such a compare.
FP_COMPARES = {'comisd', 'ucomisd', 'comiss', 'ucomiss', 'fcomi', 'fcomip', 'fucomi', 'fucomip'}
SETS_FLAGS = re.compile(r'^(test|cmp|add|sub|and|or|xor|inc|dec|neg|sh[lr]|sa[lr]|ro[lr]|bt[crs]?|bs[fr]|'
                        r'popf|sahf|adc|sbb|imul|mul|div|idiv|lzcnt|tzcnt|popcnt)')


def instructions(path):
    """(address, mnemonic, operands) of every instruction, in order."""
    out = subprocess.run([OBJDUMP, '-d', '--no-show-raw-insn', path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r'^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$', line)
        if m and not m.group(2).startswith('('):
            yield int(m.group(1), 16), m.group(2), m.group(3)


class Code(unittest.TestCase):
    def test_objects_given(self):
        self.assertTrue(OBJECTS and all(o.endswith('kestum.cpp.obj') for o in OBJECTS), OBJECTS)

    @unittest.skipUnless(X86, 'the x64 convention aligns the stack to 16 bytes at every call')
    def test_no_instruction_needs_an_aligned_stack(self):
        for obj in OBJECTS:
            for address, mnemonic, operands in instructions(obj):
                if re.search(r'\(%e(sp|bp)', operands) and ('%xmm' in operands or mnemonic.startswith('fx')):
                    self.assertIn(mnemonic, UNALIGNED, '%s: %x: %s %s' % (obj, address, mnemonic, operands))

    def test_no_branch_on_a_floating_point_compare(self):
        for obj in OBJECTS:
            code = list(instructions(obj))
            for i, (address, mnemonic, operands) in enumerate(code):
                if mnemonic not in FP_COMPARES:
                    continue
                for _, later, _ in code[i + 1:]:
                    if SETS_FLAGS.match(later) or later.startswith(('jmp', 'ret', 'call')):
                        break
                    self.assertFalse(later.startswith('j'), '%s: %x: %s, then %s' % (obj, address, mnemonic, later))

    @unittest.skipUnless(X86, 'the layout that the 32-bit flags ask for')
    def test_path_of_one_and_two_elements_fits_in_a_line(self):
        # FindMax starts a 64-byte line, and the return that ends the path
        # of 1 and 2 elements, its first, ends in that line.
        path = os.path.join(BIN, 'kestum.dll')
        pe = pefile.PE(path)
        rva = next(e.address for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == b'FindMax@8')
        self.assertEqual(rva % 64, 0, hex(rva))
        start = pe.OPTIONAL_HEADER.ImageBase + rva
        out = subprocess.run([OBJDUMP, '-d', '--start-address=%#x' % start, '--stop-address=%#x' % (start + 80), path],
                             check=True, capture_output=True, text=True).stdout
        rets = re.findall(r'^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*ret\b', out, re.M)
        self.assertTrue(rets, out)
        address, encoding = rets[0]
        self.assertLessEqual(int(address, 16) + len(encoding.split()) - start, 64, out)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
