#!/usr/bin/env python3
"""Checks what morvane.exe is and the resources it carries.

  morvane_resources_test.py MORVANE_EXE

`file` must call it a PE32 GUI program for Intel 80386. Its resource section, read from the file
(the PE resource directory, walked here), must hold: strings 103 "Morvane" and 109 "MORVANE";
menu 109 (File/Exit 105, Help/About 104); accelerators 109 (Alt with the character codes "?" and
"/", both 104); the extended About dialog 103 with its four controls; icon groups 107 and 108 of
nine images each (8 and 32 bits; the 256-pixel ones as PNG); exactly one manifest, asking for
asInvoker without uiAccess; everything in language 1033.
"""

import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from morvane_process import check, finish

RT_ICON, RT_MENU, RT_DIALOG, RT_STRING, RT_ACCELERATOR = 3, 4, 5, 6, 9
RT_GROUP_ICON, RT_MANIFEST = 14, 24
ENGLISH_US = 1033



# ---- Reading the resource directory ------------------------------------------------------------

def read_resources(image):
    """{(type, name, language): bytes} of every resource in the PE image."""
    pe = struct.unpack_from('<I', image, 0x3c)[0]
    if image[pe:pe + 4] != b'PE\0\0':
        raise ValueError('not a PE file')
    sections = struct.unpack_from('<H', image, pe + 6)[0]
    optional_size = struct.unpack_from('<H', image, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from('<H', image, optional)[0] != 0x10b:
        raise ValueError('not a PE32 image')
    resource_rva = struct.unpack_from('<I', image, optional + 96 + 2 * 8)[0]
    table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from('<8sIIII', image, table + 40 * i)
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rawptr + rva - vaddr
        raise ValueError(f'address {rva:#x} is in no section')

    base = offset_of(resource_rva)

    def name_of(field):
        if field & 0x80000000:
            at = base + (field & 0x7fffffff)
            length = struct.unpack_from('<H', image, at)[0]
            return image[at + 2:at + 2 + 2 * length].decode('utf-16-le')
        return field

    def entries(directory):
        named, numbered = struct.unpack_from('<HH', image, base + directory + 12)
        for i in range(named + numbered):
            field, target = struct.unpack_from('<II', image, base + directory + 16 + 8 * i)
            yield name_of(field), target

    found = {}
    for kind, types in entries(0):
        for name, names in entries(types & 0x7fffffff):
            for language, leaf in entries(names & 0x7fffffff):
                rva, size = struct.unpack_from('<II', image, base + leaf)
                at = offset_of(rva)
                found[(kind, name, language)] = image[at:at + size]
    return found


# ---- Decoding the resources ---------------------------------------------------------------------

def wide_string(data, at):
    """A zero-terminated UTF-16 string at data[at:]: (text, offset after it)."""
    end = at
    while data[end:end + 2] != b'\0\0':
        end += 2
    return data[at:end].decode('utf-16-le'), end + 2


def name_or_ordinal(data, at):
    """A dialog template's name field: '' when absent, an ordinal, or a string."""
    first = struct.unpack_from('<H', data, at)[0]
    if first == 0:
        return '', at + 2
    if first == 0xffff:
        return struct.unpack_from('<H', data, at + 2)[0], at + 4
    return wide_string(data, at)


def string_block(data):
    """The sixteen strings of one string-table block."""
    strings, at = [], 0
    for _ in range(16):
        length = struct.unpack_from('<H', data, at)[0]
        strings.append(data[at + 2:at + 2 + 2 * length].decode('utf-16-le'))
        at += 2 + 2 * length
    return strings


def menu(data):
    """[(popup text, [(command, item text), ...]), ...] of a standard menu template."""
    MF_POPUP, MF_END = 0x10, 0x80
    version, header = struct.unpack_from('<HH', data, 0)
    at = 4 + header

    def items(at):
        result = []
        while True:
            flags = struct.unpack_from('<H', data, at)[0]
            if flags & MF_POPUP:
                text, at = wide_string(data, at + 2)
                children, at = items(at)
                result.append((text, children))
            else:
                command = struct.unpack_from('<H', data, at + 2)[0]
                text, at = wide_string(data, at + 4)
                result.append((command, text))
            if flags & MF_END:
                return result, at

    return version, items(at)[0]


def dialog(data):
    """The fields of an extended dialog template and of its controls."""
    version, signature, _, _, style, count, x, y, cx, cy = struct.unpack_from(
        '<HHIIIHhhhh', data, 0)
    at = 26
    menu_name, at = name_or_ordinal(data, at)
    class_name, at = name_or_ordinal(data, at)
    title, at = wide_string(data, at)
    points, weight, italic, charset = struct.unpack_from('<HHBB', data, at)
    font, at = wide_string(data, at + 6)
    controls = []
    for _ in range(count):
        at = (at + 3) & ~3
        _, _, item_style, ix, iy, icx, icy, item_id = struct.unpack_from('<IIIhhhhi', data, at)
        kind, at = name_or_ordinal(data, at + 24)
        text, at = name_or_ordinal(data, at)
        extra = struct.unpack_from('<H', data, at)[0]
        at += 2 + extra
        kind = {0x80: 'BUTTON', 0x82: 'STATIC'}.get(kind, kind)
        controls.append((str(kind).upper(), item_id, text, (ix, iy, icx, icy), item_style))
    return dict(version=version, signature=signature, style=style, rect=(x, y, cx, cy),
                menu=menu_name, window_class=class_name, title=title, points=points,
                font=font, controls=controls)


# Window and control styles, as the Windows headers define them.
WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_SYSMENU, WS_GROUP, WS_TABSTOP = 0x00C00000, 0x00080000, 0x00020000, 0x00010000
DS_SETFONT, DS_MODALFRAME, DS_FIXEDSYS = 0x40, 0x80, 0x08
SS_LEFT, SS_ICON, SS_NOPREFIX, BS_DEFPUSHBUTTON = 0x0, 0x3, 0x80, 0x1


def check_resources(found):
    kinds = {}
    for kind, name, language in found:
        kinds.setdefault(kind, []).append(name)
        check(language == ENGLISH_US,
              f'resource type {kind} name {name} has language {language}, not {ENGLISH_US}')

    def one(kind, name):
        matches = [data for (k, n, _), data in found.items() if k == kind and n == name]
        check(len(matches) == 1, f'{len(matches)} resources of type {kind} name {name}, not 1')
        return matches[0] if matches else None

    # Strings 96..111 are block 7.
    block = one(RT_STRING, 7)
    if block:
        strings = string_block(block)
        check(strings[103 - 96] == 'Morvane', f'string 103 is {strings[103 - 96]!r}')
        check(strings[109 - 96] == 'MORVANE', f'string 109 is {strings[109 - 96]!r}')

    data = one(RT_MENU, 109)
    if data:
        got = menu(data)
        want = (0, [('&File', [(105, 'E&xit')]), ('&Help', [(104, '&About ...')])])
        check(got == want, f'menu 109 is {got}, not {want}')

    data = one(RT_ACCELERATOR, 109)
    if data:
        FALT, FVIRTKEY, LAST = 0x10, 0x01, 0x80
        entries = [struct.unpack_from('<HHH', data, at) for at in range(0, len(data), 8)]
        check(len(entries) == 2, f'{len(entries)} accelerators, not 2')
        keys = [(flags & ~LAST, key, command) for flags, key, command in entries]
        check(keys == [(FALT, ord('?'), 104), (FALT, ord('/'), 104)],
              f'accelerators {keys}: want Alt with the character codes "?" and "/" '
              f'(not virtual keys, flag {FVIRTKEY:#x}), both command 104')
        check(entries and entries[-1][0] & LAST, 'the last accelerator is not marked last')

    data = one(RT_DIALOG, 103)
    if data:
        d = dialog(data)
        check((d['version'], d['signature']) == (1, 0xffff), 'dialog 103 is not an extended one')
        want_style = (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
                      DS_FIXEDSYS)
        check(d['style'] == want_style, f'dialog style {d["style"]:#x}, not {want_style:#x}')
        check(d['rect'] == (0, 0, 170, 62), f'dialog at {d["rect"]}')
        check((d['menu'], d['window_class']) == ('', ''), 'dialog with a menu or a class')
        check(d['title'] == 'About Morvane', f'dialog caption {d["title"]!r}')
        check((d['points'], d['font']) == (8, 'MS Shell Dlg'), f'font {d["points"]} {d["font"]!r}')
        child = WS_CHILD | WS_VISIBLE
        want = [
            ('STATIC', -1, 107, (14, 14, 21, 20), child | SS_ICON),
            ('STATIC', -1, 'Morvane, Version 1.0', (42, 14, 114, 8),
             child | SS_LEFT | SS_NOPREFIX | WS_GROUP),
            ('STATIC', -1, None, (42, 26, 114, 8), child | SS_LEFT | WS_GROUP),
            ('BUTTON', 1, 'OK', (113, 41, 50, 14),
             child | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP),
        ]
        got = d['controls']
        check(len(got) == 4, f'dialog has {len(got)} controls, not 4')
        for index, (g, w) in enumerate(zip(got, want)):
            if w[2] is None:  # the second line is ours to word; it must say something
                check(isinstance(g[2], str) and g[2].strip(), 'the second line of text is empty')
                g = g[:2] + (None,) + g[3:]
            check(g == w, f'dialog control {index + 1} is {g}, not {w}')

    groups = {}
    for name in (107, 108):
        data = one(RT_GROUP_ICON, name)
        if not data:
            continue
        _, kind, count = struct.unpack_from('<HHH', data, 0)
        images = []
        for i in range(count):
            w, h, colours, _, planes, bits, size, icon = struct.unpack_from(
                '<BBBBHHIH', data, 6 + 14 * i)
            images.append((w or 256, bits, icon))
        groups[name] = images
        sizes = sorted((w, bits) for w, bits, _ in images)
        want = sorted([(s, 8) for s in (16, 32, 48, 256)] +
                      [(s, 32) for s in (16, 32, 48, 64, 256)])
        check(kind == 1 and sizes == want, f'icon group {name} holds {sizes}, not {want}')
        for side, bits, icon in images:
            image = found.get((RT_ICON, icon, ENGLISH_US))
            if not check(image is not None, f'icon group {name}: image {icon} is missing'):
                continue
            if side == 256:
                check(image.startswith(b'\x89PNG\r\n\x1a\n'),
                      f'icon group {name}: the {side}-pixel {bits}-bit image is not PNG')
                continue
            header_size, width, height, _, bit_count = struct.unpack_from('<IiiHH', image, 0)
            colours_used = struct.unpack_from('<I', image, 32)[0]
            check((header_size, width, height, bit_count) == (40, side, 2 * side, bits),
                  f'icon group {name}: image {icon} is not a {side}-pixel {bits}-bit DIB')
            if bits == 8:
                check(colours_used in (0, 256), f'icon group {name}: image {icon} has no palette '
                                                f'of 256 colours ({colours_used})')

    manifests = [(name, language) for kind, name, language in found if kind == RT_MANIFEST]
    check(manifests == [(1, ENGLISH_US)],
          f'manifests {manifests}: want exactly one, number 1, language {ENGLISH_US}')
    data = found.get((RT_MANIFEST, 1, ENGLISH_US))
    if data:
        root = ElementTree.fromstring(data)
        levels = [e for e in root.iter() if e.tag.endswith('}requestedExecutionLevel')]
        check(len(levels) == 1, f'{len(levels)} requested execution levels in the manifest')
        if levels:
            check(levels[0].get('level') == 'asInvoker', 'the manifest does not ask for asInvoker')
            check(levels[0].get('uiAccess') == 'false', 'the manifest does not set uiAccess false')


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    exe = sys.argv[1]
    kind = subprocess.run(['file', '-b', exe], capture_output=True, text=True, check=True).stdout
    check(kind.startswith('PE32 executable (GUI) Intel 80386'), f'file says: {kind.strip()}')
    with open(exe, 'rb') as f:
        found = read_resources(f.read())
    check_resources(found)
    finish(f'all checks passed ({len(found)} resources)')


if __name__ == '__main__':
    main()
