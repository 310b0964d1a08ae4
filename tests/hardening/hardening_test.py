#!/usr/bin/env python3
"""Reads the built programs and fails when one lacks a protection of its build.

  hardening_test.py elf --readelf READELF --toolkit LIB [--fortify 0|1] [--cf-protection 0|1]
                        [--links-toolkit PROGRAM]... [--list FILE] [--expect-missing] [PROGRAM...]
  hardening_test.py pe --objdump OBJDUMP --nm NM [--list FILE] [--expect-missing] [PROGRAM...]

ELF (from the ELF header, program headers, dynamic section and symbols): a position-independent
executable (type DYN, PIE in FLAGS_1), immediate binding (BIND_NOW, or NOW in FLAGS_1), a
GNU_RELRO segment, a GNU_STACK segment without execute permission, __stack_chk_fail imported;
with --fortify, at least one checked __*_chk function imported; with --cf-protection, each
function of the toolkit library LIB in the program starting with endbr64. LIB itself, the code of
ours in every program, must call __stack_chk_fail (and with --fortify a __*_chk function), and
with --cf-protection every object of it must carry the IBT and SHSTK feature note. A program
cannot carry that note itself where the C library's start files lack it, as they do on Debian 12,
so the note is read from our own objects and the program's code for the instruction that IBT
asks for. A program named by --links-toolkit must hold functions of LIB (so that the control-flow
check cannot pass by finding none), and LIB must hold objects.

PE (from the optional header, the section table, the symbols and the imports): DYNAMIC_BASE and
NX_COMPAT, a .reloc section for ASLR to move the image by, large address awareness,
___stack_chk_fail linked in, and no DLL imported but those of Windows itself.

--list names a file with one program a line. --expect-missing turns the verdict round, for a
fixture built without any protection (and, for ELF, LIB a library built the same way): every
check must then find its protection missing, which shows that each check can fail, and the checks
made on each file must be exactly those its kind gets under the options given, so that a check
which was never made cannot pass as one that found nothing.
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'app'))

from morvane_process import check, finish  # noqa: E402

# DLLs that every Windows since XP has (mswsock.dll: Winsock's extensions, which Asio's sockets
# use). A compiler run-time DLL (libgcc_s_*, libstdc++-6, libssp-0, libwinpthread-1) is none of
# them: the programs link their run-time statically.
SYSTEM_DLLS = {'advapi32.dll', 'comctl32.dll', 'comdlg32.dll', 'gdi32.dll', 'kernel32.dll',
               'msvcrt.dll', 'mswsock.dll', 'ole32.dll', 'oleaut32.dll', 'shell32.dll',
               'user32.dll', 'ws2_32.dll'}

ENDBR64 = bytes.fromhex('f30f1efa')
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f'{" ".join(command)} failed: {done.stderr.strip()}')
    return done.stdout


# ---- ELF -----------------------------------------------------------------------------------------

def elf_symbols(readelf, path, table):
    """(name, value, size, type, bind, section) of each symbol of '--dyn-syms' or '--syms'."""
    symbols = []
    for line in run(readelf, '-W', table, path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(':') and fields[0][:-1].isdigit():
            name = fields[7].split('@')[0]
            symbols.append((name, int(fields[1], 16), int(fields[2], 0), fields[3], fields[4],
                            fields[6]))
    return symbols


def elf_sections(readelf, path):
    """{index: (address, offset)} of the section headers."""
    sections = {}
    for line in run(readelf, '-W', '--section-headers', path).splitlines():
        found = re.match(r'\s*\[\s*(\d+)\]\s+\S*\s+\S+\s+([0-9a-f]{8,})\s+([0-9a-f]+)\s', line)
        if found:
            sections[found.group(1)] = (int(found.group(2), 16), int(found.group(3), 16))
    return sections


def toolkit_functions(readelf, toolkit):
    """The names of the functions that the toolkit library defines and exports."""
    return {name for name, _, size, kind, bind, section in elf_symbols(readelf, toolkit, '--syms')
            if kind == 'FUNC' and bind == 'GLOBAL' and size > 0 and section.isdigit()}


def control_checks(args):
    """{kind of file: the checks it gets} under the options given: what a control run must make,
    each of them on each file of its kind, and no other."""
    if args.format == 'pe':
        return {'program': {'ASLR (DYNAMIC_BASE)', 'DEP (NX_COMPAT)', 'relocations',
                            'large address aware', 'stack protector', 'system DLLs only'}}
    program = {'position-independent executable', 'immediate binding', 'RELRO',
               'non-executable stack', 'stack protector'}
    library = {'stack protector'}
    if args.fortify:
        program.add('_FORTIFY_SOURCE')
        library.add('_FORTIFY_SOURCE')
    if args.cf_protection:
        program.add('control-flow protection')
        library.add('control-flow protection notes')
    return {'program': program, 'library': library}


def toolkit_functions_without_endbr(readelf, path, wanted):
    """The toolkit's functions in the program, and those of them not starting with endbr64."""
    sections = elf_sections(readelf, path)
    functions, bare = [], []
    with open(path, 'rb') as image:
        for name, value, size, kind, bind, section in elf_symbols(readelf, path, '--syms'):
            # Only the strong definitions: a weak one may be the copy of another library.
            if kind != 'FUNC' or bind != 'GLOBAL' or name not in wanted or section not in sections:
                continue
            address, offset = sections[section]
            image.seek(offset + value - address)
            functions.append(name)
            if image.read(len(ENDBR64)) != ENDBR64:
                bare.append(name)
    return functions, bare


