#!/usr/bin/env python3
"""The release properties of brovel.dll and kestum.dll, read from the files
with pefile, a PE parser independent of the linker that wrote them.

Usage: pe_structure_test.py x86|x64 <dir with the DLLs> <path that must not appear>...
"""
import os
import sys
import unittest

import pefile

ARCH = sys.argv[1] if len(sys.argv) > 1 else 'x86'
BIN = sys.argv[2] if len(sys.argv) > 2 else 'build/win32/bin'
PRIVATE_PATHS = [p.encode() for p in sys.argv[3:]]
X64 = ARCH == 'x64'

DESCRIPTIONS = {'brovel': b'Scaling and rational routines on doubles',
                'kestum': b'Largest element of an array of doubles'}
# name table in ascending order: (name, ordinal)
EXPORTS = {
    'x86': {'brovel': [(b'myffunc_', 2), (b'myfproc_', 1)],
            'kestum': [(b'DllMain@12', 1), (b'FindMax@8', 2)]},
    'x64': {'brovel': [(b'myffunc_', 2), (b'myfproc_', 1)],
            'kestum': [(b'DllMain', 1), (b'DllMain@12', 3), (b'FindMax', 2), (b'FindMax@8', 4)]},
}[ARCH]
# Fixed preferred bases, clear of each other and of the system DLLs; on
# x64 above 4 GB, so that the tests run at addresses that need 64 bits.
BASES = {'x86': {'brovel': 0x4B500000, 'kestum': 0x4B600000},
         'x64': {'brovel': 0x34B500000, 'kestum': 0x34B600000}}[ARCH]
EXPECTED = {name: {'base': BASES[name], 'exports': EXPORTS[name], 'description': DESCRIPTIONS[name]}
            for name in DESCRIPTIONS}

DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, NO_SEH = 0x0040, 0x0020, 0x0100, 0x0400
# NO_SEH says that an x86 image has no exception handlers; x64 unwinds by
# tables instead, and the flag has no meaning there.
DLL_CHARACTERISTICS = ({'DYNAMIC_BASE': DYNAMIC_BASE, 'HIGH_ENTROPY_VA': HIGH_ENTROPY_VA, 'NX_COMPAT': NX_COMPAT}
                       if X64 else {'DYNAMIC_BASE': DYNAMIC_BASE, 'NX_COMPAT': NX_COMPAT, 'NO_SEH': NO_SEH})
IMAGE_FILE_DLL = 0x2000
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_32BIT_MACHINE = 0x0100
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000
IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_HIGHLOW, IMAGE_REL_BASED_DIR64 = 0, 3, 10
# x64 needs the unwind tables; neither needs DWARF's.
UNUSED_SECTIONS = ((b'.eh_frame', b'.tls', b'.CRT') if X64 else (b'.eh_frame', b'.pdata', b'.xdata', b'.tls', b'.CRT'))


def load(name):
    path = os.path.join(BIN, name + '.dll')
    with open(path, 'rb') as f:
        data = f.read()
    return pefile.PE(data=data), data


