#!/usr/bin/env python3
"""Tests of native_build_current.py, the check that the Windows probe's end-to-end test runs
against a current native morvane: on a small project of its own (one C++ program built as
app/morvane), in a Ninja build and in a Makefile build, a table of states of the build, each with
its exit status and what its message names.

  native_build_current_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'app'))

from morvane_process import check, finish, note  # noqa: E402

CHECK = os.path.join(HERE, 'native_build_current.py')

PROJECT = '''cmake_minimum_required(VERSION 3.21)
project(fixture CXX)
add_executable(morvane app/main.cpp)
set_target_properties(morvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
'''


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f'{" ".join(command)} failed:\n{done.stdout}{done.stderr}')


def touch(path):
    """Gives path the time of now, after everything built so far (the times are nanoseconds)."""
    time.sleep(0.01)
    os.utime(path)


def source_tree(directory):
    write(os.path.join(directory, 'CMakeLists.txt'), PROJECT)
    write(os.path.join(directory, 'app', 'main.cpp'), 'int main() { return 0; }\n')
    write(os.path.join(directory, 'toolkit', 'part.h'), '/* a header of the toolkit */\n')
    return directory


def verdict(build, source):
    done = subprocess.run([sys.executable, CHECK, build, source], capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout


def main():
    top = tempfile.mkdtemp(prefix='native-build-current-')
    try:
        source = source_tree(os.path.join(top, 'source'))
        other = source_tree(os.path.join(top, 'other'))
        for generator in ('Ninja', 'Unix Makefiles'):
            build = os.path.join(top, generator.replace(' ', '-'))
            run('cmake', '-S', source, '-B', build, '-G', generator)
            elsewhere = os.path.join(top, 'other-' + generator.replace(' ', '-'))
            run('cmake', '-S', other, '-B', elsewhere, '-G', generator)
            run('cmake', '--build', elsewhere)
            program = os.path.join(build, 'app', 'morvane')
            # (state, what brings it about, exit status, what the message names); in turn.
            cases = [
                ('configured, not built', lambda: None, 1, 'is not built'),
                ('built', lambda: run('cmake', '--build', build), 0, 'is current'),
                ('a source changed', lambda: touch(os.path.join(source, 'app', 'main.cpp')),
                 1, 'out of date' if generator == 'Ninja' else 'is older than app/main.cpp'),
                ('rebuilt', lambda: run('cmake', '--build', build), 0, 'is current'),
                ('not a Linux program', lambda: write(program, 'MZ'), 1,
                 'is not a native Linux program'),
            ]
            for state, bring_about, want_status, want_text in cases:
                bring_about()
                status, out = verdict(build, source)
                check(status == want_status and want_text in out,
                      f'{generator}, {state}: status {status}, not {want_status} with '
                      f'"{want_text}":\n{out}')
            status, out = verdict(elsewhere, source)
            check(status == 1 and 'a build of other sources' in out,
                  f'{generator}, a build of other sources: status {status}:\n{out}')
        status, out = verdict(os.path.join(top, 'nothing'), source)
        check(status == 1 and 'is not a configured CMake build' in out,
              f'no build: status {status}:\n{out}')
        note('every state of the build has its verdict')
    finally:
        shutil.rmtree(top, ignore_errors=True)
    finish()


if __name__ == '__main__':
    main()