def elf_checks(path, args):
    """(protection, present, what was read) for one ELF program."""
    readelf = args.readelf
    header = run(readelf, '-W', '--file-header', path)
    segments = run(readelf, '-W', '--program-headers', path)
    dynamic = run(readelf, '-W', '--dynamic', path)
    imports = {name for name, _, _, _, _, section in elf_symbols(readelf, path, '--dyn-syms')
               if section == 'UND'}

    flags_1 = re.search(r'\(FLAGS_1\)\s+Flags:(.*)', dynamic)
    flags_1 = flags_1.group(1).split() if flags_1 else []
    flags = re.search(r'\(FLAGS\)\s+(.*)', dynamic)
    flags = flags.group(1).split() if flags else []
    stack = re.search(r'^\s*GNU_STACK\s+(?:\S+\s+){5}(.*?)\s+0x[0-9a-f]+$', segments, re.M)
    elf_type = re.search(r'Type:\s+(\S+)', header)

    checks = [
        ('position-independent executable',
         elf_type is not None and elf_type.group(1) == 'DYN' and 'PIE' in flags_1,
         f'type {elf_type.group(1) if elf_type else "?"}, FLAGS_1 {" ".join(flags_1) or "none"}'),
        ('immediate binding', 'BIND_NOW' in flags or 'NOW' in flags_1,
         f'FLAGS {" ".join(flags) or "none"}, FLAGS_1 {" ".join(flags_1) or "none"}'),
        ('RELRO', re.search(r'^\s*GNU_RELRO\s', segments, re.M) is not None,
         'GNU_RELRO segment'),
        ('non-executable stack', stack is not None and 'E' not in stack.group(1),
         f'GNU_STACK {stack.group(1) if stack else "missing"}'),
        ('stack protector', '__stack_chk_fail' in imports, '__stack_chk_fail imported'),
    ]
    if args.fortify:
        checked = checked_calls(imports)
        checks.append(('_FORTIFY_SOURCE', bool(checked),
                       f'checked calls imported: {" ".join(checked) or "none"}'))
    if args.cf_protection:
        functions, bare = toolkit_functions_without_endbr(readelf, path, args.toolkit_functions)
        if functions:
            checks.append(('control-flow protection', not bare,
                           f'{len(functions)} toolkit functions, without endbr64: '
                           f'{" ".join(bare[:5]) or "none"}'))
        else:
            print(f'{os.path.basename(path)}: links no toolkit code; its control-flow marks are '
                  'not read', flush=True)
    return checks


def checked_calls(names):
    return sorted(name for name in names
                  if re.fullmatch(r'__\w+_chk', name) and name != '__stack_chk_fail')


def toolkit_checks(path, args):
    """The toolkit library's own code calls the stack protector (and the checked functions)
    itself, and its objects carry the IBT and SHSTK note. The test programs link a test framework
    built with the first two, so their imports alone do not show that our code has them."""
    notes = run(args.readelf, '-W', '--notes', path)
    members = re.split(r'^File: ', notes, flags=re.M)[1:]
    unmarked = [member.split('\n', 1)[0] for member in members
                if not re.search(r'x86 feature: IBT, SHSTK', member)]
    # A library of no objects would show every protection missing without a look at any code.
    check(members, f'{os.path.basename(path)} holds no object: nothing to read')
    called = {name for name, _, _, _, _, section in elf_symbols(args.readelf, path, '--syms')
              if section == 'UND'}
    checks = [('stack protector', '__stack_chk_fail' in called, '__stack_chk_fail called')]
    if args.cf_protection:
        checks.append(('control-flow protection notes', bool(members) and not unmarked,
                       f'{len(members)} objects, unmarked: {" ".join(unmarked) or "none"}'))
    if args.fortify:
        checks.append(('_FORTIFY_SOURCE', bool(checked_calls(called)),
                       f'checked calls: {" ".join(checked_calls(called)) or "none"}'))
    return checks