class Structure(unittest.TestCase):
    def each(self):
        for name, want in EXPECTED.items():
            yield (name, want) + load(name)

    def test_machine_and_dll_flags(self):
        for name, _, pe, _ in self.each():
            with self.subTest(dll=name):
                flags = pe.FILE_HEADER.Characteristics
                self.assertTrue(flags & IMAGE_FILE_DLL)
                self.assertFalse(flags & IMAGE_FILE_RELOCS_STRIPPED)
                if X64:
                    self.assertEqual(pe.FILE_HEADER.Machine, 0x8664, 'AMD64')
                    self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20B, 'PE32+')
                else:
                    self.assertEqual(pe.FILE_HEADER.Machine, 0x014C, 'i386')
                    self.assertTrue(flags & IMAGE_FILE_32BIT_MACHINE)
                    self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x10B, 'PE32')

    def test_hardening(self):
        for name, _, pe, _ in self.each():
            with self.subTest(dll=name):
                for flag, bit in DLL_CHARACTERISTICS.items():
                    self.assertTrue(pe.OPTIONAL_HEADER.DllCharacteristics & bit, flag)
                if X64:
                    self.assertFalse(pe.OPTIONAL_HEADER.DllCharacteristics & NO_SEH, 'NO_SEH')
                for s in pe.sections:
                    section = s.Name.rstrip(b'\0')
                    self.assertFalse(s.Characteristics & SCN_EXECUTE and s.Characteristics & SCN_WRITE,
                                     f'{section} is writable and executable')
                    self.assertFalse(section in UNUSED_SECTIONS
                                     or section.startswith(b'.debug'), f'unused section {section}')
                    # No mutable data: the libraries keep no state.
                    self.assertNotIn(section, (b'.data', b'.bss'), 'a data section')
                self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum(), 'checksum')

    def test_fixed_distinct_image_bases(self):
        ranges = []
        for name, want, pe, _ in self.each():
            with self.subTest(dll=name):
                base = pe.OPTIONAL_HEADER.ImageBase
                self.assertEqual(base, want['base'])
                ranges.append((base, base + pe.OPTIONAL_HEADER.SizeOfImage))
                if X64:
                    self.assertGreater(base, 0xFFFFFFFF, 'above 4 GB')
                    self.assertLess(base + pe.OPTIONAL_HEADER.SizeOfImage, 0x7FF000000000, 'below the system DLLs')
                else:
                    self.assertLess(base + pe.OPTIONAL_HEADER.SizeOfImage, 0x60000000, 'below the system DLLs')
        (a0, a1), (b0, b1) = ranges
        self.assertTrue(a1 <= b0 or b1 <= a0, 'the two images overlap')

    def test_reproducible_contents(self):
        for name, _, pe, data in self.each():
            with self.subTest(dll=name):
                self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0)
                self.assertEqual(pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp, 0)
                self.assertEqual(pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp, 0)
                self.assertFalse(hasattr(pe, 'DIRECTORY_ENTRY_DEBUG'), 'debug directory')
                self.assertEqual(pe.FILE_HEADER.PointerToSymbolTable, 0, 'symbol table')
                for path in PRIVATE_PATHS:
                    self.assertNotIn(path, data, 'a build path in the file')

    def test_export_table(self):
        for name, want, pe, _ in self.each():
            with self.subTest(dll=name):
                exports = pe.DIRECTORY_ENTRY_EXPORT
                self.assertEqual(pe.get_string_at_rva(exports.struct.Name), name.encode() + b'.dll')
                self.assertEqual(exports.struct.Base, 1)
                self.assertEqual(exports.struct.NumberOfFunctions, len(want['exports']))
                # The name table, in its own order: ascending bytes, each with its ordinal.
                names = [(s.name, s.ordinal) for s in sorted(exports.symbols, key=lambda s: s.name)]
                self.assertEqual(names, want['exports'])
                rva_names = pe.get_dword_at_rva
                listed = [pe.get_string_at_rva(rva_names(exports.struct.AddressOfNames + 4 * i))
                          for i in range(exports.struct.NumberOfNames)]
                self.assertEqual(listed, sorted(listed))
                text = pe.sections[0]
                self.assertEqual(text.Name.rstrip(b'\0'), b'.text')
                for s in exports.symbols:
                    self.assertIsNone(s.forwarder, s.name)
                    self.assertTrue(text.contains_rva(s.address), f'{s.name} points into .text')

    def test_no_imports_and_relocations(self):
        for name, _, pe, _ in self.each():
            with self.subTest(dll=name):
                self.assertFalse(hasattr(pe, 'DIRECTORY_ENTRY_IMPORT'), 'imports')
                self.assertFalse(hasattr(pe, 'DIRECTORY_ENTRY_DELAY_IMPORT'), 'delayed imports')
                self.assertFalse(hasattr(pe, 'DIRECTORY_ENTRY_TLS'), 'TLS callbacks')
                entries = [r for block in getattr(pe, 'DIRECTORY_ENTRY_BASERELOC', []) for r in block.entries
                           if r.type != IMAGE_REL_BASED_ABSOLUTE]
                # x64 code addresses everything relative to RIP: where the
                # link finds no absolute address, it writes no table, and
                # the image, with RELOCS_STRIPPED clear, loads anywhere as
                # it is.  32-bit code holds absolute addresses of its
                # constants.
                if not X64:
                    self.assertGreater(len(entries), 0, 'base relocations')
                for r in entries:
                    self.assertEqual(r.type, IMAGE_REL_BASED_DIR64 if X64 else IMAGE_REL_BASED_HIGHLOW)
                    # Each one fixes an address in the image itself: of its
                    # constants, or of its code in a table of jumps.
                    at = pe.get_qword_at_rva(r.rva) if X64 else pe.get_dword_at_rva(r.rva)
                    target = at - pe.OPTIONAL_HEADER.ImageBase
                    section = pe.get_section_by_rva(target)
                    self.assertIsNotNone(section, hex(target))
                    self.assertIn(section.Name.rstrip(b'\0'), (b'.rdata', b'.text'))

    def test_entry_points(self):
        pe, _ = load('kestum')
        dll_main = [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == EXPORTS['kestum'][0][0]]
        self.assertEqual(pe.OPTIONAL_HEADER.AddressOfEntryPoint, dll_main[0])
        pe, _ = load('brovel')
        entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.assertTrue(pe.sections[0].contains_rva(entry))
        self.assertNotIn(entry, [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols], 'not exported')

    @unittest.skipUnless(X64, 'x86 unwinds through the handlers on the stack, not by tables')
    def test_unwind_tables(self):
        """Every function has its entry in .pdata, with its unwind codes in
        .xdata: the exports, the entry point, and between them all of
        .text but the padding that aligns each function, and the
        constructor list markers at the end."""
        for name, _, pe, _ in self.each():
            with self.subTest(dll=name):
                text = pe.sections[0]
                functions = sorted((f.struct.BeginAddress, f.struct.EndAddress, f.unwindinfo)
                                   for f in pe.DIRECTORY_ENTRY_EXCEPTION)
                self.assertGreater(len(functions), 0)
                end_of_last = text.VirtualAddress
                for begin, end, unwind in functions:
                    self.assertTrue(text.contains_rva(begin) and text.contains_rva(end - 1), hex(begin))
                    # between two functions, no more than the padding that
                    # aligns the next one: 16 bytes, or 64 in kestum
                    self.assertLess(begin - end_of_last, 64 if begin % 64 == 0 else 16,
                                    f'code at {end_of_last:#x} with no unwind entry')
                    self.assertGreaterEqual(begin, end_of_last, 'overlapping entries')
                    self.assertEqual(unwind.Version, 1)
                    self.assertLessEqual(unwind.SizeOfProlog, end - begin)
                    end_of_last = end
                tail = pe.get_data(end_of_last, text.VirtualAddress + text.Misc_VirtualSize - end_of_last)
                self.assertLessEqual(len(tail.lstrip(b'\x90\xcc\x00').rstrip(b'\x00')), 32,
                                     'code after the last unwind entry')
                covered = lambda rva: any(b <= rva < e for b, e, _ in functions)
                for s in pe.DIRECTORY_ENTRY_EXPORT.symbols:
                    self.assertTrue(covered(s.address), s.name)
                self.assertTrue(covered(pe.OPTIONAL_HEADER.AddressOfEntryPoint), 'the entry point')

    def test_version_resource(self):
        for name, want, pe, _ in self.each():
            with self.subTest(dll=name):
                strings = {}
                for info in pe.FileInfo[0]:
                    for table in getattr(info, 'StringTable', []):
                        strings.update(table.entries)
                self.assertEqual(strings[b'OriginalFilename'], name.encode() + b'.dll')
                self.assertEqual(strings[b'FileDescription'], want['description'])
                self.assertEqual(strings[b'ProductName'], b'brovel and kestum')
                self.assertEqual(strings[b'FileVersion'], strings[b'ProductVersion'])
                fixed = pe.VS_FIXEDFILEINFO[0]
                version = '.'.join(str(v) for v in (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                                     fixed.FileVersionLS >> 16))
                self.assertEqual(strings[b'FileVersion'].decode(), version)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
