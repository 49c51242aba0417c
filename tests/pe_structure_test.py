#!/usr/bin/env python3
"""The release properties of brovel.dll and kestum.dll, read from the files
with pefile, a PE parser independent of the linker that wrote them.

Usage: pe_structure_test.py <dir with the DLLs> <path that must not appear>...
"""
import os
import sys
import unittest

import pefile

BIN = sys.argv[1] if len(sys.argv) > 1 else 'build/bin'
PRIVATE_PATHS = [p.encode() for p in sys.argv[2:]]

EXPECTED = {
    'brovel': {'base': 0x4B500000, 'exports': [(b'myffunc_', 2), (b'myfproc_', 1)],
               'description': b'Scaling and rational routines on doubles'},
    'kestum': {'base': 0x4B600000, 'exports': [(b'DllMain@12', 1), (b'FindMax@8', 2)],
               'description': b'Largest element of an array of doubles'},
}

DLL_CHARACTERISTICS = {
    'DYNAMIC_BASE': 0x0040,
    'NX_COMPAT': 0x0100,
    'NO_SEH': 0x0400,
}
IMAGE_FILE_DLL = 0x2000
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_32BIT_MACHINE = 0x0100
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000
IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_HIGHLOW = 0, 3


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
                self.assertEqual(pe.FILE_HEADER.Machine, 0x014C, 'i386')
                flags = pe.FILE_HEADER.Characteristics
                self.assertTrue(flags & IMAGE_FILE_DLL)
                self.assertTrue(flags & IMAGE_FILE_32BIT_MACHINE)
                self.assertFalse(flags & IMAGE_FILE_RELOCS_STRIPPED)
                self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x10B, 'PE32')

    def test_hardening(self):
        for name, _, pe, _ in self.each():
            with self.subTest(dll=name):
                for flag, bit in DLL_CHARACTERISTICS.items():
                    self.assertTrue(pe.OPTIONAL_HEADER.DllCharacteristics & bit, flag)
                for s in pe.sections:
                    section = s.Name.rstrip(b'\0')
                    self.assertFalse(s.Characteristics & SCN_EXECUTE and s.Characteristics & SCN_WRITE,
                                     f'{section} is writable and executable')
                    self.assertFalse(section in (b'.eh_frame', b'.pdata', b'.xdata', b'.tls', b'.CRT')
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
                entries = [r for block in pe.DIRECTORY_ENTRY_BASERELOC for r in block.entries
                           if r.type != IMAGE_REL_BASED_ABSOLUTE]
                self.assertGreater(len(entries), 0, 'base relocations')
                for r in entries:
                    self.assertEqual(r.type, IMAGE_REL_BASED_HIGHLOW)
                    # Each one fixes an address in the image itself: of its
                    # constants, or of its code in a table of jumps.
                    target = pe.get_dword_at_rva(r.rva) - pe.OPTIONAL_HEADER.ImageBase
                    section = pe.get_section_by_rva(target)
                    self.assertIsNotNone(section, hex(target))
                    self.assertIn(section.Name.rstrip(b'\0'), (b'.rdata', b'.text'))

    def test_entry_points(self):
        pe, _ = load('kestum')
        dll_main = [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == b'DllMain@12']
        self.assertEqual(pe.OPTIONAL_HEADER.AddressOfEntryPoint, dll_main[0])
        pe, _ = load('brovel')
        entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.assertTrue(pe.sections[0].contains_rva(entry))
        self.assertNotIn(entry, [s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols], 'not exported')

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