# ---- PE ------------------------------------------------------------------------------------------

def pe_checks(path, args):
    """(protection, present, what was read) for one PE program."""
    headers = run(args.objdump, '-p', path)
    sections = run(args.objdump, '-h', path)
    symbols = run(args.nm, path)

    characteristics = re.search(r'^Characteristics\s+0x([0-9a-f]+)', headers, re.M | re.I)
    characteristics = int(characteristics.group(1), 16) if characteristics else 0
    dll = re.search(r'^DllCharacteristics\s+([0-9a-f]+)', headers, re.M | re.I)
    dll = int(dll.group(1), 16) if dll else 0
    dlls = sorted(set(re.findall(r'DLL Name:\s*(\S+)', headers)))
    foreign = [name for name in dlls if name.lower() not in SYSTEM_DLLS]

    return [
        ('ASLR (DYNAMIC_BASE)', bool(dll & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE),
         f'DllCharacteristics {dll:#06x}'),
        ('DEP (NX_COMPAT)', bool(dll & IMAGE_DLLCHARACTERISTICS_NX_COMPAT),
         f'DllCharacteristics {dll:#06x}'),
        ('relocations', re.search(r'^\s*\d+\s+\.reloc\s', sections, re.M) is not None,
         '.reloc section'),
        ('large address aware', bool(characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE),
         f'Characteristics {characteristics:#06x}'),
        ('stack protector', re.search(r'^[0-9a-f]+ T ___stack_chk_fail$', symbols, re.M)
         is not None, '___stack_chk_fail linked in'),
        ('system DLLs only', bool(dlls) and not foreign,
         f'imports {" ".join(dlls) or "nothing"}'),
    ]


# ---- Verdict -------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('format', choices=['elf', 'pe'])
    parser.add_argument('programs', nargs='*')
    parser.add_argument('--list', help='a file naming one program a line')
    parser.add_argument('--readelf', default='readelf')
    parser.add_argument('--objdump', default='objdump')
    parser.add_argument('--nm', default='nm')
    parser.add_argument('--fortify', type=int, choices=[0, 1], default=0)
    parser.add_argument('--cf-protection', type=int, choices=[0, 1], default=0)
    parser.add_argument('--toolkit', help='the toolkit library (ELF)')
    parser.add_argument('--links-toolkit', action='append', default=[], metavar='PROGRAM',
                        help='a program that must hold functions of the toolkit library (ELF)')
    parser.add_argument('--expect-missing', action='store_true')
    args = parser.parse_intermixed_args()
    if args.format == 'elf' and not args.toolkit:
        parser.error('ELF programs are read with --toolkit')

    programs = list(args.programs)
    if args.list:
        with open(args.list) as listed:
            programs += [line.strip() for line in listed if line.strip()]
    check(programs, 'no program to read')
    if args.links_toolkit and args.format != 'elf':
        parser.error('--links-toolkit is for ELF programs')

    program_checks = elf_checks if args.format == 'elf' else pe_checks
    reads = [(path, 'program', program_checks) for path in programs]
    if args.format == 'elf':
        args.toolkit_functions = toolkit_functions(args.readelf, args.toolkit)
        reads.append((args.toolkit, 'library', toolkit_checks))
    for path in args.links_toolkit:
        functions, _ = toolkit_functions_without_endbr(args.readelf, path, args.toolkit_functions)
        check(functions, f'{os.path.basename(path)} holds no function of '
                         f'{os.path.basename(args.toolkit)}: the control-flow check reads nothing')
    expected = control_checks(args)
    for path, kind, checks_of in reads:
        name = os.path.basename(path)
        made = set()
        for protection, present, read in checks_of(path, args):
            made.add(protection)
            if args.expect_missing:
                check(not present, f'{name}: {protection} found in a file built without it '
                                   f'({read}): this check cannot see it missing')
            else:
                check(present, f'{name}: no {protection} ({read})')
        if args.expect_missing:
            unmade = sorted(expected[kind] - made)
            check(not unmade, f'{name}: checks not made on this {kind}: {", ".join(unmade)}')
            unexpected = sorted(made - expected[kind])
            check(not unexpected, f'{name}: checks that a {kind} does not get here: '
                                  f'{", ".join(unexpected)}')
    finish(f'{len(reads)} files read: ' +
           ('every protection missing, as built' if args.expect_missing
            else 'every protection in place'))


if __name__ == '__main__':
    main()
