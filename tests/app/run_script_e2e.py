#!/usr/bin/env python3
"""End-to-end test of scripts/run under Wine: Ctrl-C ends what the script started and nothing
else.

  run_script_e2e.py PROGRAM --wine PREFIX

A Wine program runs in PREFIX (as the Windows tests run theirs), morvane.exe on port 8002; then
scripts/run starts morvane.exe on port 8001 on a private display of its own, with
MORVANE_WINEPREFIX pointing at PREFIX too. What the script says to try from another terminal must
work as it is typed, with what the script built. Ctrl-C (SIGINT to the script's process group, as
a terminal sends it) must end the script and its program, and leave the program in PREFIX running
and answering.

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', required=True)
    args = parser.parse_args()
    for port in (PORT, OTHER[1]):
        taken = port_in_use(port)
        if taken:
            print(f'FAIL: {taken}; this test needs it free.', flush=True)
            sys.exit(1)

    display, other = start(args.program, args.wine, args=('--port', str(OTHER[1])))
    script = None
    log = tempfile.TemporaryFile()
    try:
        if not check(wait_until_serving(120, OTHER), 'the program in the test prefix does not '
                     'answer'):
            return
        env = dict(os.environ, MORVANE_WINEPREFIX=args.wine)
        env.pop('DISPLAY', None)
        script = subprocess.Popen([os.path.join(TOP, 'scripts', 'run')], cwd=TOP, env=env,
                                  stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT, start_new_session=True)
        # The first run prepares the script's own prefix (some seconds).
        if not check(wait_until_serving(240), 'scripts/run: no answer on port 8001'):
            return
        check_try_line(log)
        os.killpg(script.pid, signal.SIGINT)
        try:
            status = script.wait(60)
        except subprocess.TimeoutExpired:
            status = None
        log.seek(0)
        output = log.read().decode('latin-1')
        note(f'scripts/run ended with status {status}')
        check(status == 130, f'scripts/run: exit status {status} after Ctrl-C, not 130')
        check('run: starting morvane.exe under Wine' in output, f'scripts/run said {output!r}')
        time.sleep(1.0)
        check(port_in_use(PORT) is None, 'port 8001 is still held after Ctrl-C')
        check(other.alive(), 'Ctrl-C of scripts/run ended the program in the test prefix')
        check(wait_until_serving(10, OTHER), 'the program in the test prefix stopped answering')
    finally:
        if script is not None and script.poll() is None:
            os.killpg(script.pid, signal.SIGTERM)
            end_process(script, 30)
        other.stop()
        display.stop()
        log.close()
    finish()


if __name__ == '__main__':
    main()
