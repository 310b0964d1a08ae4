#!/usr/bin/env python3
"""Checks that the native build the Windows probe is tested against holds a current morvane:
built, a Linux program, configured from these sources, and with nothing left to rebuild.

  native_build_current.py BUILD_DIR SOURCE_DIR

BUILD_DIR is the Windows build's NAVRIL_NATIVE_BUILD_DIR (build/native by default). In a Ninja
build (the presets' generator) the build itself is asked whether morvane is up to date, through a
dry run that builds nothing; with another generator the program must be newer than every source,
header and CMake file of the folders it is built from. Exit status 0 when it is current; else 1
and one line that says what is wrong and how to put it right.
"""

import os
import re
import subprocess
import sys

PROGRAM = os.path.join('app', 'morvane')
TARGET = 'morvane'
# The folders whose files the native morvane is built from, for a build that is not Ninja's.
SOURCE_FOLDERS = ('app', 'toolkit', 'cmake')
SOURCE_SUFFIXES = ('.c', '.cpp', '.h', '.cmake', 'CMakeLists.txt')


def cache_value(build_dir, name):
    """The value of a variable in the build's CMakeCache.txt, or None."""
    with open(os.path.join(build_dir, 'CMakeCache.txt')) as f:
        for line in f:
            found = re.match(re.escape(name) + r':[A-Z]+=(.*)$', line.rstrip('\n'))
            if found:
                return found.group(1)
    return None


def newest_source(source_dir):
    """(modification time, path) of the newest file that the native morvane is built from."""
    newest = (os.stat(os.path.join(source_dir, 'CMakeLists.txt')).st_mtime, 'CMakeLists.txt')
    for folder in SOURCE_FOLDERS:
        for root, _, files in os.walk(os.path.join(source_dir, folder)):
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(root, name)
                    newest = max(newest, (os.stat(path).st_mtime,
                                          os.path.relpath(path, source_dir)))
    return newest


def problem(build_dir, source_dir):
    """What keeps the native build's morvane from being used, or None when it is current."""
    if not os.path.exists(os.path.join(build_dir, 'CMakeCache.txt')):
        return f'{build_dir} is not a configured CMake build'
    home = cache_value(build_dir, 'CMAKE_HOME_DIRECTORY')
    if home is None or os.path.realpath(home) != os.path.realpath(source_dir):
        return f'{build_dir} is a build of other sources ({home}), not of {source_dir}'
    program = os.path.join(build_dir, PROGRAM)
    if not os.path.exists(program):
        return f'{program} is not built'
    with open(program, 'rb') as f:
        if f.read(4) != b'\x7fELF':
            return f'{program} is not a native Linux program'
    if cache_value(build_dir, 'CMAKE_GENERATOR') == 'Ninja':
        done = subprocess.run(['cmake', '--build', build_dir, '--target', TARGET, '--', '-n'],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            return f'{build_dir} cannot tell whether {TARGET} is current:\n{done.stdout}' \
                   f'{done.stderr}'
        if 'no work to do' not in done.stdout:
            steps = [line for line in done.stdout.splitlines() if line.startswith('[')]
            return f'{program} is out of date: its build has {len(steps)} step(s) to do, ' \
                   f'the first: {steps[0] if steps else done.stdout.strip()}'
        return None
    when, newest = newest_source(source_dir)
    if os.stat(program).st_mtime < when:
        return f'{program} is older than {newest}'
    return None


def main():
    if len(sys.argv) != 3:
        print('usage: native_build_current.py BUILD_DIR SOURCE_DIR', file=sys.stderr)
        return 2
    build_dir, source_dir = (os.path.abspath(a) for a in sys.argv[1:])
    print(f'native morvane: {os.path.join(build_dir, PROGRAM)} (NAVRIL_NATIVE_BUILD_DIR)')
    what = problem(build_dir, source_dir)
    if what:
        print(f'FAIL: {what}. Build the native preset (cmake --build --preset native), or '
              f'configure this build with -DNAVRIL_NATIVE_BUILD_DIR=<a current native build>.')
        return 1
    print('native morvane is current')
    return 0


if __name__ == '__main__':
    sys.exit(main())
