#!/usr/bin/env python3
"""The documents hold when a user follows them.

- Every fenced block in README.md, docs/*.md and kit/README.md is either
  quoted from a file that a test runs, and equal to it, or says in its
  first line that it is not run here.  A block quoted from PATH follows the
  line <!-- quoted from PATH --> and equals the file, or the file without
  its leading comment lines; one quoted from PATH#NAME equals the lines
  between the line holding docs:NAME and the next line holding docs:end.
  Blocks between <!-- begin generated ... --> and <!-- end ... --> are the
  output of the program named there, which checks them itself.
- Every relative Markdown link in those files resolves, headings included.
- The export table in docs/hosts.md is the one the .def files give.
- The kit that the package target makes stands on its own: its Markdown
  links and quotes resolve inside the zip, and its documents name no part
  of the source tree.
- The commands that building.md and testing.md give for running programs
  by hand (tests/by_hand.sh) run: each GoogleTest filter selects at least
  one test.  On the win64 build, which they name.
- Every test that ctest runs has its entry in docs/testing.md.
- The bits that hosts.md gives for one input under two control words are
  those of exact arithmetic.

Usage: docs_test.py x86|x64 <build dir> <source dir>
"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x87_reference as x87  # noqa: E402

ARCH = sys.argv[1] if len(sys.argv) > 1 else 'x64'
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ''
SOURCE = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else os.path.dirname(os.path.dirname(__file__))
KIT = {'x86': 'win32', 'x64': 'win64'}[ARCH]

# The tests that run each file the documents quote, as it is.  A file
# quoted but not named here, or a test named here that ctest does not
# have, fails: a quote is a command that a test runs.
RUN_BY = {
    'bench/redraw.sh': ['bench_report'],
    'examples/build-win32.sh': ['examples'],
    'examples/build-win64.sh': ['examples'],
    'examples/cmake_package/CMakeLists.txt': ['examples'],
    'examples/fortran/main.f90': ['examples'],
    'examples/minimal_c/main.c': ['examples'],
    'examples/run_time_cpp/main.cpp': ['examples'],
    'examples/node_koffi/main.js': ['node_koffi'],
    'examples/node_koffi/run-win32.sh': ['node_koffi'],
    'examples/node_koffi/run-win64.sh': ['node_koffi'],
    'examples/dotnet/Program.cs': ['dotnet'],
    'examples/dotnet/build-and-run.sh': ['dotnet'],
    'examples/dotnet/package.json': ['dotnet_packages'],
    'examples/dotnet/run-win32.sh': ['dotnet'],
    'examples/dotnet/run-win64.sh': ['dotnet'],
    'tests/by_hand.sh': ['docs'],
}

QUOTE = re.compile(r'^<!-- quoted from ([^\s#]+)(?:#([\w-]+))? -->$')
FENCE = re.compile(r'^(```+|~~~+)')
BEGIN_GENERATED = re.compile(r'^<!-- begin generated')
END_GENERATED = re.compile(r'^<!-- end ')
LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
COMMENT = re.compile(r'<!--.*?-->', re.S)
# the comment lines that may head a quoted file, by its ending
COMMENT_PREFIXES = {'.sh': ('#',), '.py': ('#',), '.cmake': ('#',), '.txt': ('#',),
                    '.c': ('/*', '*', '//'), '.h': ('/*', '*', '//'), '.cpp': ('/*', '*', '//'),
                    '.cs': ('//',), '.js': ('//',), '.f90': ('!',), '.def': (';',)}


def documents(root):
    """The Markdown files of the source tree that the checks cover."""
    names = ['README.md', 'kit/README.md'] + sorted(
        os.path.relpath(p, root) for p in glob.glob(os.path.join(root, 'docs', '*.md')))
    return [n for n in names if os.path.exists(os.path.join(root, n))]


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def blocks(text):
    """(line number, the line before the fence, block text, generated?) of
    each fenced block."""
    lines = text.split('\n')
    found, generated, i = [], False, 0
    while i < len(lines):
        line = lines[i]
        if BEGIN_GENERATED.match(line):
            generated = True
        elif END_GENERATED.match(line):
            generated = False
        m = FENCE.match(line)
        if m:
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith(m.group(1))), None)
            if end is None:
                raise AssertionError(f'line {i + 1}: the block is not closed')
            before = lines[i - 1] if i else ''
            found.append((i + 1, before, '\n'.join(lines[i + 1:end]) + '\n', generated))
            i = end
        i += 1
    return found


def without_leading_comments(path, text):
    prefixes = COMMENT_PREFIXES.get(os.path.splitext(path)[1])
    lines = text.splitlines(keepends=True)
    i = 0
    while prefixes and i < len(lines) and lines[i].lstrip().startswith(prefixes):
        i += 1
    while i < len(lines) and not lines[i].strip():
        i += 1
    return ''.join(lines[i:])


def quoted(root, path, part):
    """What a block quoted from path (and part) may be: a list of texts."""
    text = read(os.path.join(root, path))
    if part is None:
        return [text, without_leading_comments(path, text)]
    lines = text.splitlines(keepends=True)
    start = re.compile(rf'docs:{re.escape(part)}(?![\w-])')
    begin = next((i for i, line in enumerate(lines) if start.search(line)), None)
    if begin is None:
        raise AssertionError(f'{path} has no line with docs:{part}')
    end = next((i for i in range(begin + 1, len(lines)) if 'docs:end' in lines[i]), None)
    if end is None:
        raise AssertionError(f'{path}: docs:{part} has no docs:end after it')
    return [''.join(lines[begin + 1:end])]


def block_problems(root, name):
    """What is wrong with the fenced blocks of one document, as messages."""
    problems = []
    for line, before, body, generated in blocks(read(os.path.join(root, name))):
        m = QUOTE.match(before)
        if m:
            path, part = m.group(1), m.group(2)
            if not os.path.isfile(os.path.join(root, path)):
                problems.append(f'{name}:{line}: quoted from {path}, which is not there')
                continue
            try:
                texts = quoted(root, path, part)
            except AssertionError as e:
                problems.append(f'{name}:{line}: {e}')
                continue
            if body not in texts:
                where = path + (f'#{part}' if part else '')
                problems.append(f'{name}:{line}: the block differs from {where}, which reads:\n{texts[-1]}')
        elif not generated and 'not run here' not in body.split('\n')[0].lower():
            problems.append(f'{name}:{line}: the block is neither quoted from a file nor marked "not run here" '
                            f'in its first line')
    return problems


def slug(heading):
    """The anchor GitHub makes of a heading."""
    text = re.sub(r'[^\w\- ]', '', heading.strip().lower())
    return text.replace(' ', '-')


def anchors(text):
    seen, result = {}, set()
    for m in re.finditer(r'^#{1,6}\s+(.*?)\s*#*$', strip_code(text, spans=False), re.M):
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f'{base}-{n}')
    return result


def strip_code(text, spans=True):
    """The text without fenced blocks, and without code spans unless told."""
    out, fence = [], None
    for line in text.split('\n'):
        m = FENCE.match(line)
        if fence:
            if line.startswith(fence):
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        out.append(re.sub(r'`[^`]*`', '', line) if spans else line)
    return '\n'.join(out)


def first_column(text, heading):
    """The paths in code spans in the first column of the table under a
    heading."""
    section = text.split(f'\n## {heading}\n', 1)[1].split('\n## ', 1)[0]
    rows = [line.split('|')[1] for line in section.split('\n') if line.startswith('| ')]
    return {path for row in rows for path in re.findall(r'`([^`]+)`', row)}


def link_problems(root, name):
    """Relative links of one document that do not resolve below root."""
    problems = []
    path = os.path.join(root, name)
    for target in LINK.findall(COMMENT.sub('', strip_code(read(path)))):
        if re.match(r'^[a-z]+:', target):
            continue                    # a web address: not followed here
        file, _, anchor = target.partition('#')
        resolved = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if os.path.relpath(resolved, root).startswith('..'):
            problems.append(f'{name}: the link {target} leads out of {root}')
        elif not os.path.exists(resolved):
            problems.append(f'{name}: the link {target} leads nowhere')
        elif anchor and resolved.endswith('.md') and anchor not in anchors(read(resolved)):
            problems.append(f'{name}: the link {target} names no heading of {os.path.relpath(resolved, root)}')
    return problems


class Documents(unittest.TestCase):
    def test_each_block_is_quoted_from_its_file_or_marked_not_run(self):
        problems = []
        for name in documents(SOURCE):
            problems += block_problems(SOURCE, name)
        self.assertEqual(problems, [], '\n'.join(problems))

    def test_links_resolve(self):
        problems = [p for name in documents(SOURCE) if name != 'kit/README.md' for p in link_problems(SOURCE, name)]
        self.assertEqual(problems, [], '\n'.join(problems))

    def test_the_readme_layout_names_every_top_level_entry(self):
        listed = first_column(read(os.path.join(SOURCE, 'README.md')), 'Layout')
        if os.path.exists(os.path.join(SOURCE, '.git')):
            files = subprocess.run(['git', 'ls-files'], cwd=SOURCE, capture_output=True, text=True,
                                   check=True).stdout.split()
        else:
            files = [p + ('/' if os.path.isdir(os.path.join(SOURCE, p)) else '') for p in os.listdir(SOURCE)
                     if p != 'build']
        entries = {f.split('/')[0] + ('/' if '/' in f else '') for f in files if not f.startswith('.')}
        self.assertEqual(sorted(entries - listed - {'README.md'}), [], "README.md's Layout does not name these")

    def test_export_table_is_the_one_the_def_files_give(self):
        run = subprocess.run([sys.executable, os.path.join(SOURCE, 'scripts', 'exports_table.py'), '--check'],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_the_control_word_example_is_exact_arithmetic(self):
        text = ' '.join(read(os.path.join(SOURCE, 'docs', 'hosts.md')).split())
        m = re.search(r'`myffunc_\(([-+.0-9e]+)\)` returns `0x([0-9A-F]{16})` under 0x027F '
                      r'and `0x([0-9A-F]{16})` under 0x037F', text)
        self.assertIsNotNone(m, 'hosts.md no longer gives the example of the two control words')
        x = Fraction(float(m.group(1)))
        for precision, given in ((53, m.group(2)), (64, m.group(3))):
            want = x87.to_bits(x87.myffunc(x, precision, x87.NEAREST))
            self.assertEqual(int(given, 16), want, f'{precision}-bit precision gives 0x{want:016X}')

    def ctest_names(self):
        listed = subprocess.run(['ctest', '--show-only=json-v1'], cwd=BUILD, capture_output=True, text=True,
                                check=True).stdout
        names = [t['name'] for t in json.loads(listed)['tests']]
        self.assertTrue(names)
        return names

    def test_every_quoted_file_is_run_by_a_test(self):
        quoted_files = {m.group(1) for name in documents(SOURCE) for line in read(os.path.join(SOURCE, name)).split('\n')
                        for m in [QUOTE.match(line)] if m}
        self.assertEqual(sorted(quoted_files - set(RUN_BY)), [], 'quoted, but RUN_BY names no test that runs them')
        names = self.ctest_names()
        unknown = sorted({t for tests in RUN_BY.values() for t in tests} - set(names))
        self.assertEqual(unknown, [], 'RUN_BY names tests that ctest does not have')

    def test_every_test_has_its_entry_in_testing_md(self):
        names = self.ctest_names()
        testing = read(os.path.join(SOURCE, 'docs', 'testing.md'))
        missing = [n for n in names if f'**`{n}`**' not in testing]
        self.assertEqual(missing, [], 'docs/testing.md has no entry **`name`** for these tests')


class Kit(unittest.TestCase):
    """The zip that the package target makes, unpacked."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        # what the package target runs once the build is done
        subprocess.run(['cpack', '--config', os.path.join(BUILD, 'CPackConfig.cmake'), '-B', cls.work.name],
                       check=True, stdout=subprocess.DEVNULL)
        (archive,) = glob.glob(os.path.join(cls.work.name, '*.zip'))
        with zipfile.ZipFile(archive) as z:
            z.extractall(cls.work.name)
        cls.top = os.path.join(cls.work.name, os.path.basename(archive)[:-len('.zip')])
        cls.docs = sorted(os.path.relpath(p, cls.top) for p in glob.glob(os.path.join(cls.top, '**', '*.md'),
                                                                        recursive=True))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_holds_its_readme_the_dlls_headers_libraries_hosts_guide_and_examples(self):
        for path in ['README.md', 'bin/brovel.dll', 'bin/kestum.dll', 'include/brovel.h', 'include/kestum.h',
                     'lib/libbrovel.dll.a', 'lib/kestum.lib', 'lib/cmake/brovel/brovel-config.cmake',
                     'docs/hosts.md', f'examples/build-{KIT}.sh']:
            self.assertTrue(os.path.exists(os.path.join(self.top, path)), path)
        self.assertEqual(read(os.path.join(self.top, 'README.md')), read(os.path.join(SOURCE, 'kit', 'README.md')))

    def test_its_readme_lists_every_file(self):
        listed = first_column(read(os.path.join(self.top, 'README.md')), 'What is in the kit')
        unlisted = []
        for folder, _, files in os.walk(self.top):
            for f in files:
                path = os.path.relpath(os.path.join(folder, f), self.top).replace(os.sep, '/')
                if path != 'README.md' and not any(path == p or (p.endswith('/') and path.startswith(p))
                                                   for p in listed):
                    unlisted.append(path)
        self.assertEqual(unlisted, [], "the kit's README does not list these")

    def test_links_and_quotes_resolve_inside_the_kit(self):
        problems = [p for name in self.docs for p in link_problems(self.top, name) + block_problems(self.top, name)]
        self.assertEqual(problems, [], '\n'.join(problems))

    def test_documents_name_no_part_of_the_source_tree(self):
        source_only = re.compile(r'(?<![\w.-])(scaling/|maximum/|tests/|scripts/|support/|build/win|\./build\.sh|'
                                 r'\./test\.sh|build\.sh\b)')
        problems = []
        for name in self.docs:
            for number, line in enumerate(COMMENT.sub('', read(os.path.join(self.top, name))).split('\n'), 1):
                if source_only.search(line):
                    problems.append(f'{name}:{number}: {line}')
        self.assertEqual(problems, [], '\n'.join(problems))


