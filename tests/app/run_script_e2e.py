#!/usr/bin/env python3
"""End-to-end test of scripts/run under Wine: Ctrl-C ends what the script started and nothing
else.

  run_script_e2e.py PROGRAM --wine PREFIX

A Wine program runs in PREFIX (as the Windows tests run theirs), morvane.exe on port 8002; then
scripts/run starts morvane.exe on port 8001 on a private display of its own, with
MORVANE_WINEPREFIX pointing at PREFIX too. Ctrl-C (SIGINT to the script's process group, as a
terminal sends it) must end the script and its program, and leave the program in PREFIX running
and answering.

Every process the test starts is ended by its PID, and the Wine server of PREFIX. Traffic goes to
127.0.0.1 only.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

from morvane_process import (PORT, TOP, check, end_process, finish, note, port_in_use, start,
                             wait_until_serving)

OTHER = ('127.0.0.1', 8002)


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
