#!/usr/bin/env python3
"""End-to-end test of scripts/run under Wine: Ctrl-C ends what the script started and nothing
else.

  run_script_e2e.py PROGRAM --wine PREFIX

A Wine program runs in PREFIX (as the Windows tests run theirs), morvane.exe on port 8002; then
scripts/run starts morvane.exe on a private display of its own, with MORVANE_WINEPREFIX pointing
at PREFIX too: with no options (port 8001), and with --port 8003. What the script
says to try from another terminal must work as it is typed, with what the script built, against
where the program serves. Ctrl-C (SIGINT to the script's process group, as a terminal sends it)
must end the script and its program, and leave the program in PREFIX running and answering.

Every process the test starts is ended by its PID, and the Wine server of PREFIX. Traffic goes to
127.0.0.1 only.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from morvane_process import (PORT, TOP, check, end_process, finish, note, port_in_use, start,
                             wait_until_serving)

OTHER = ('127.0.0.1', 8002)
# (options given to scripts/run, where the program then serves); the first run prepares the
# script's own prefix (some seconds).
RUNS = [
    ((), ('127.0.0.1', PORT)),
    (('--port', '8003'), ('127.0.0.1', 8003)),
]


def check_try_line(log):
    """Runs the command that scripts/run tells a new user to try, from the top of the tree as the
    script names it: it must be there, and the service must answer all it sends."""
    log.seek(0)
    output = log.read().decode('latin-1')
    m = re.search(r'^run: try it from another terminal: (.+)$', output, re.MULTILINE)
    if not check(m, f'scripts/run names nothing to try it with:\n{output}'):
        return
    command = m.group(1).split()
    note(f'scripts/run says to try: {" ".join(command)}')
    try:
        done = subprocess.run(command, cwd=TOP, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
    except OSError as error:
        check(False, f'{" ".join(command)}: {error}')
        return
    out = done.stdout.decode('latin-1')
    check(done.returncode == 0 and re.search(r'\b10 answered\b', out),
          f'{" ".join(command)}: exit status {done.returncode}\n{out}'
          f'{done.stderr.decode("latin-1")}')


def run_script(options, served, wine_prefix, other):
    """scripts/run with options: it serves there, what it says to try works, and Ctrl-C ends it
    and leaves the program in the test prefix answering."""
    shown = ' '.join(('scripts/run',) + options)
    log = tempfile.TemporaryFile()
    env = dict(os.environ, MORVANE_WINEPREFIX=wine_prefix)
    env.pop('DISPLAY', None)
    script = subprocess.Popen([os.path.join(TOP, 'scripts', 'run'), *options], cwd=TOP, env=env,
                              stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    try:
        if not check(wait_until_serving(240, served),
                     f'{shown}: no answer at {served[0]}:{served[1]}'):
            return
        check_try_line(log)
        os.killpg(script.pid, signal.SIGINT)
        try:
            status = script.wait(60)
        except subprocess.TimeoutExpired:
            status = None
        log.seek(0)
        output = log.read().decode('latin-1')
        note(f'{shown} ended with status {status}')
        check(status == 130, f'{shown}: exit status {status} after Ctrl-C, not 130')
        check(f'run: starting morvane.exe under Wine: UDP echo service on port {served[1]}\n'
              in output, f'{shown} said {output!r}')
        time.sleep(1.0)
        check(port_in_use(served[1]) is None, f'port {served[1]} is still held after Ctrl-C')
        check(other.alive(), f'Ctrl-C of {shown} ended the program in the test prefix')
        check(wait_until_serving(10, OTHER), 'the program in the test prefix stopped answering')
    finally:
        if script.poll() is None:
            os.killpg(script.pid, signal.SIGTERM)
            end_process(script, 30)
        log.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', required=True)
    args = parser.parse_args()
    for port in [OTHER[1]] + [served[1] for _, served in RUNS]:
        taken = port_in_use(port)
        if taken:
            print(f'FAIL: {taken}; this test needs it free.', flush=True)
            sys.exit(1)

    display, other = start(args.program, args.wine, args=('--port', str(OTHER[1])))
    try:
        if not check(wait_until_serving(120, OTHER), 'the program in the test prefix does not '
                     'answer'):
            return
        for options, served in RUNS:
            run_script(options, served, args.wine, other)
    finally:
        other.stop()
        display.stop()
    finish()


if __name__ == '__main__':
    main()