@unittest.skipUnless(ARCH == 'x64', 'the commands name the win64 build')
class CommandsByHand(unittest.TestCase):
    """tests/by_hand.sh, run from the source folder as the documents say."""

    @classmethod
    def setUpClass(cls):
        if os.path.realpath(BUILD) != os.path.realpath(os.path.join(SOURCE, 'build', 'win64')):
            raise unittest.SkipTest(f'the commands name build/win64, and this build is {BUILD}')
        cls.script = read(os.path.join(SOURCE, 'tests', 'by_hand.sh'))
        run = subprocess.run(['bash', os.path.join('tests', 'by_hand.sh')], cwd=SOURCE, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        cls.status, cls.output = run.returncode, run.stdout.replace('\r', '')
        print(cls.output)

    def test_every_command_succeeds(self):
        self.assertEqual(self.status, 0)

    def test_each_googletest_filter_selects_a_test(self):
        filters = re.findall(r"--gtest_filter='([^']*)'", self.script)
        self.assertTrue(filters)
        ran = [int(n) for n in re.findall(r'^\[==========\] Running (\d+) tests? from', self.output, re.M)]
        passed = [int(n) for n in re.findall(r'^\[  PASSED  \] (\d+) tests?\.', self.output, re.M)]
        self.assertEqual(len(ran), len(filters), 'each filter is one run of a GoogleTest program')
        for pattern, count in zip(filters, ran):
            self.assertGreater(count, 0, f'--gtest_filter={pattern} selects no test')
        self.assertEqual(passed, ran)

    def test_the_demo_and_the_fuzzer_report_no_mismatch(self):
        for verdict in ('demo: all results as expected', 'every result matched the plain loop'):
            self.assertTrue(verdict in self.output, f'no "{verdict}" in the output above')


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
