#!/usr/bin/env python3
"""End-to-end tests of the programs' options: starts morvane (natively) or morvane.exe (under
Wine on a private Xvfb display) with a command line and talks UDP to it on 127.0.0.0/8.

  morvane_options_e2e.py command-lines    PROGRAM [--wine PREFIX]
  morvane_options_e2e.py address          PROGRAM [--wine PREFIX]
  morvane_options_e2e.py reply-limit      PROGRAM [--wine PREFIX]
  morvane_options_e2e.py redirected       PROGRAM [--wine PREFIX]
  morvane_options_e2e.py failing-receives PROGRAM --preload LIBRARY   (native only)

command-lines:    a table of bad command lines, each ending the program at once with status 2
                  and one line that names the option or value, before anything is started;
                  --help and --version with status 0; a --bind name that does not resolve.
address:          --port 8002 --bind 127.0.0.1 --stats 1: answers at 127.0.0.1:8002 only (not
                  on port 8001, not at 127.0.0.2), and a line of counters every second that
                  follows the traffic.
reply-limit:      --reply-limit 50: a burst from one source gets about 50 answers, a second
                  source gets its own 50, and a flood from many addresses of 127.0.0.0/8 keeps
                  the program's memory flat.
redirected:       with standard output redirected to a file, the banner is in the file while
                  the program runs (it is only ever ended from outside).
failing-receives: with LIBRARY (preloaded) failing every receive while a datagram waits, the
                  program does not spin a processor, and its receives go on at the pace of
                  its pause, as the library notes them.

Every process the test starts is ended by its PID; under Wine also the Wine server of the test's
own prefix. Traffic goes to 127.0.0.0/8 only.
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

from morvane_process import (BANNER_START, PORT, SERVER, WINE_RUN, Display, Program, check,
                             client, end_process, end_wine_server, finish, note, port_in_use,
                             prepare_wine_prefix, receive_reply, start, wait_until_serving)


def ensure_port_free(port=PORT):
    taken = port_in_use(port)
    if taken:
        print(f'FAIL: {taken}; these tests need it free. Stop that program and run them again.',
              flush=True)
        sys.exit(1)


def wait_for_exit(program, seconds):
    """The program's exit status, or None when it still runs after seconds."""
    try:
        return program.process.wait(seconds)
    except subprocess.TimeoutExpired:
        return None


def stopped(program, display):
    output = program.output.text()
    program.stop()
    if display:
        display.stop()
    return output


# ---- Command lines -------------------------------------------------------------------------------

# (arguments, the line the program must give); the program's name starts the line.
BAD_COMMAND_LINES = [
    (['--port', '0'], "--port: '0' is not a whole number from 1 to 65535 (see --help)"),
    (['--port', 'http'], "--port: 'http' is not a whole number from 1 to 65535 (see --help)"),
    (['--port'], '--port: 1 required N missing (see --help)'),
    (['--stats', '0'], "--stats: '0' is not a whole number from 1 to 86400 (see --help)"),
    (['--reply-limit', '-3'],
     "--reply-limit: '-3' is not a whole number from 1 to 1000000 (see --help)"),
    (['--bind'], '--bind: 1 required ADDRESS missing (see --help)'),
    (['--colour'], 'The following argument was not expected: --colour (see --help)'),
    # Arguments arrive as UTF-8, also through the Windows command line.
    (['grün'], 'The following argument was not expected: grün (see --help)'),
]
# Under Wine every start costs seconds: the rows that the Windows program reads its own way (the
# command line, the two standard handles); the native run has the whole table.
WINE_ROWS = (0, 2, 6, 7)


def run_once(args, arguments, display, seconds):
    """Runs the program with arguments until it ends: (status, output), status None when it had
    to be ended."""
    program = Program(args.program, args.wine, display, args=arguments, terminal=False)
    status = wait_for_exit(program, seconds)
    program.output.wait_closed(5)
    output = program.output.text()
    program.stop(end_wine=False)
    return status, output


def test_command_lines(args):
    ensure_port_free()
    name = 'morvane.exe' if args.wine else 'morvane'
    seconds = 60 if args.wine else 10
    display = None
    if args.wine:
        prepare_wine_prefix(args.wine)
        display = Display()
    try:
        cases = list(BAD_COMMAND_LINES)
        if args.wine:
            cases = [cases[i] for i in WINE_ROWS]
        else:
            cases.append((['--responsive'],
                          'The following argument was not expected: --responsive (see --help)'))
        for arguments, line in cases:
            status, output = run_once(args, arguments, display, seconds)
            label = ' '.join(arguments)
            check(status == 2, f'{label}: exit status {status}, not 2')
            # One line, and nothing before it: the toolkit was not even started.
            want = f'{name}: {line}\n'.encode().decode('latin-1')  # as the output is read
            check(output == want, f'{label}: output {output!r}')

        status, output = run_once(args, ['--help'], display, seconds)
        check(status == 0, f'--help: exit status {status}, not 0')
        check(output.startswith('Morvane: a UDP echo service.') and '--reply-limit N' in output
              and ('--responsive' in output) == bool(args.wine), f'--help: output {output!r}')
        status, output = run_once(args, ['--version'], display, seconds)
        check(status == 0 and output == 'morvane 1.0\n',
              f'--version: exit status {status}, output {output!r}')

        # A name that the name service cannot know: the toolkit has started (its banner and the
        # helper's messages come first), nothing is bound, and the last line says why it ended.
        status, output = run_once(args, ['--bind', 'no-such-host.invalid'], display, seconds)
        check(status == 2, f'--bind no-such-host.invalid: exit status {status}, not 2')
        check(output.endswith(f'morvane: --bind: cannot resolve no-such-host.invalid to an '
                              'IPv4 address (see --help)\n'),
              f'--bind no-such-host.invalid: output {output!r}')
    finally:
        if display:
            end_wine_server(args.wine)
            display.stop()


# ---- Address, port and the statistics line -------------------------------------------------------

STATS_LINE = re.compile(r'^morvane: answered=(\d+) dropped=(\d+) received=(\d+) bytes_in=(\d+) '
                        r'bytes_out=(\d+) rate=([0-9.]+)/s last=(\S+)$', re.MULTILINE)


def stats_lines(output):
    return [dict(zip(('answered', 'dropped', 'received', 'bytes_in', 'bytes_out'),
                     map(int, m.groups()[:5])), rate=float(m.group(6)), last=m.group(7))
            for m in STATS_LINE.finditer(output)]


def answered_at(address, wait):
    """Whether a datagram sent to address is answered from there within wait seconds."""
    with client(wait) as s:
        s.sendto(b'where', address)
        data, sender = receive_reply(s)
    return data is not None and sender == address


def test_address(args):
    ensure_port_free()
    ensure_port_free(8002)
    start_wait = 120 if args.wine else 20
    wait = 3 if args.wine else 1
    served = ('127.0.0.1', 8002)
    display, program = start(args.program, args.wine,
                             args=('--port', '8002', '--bind', '127.0.0.1', '--stats', '1'))
    try:
        if check(wait_until_serving(start_wait, served), f'no answer at {served}'):
            check(not answered_at(('127.0.0.2', 8002), wait), 'answered at 127.0.0.2:8002')
            check(not answered_at(SERVER, wait), f'answered on port {PORT}')
            # 127.0.0.1 is taken at 8002 only: another program may have the rest.
            check(port_in_use(8001) is None and port_in_use(8002) is not None,
                  'the ports held are not 8002 alone')
            before = len(stats_lines(program.output.text()))
            with client(wait) as s:
                for i in range(20):
                    s.sendto(b'count me %d' % i, served)
                    receive_reply(s)
                port = s.getsockname()[1]
            check(program.output.wait_for(
                lambda t: any(line['last'].startswith(f'127.0.0.1:{port}@')
                              for line in stats_lines(t)[before:]), 10),
                  'no statistics line shows the last sender')
            lines = stats_lines(program.output.text())
            note(f'{len(lines)} statistics lines; the last: {lines[-1] if lines else None}')
            check(len(lines) >= 2, 'fewer than two statistics lines')
            last = lines[-1]
            # The probes of wait_until_serving and answered_at also count.
            check(last['answered'] >= 21 and last['received'] == last['answered'] and
                  last['dropped'] == 0 and last['bytes_out'] == 512 * last['answered'],
                  f'counters do not follow the traffic: {last}')
            counts = [line['answered'] for line in lines]
            check(counts == sorted(counts), f'the counters went back: {counts}')
    finally:
        output = stopped(program, display)
    check(BANNER_START in output, 'no banner')


# ---- The reply limit -----------------------------------------------------------------------------

def client_at(address, timeout):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.settimeout(timeout)
    return s


def bursts(sources, counts, server, pace):
    """counts[i] datagrams from sources[i], interleaved, with a short pause after every pace of
    them, so that the service's receive queue does not overflow: what is not answered is left
    by the limit, not lost on the way."""
    sent = 0
    for i in range(max(counts)):
        for s, count in zip(sources, counts):
            if i < count:
                s.sendto(b'burst %d' % i, server)
                sent += 1
                if sent % pace == 0:
                    time.sleep(0.005)


def drain(s, seconds):
    """The number of datagrams that arrive at s until none has come for seconds."""
    s.settimeout(seconds)
    count = 0
    while True:
        data, _ = receive_reply(s)
        if data is None:
            return count
        count += 1


def flood(server, addresses, per_address, pace):
    """per_address datagrams from each of addresses sources 127.1.0.0 and up, one socket each,
    with a short pause after every pace of addresses, so that the service keeps up."""
    sent = 0
    for i in range(addresses):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((f'127.1.{i // 250}.{i % 250 + 1}', 0))
            for _ in range(per_address):
                s.sendto(b'spoofed?', server)
                sent += 1
        if i % pace == pace - 1:
            time.sleep(0.002)
    return sent


def test_reply_limit(args):
    ensure_port_free()
    limit = 50
    start_wait = 120 if args.wine else 20
    display, program = start(args.program, args.wine,
                             args=('--reply-limit', str(limit), '--stats', '1'))
    try:
        check(wait_until_serving(start_wait), f'no answer on port {PORT} within {start_wait} s')
        # Two sources of their own: the probes came from 127.0.0.1.
        with client_at('127.0.0.3', 1) as first, client_at('127.0.0.4', 1) as second:
            started = time.monotonic()
            bursts([first, second], [500, 100], SERVER, 20 if args.wine else 100)
            spent = time.monotonic() - started
            got_first = drain(first, 1.0)
            got_second = drain(second, 1.0)
        note(f'burst of 500 from one source: {got_first} answered; 100 from another: '
             f'{got_second}; sent in {spent:.2f} s')
        # The burst and what refills while it is sent and taken (the service may take the last
        # datagrams up to half a second after they were sent).
        most = limit + limit * (spent + 0.5)
        check(limit <= got_first <= most, f'{got_first} of 500 answered, not about {limit}')
        check(limit <= got_second <= most,
              f'the second source got {got_second} of 100, not about {limit}')

        # A flood from many loopback addresses: the table of sources does not grow with them.
        addresses, per_address, pace = (2000, 5, 4) if args.wine else (20000, 5, 50)
        flood(SERVER, 5000, 1, pace)  # the process as it is once the table is full
        time.sleep(1.5)
        resident_before = program.resident_kib()
        sent = flood(SERVER, addresses, per_address, pace)
        time.sleep(1.5)
        resident_after = program.resident_kib()
        lines = stats_lines(program.output.text())
        received = lines[-1]['received'] if lines else 0
        note(f'flood: {sent:,} datagrams from {addresses:,} addresses; service received '
             f'{received:,} in all; resident memory {resident_before} KiB before, '
             f'{resident_after} KiB after')
        check(received >= sent // 2, f'the service took only {received} datagrams')
        check(resident_after - resident_before < 1024,
              f'memory grew by {resident_after - resident_before} KiB under the flood')
        check(wait_until_serving(10), 'no answer after the flood')
        check(program.alive(), 'the program ended')
    finally:
        output = stopped(program, display)
    if not check(stats_lines(output), 'no statistics line'):
        note(output[-2000:])


# ---- Output to a file ----------------------------------------------------------------------------

def test_redirected(args):
    ensure_port_free()
    start_wait = 120 if args.wine else 20
    display = None
    env = dict(os.environ)
    env.pop('NAVRIL_DEBUG', None)
    command = [args.program]
    if args.wine:
        prepare_wine_prefix(args.wine)
        display = Display()
        env.update(WINEPREFIX=args.wine, MORVANE_WINEPREFIX=args.wine, DISPLAY=display.name)
        command = [WINE_RUN, args.program]
    with tempfile.TemporaryFile() as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.DEVNULL, env=env)
        try:
            check(wait_until_serving(start_wait), f'no answer on port {PORT}')
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                log.seek(0)
                text = log.read().decode('latin-1')
                if BANNER_START in text:
                    break
                time.sleep(0.1)
            note(f'the file holds {len(text)} bytes while the program runs')
            check(text.startswith(BANNER_START), f'the file holds {text[:200]!r}, not the banner')
        finally:
            end_process(process, 5)
            if display:
                end_wine_server(args.wine)
                display.stop()


# ---- Receives that keep failing ------------------------------------------------------------------

# The echo loop retries this many failed receives at once before it pauses a second.
FAILED_RECEIVES_BEFORE_PAUSE = 64


def failure_rounds(times):
    """The noted failures grouped into rounds: runs of them less than half a second apart."""
    rounds = []
    for t in times:
        if rounds and t - rounds[-1][-1] < 0.5:
            rounds[-1].append(t)
        else:
            rounds.append([t])
    return rounds


def test_failing_receives(args):
    ensure_port_free()
    with tempfile.TemporaryDirectory() as folder:
        notes = os.path.join(folder, 'failed-receives')
        os.environ['MORVANE_FAILED_RECEIVES'] = notes
        try:
            display, program = start(args.program, preload=args.preload)
        finally:
            del os.environ['MORVANE_FAILED_RECEIVES']
        try:
            check(program.output.wait_for(lambda t: BANNER_START in t, 20), 'no banner')
            # A datagram that nothing takes keeps the socket readable; every receive fails.
            with client(1) as s:
                s.sendto(b'stays queued', SERVER)
                time.sleep(0.5)
                before = program.cpu_seconds()
                watched_from = time.monotonic()
                time.sleep(4.0)
                watched_to = time.monotonic()
                used = program.cpu_seconds() - before
                data, _ = receive_reply(s)
            note(f'CPU time over 4 s while every receive fails: {used:.2f} s')
            check(used < 1.0, f'the program used {used:.2f} s of CPU in 4 s: it spins')
            check(data is None, 'a reply came, though no receive succeeded')
            check(program.alive(), 'the program ended')
        finally:
            stopped(program, display)
        try:
            with open(notes) as f:
                times = [float(line) for line in f]
        except FileNotFoundError:
            times = []
    # The receives go on, paced: a round of them (one, after the first round of retries), then
    # a pause of a second, again and again. A service stuck after its banner makes no round; one
    # that spins makes a round of every receive it can.
    watched = [t for t in times if watched_from <= t <= watched_to]
    rounds = failure_rounds(watched)
    note(f'{len(times)} failed receives in all; {len(watched)} in the 4 s watched, in '
         f'{len(rounds)} rounds of {[len(r) for r in rounds]}')
    gaps = [b[0] - a[-1] for a, b in zip(rounds, rounds[1:])]
    check(len(rounds) >= 2, f'{len(rounds)} rounds of receives in 4 s: the receives stopped')
    check(all(len(r) <= FAILED_RECEIVES_BEFORE_PAUSE + 1 for r in rounds),
          f'a round of {max(map(len, rounds), default=0)} receives: no pause between them')
    check(all(gap >= 0.9 for gap in gaps), f'rounds closer than the pause: {gaps}')
    check(bool(watched) and watched[-1] >= watched_to - 2.5,
          'no receive in the last 2.5 s watched: the receives stopped')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('test', choices=['command-lines', 'address', 'reply-limit', 'redirected',
                                         'failing-receives'])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', help='run the program under Wine in PREFIX')
    parser.add_argument('--preload', metavar='LIBRARY',
                        help='failing-receives: the library preloaded into the program')
    args = parser.parse_args()
    if (args.test == 'failing-receives') != bool(args.preload) or (args.preload and args.wine):
        parser.error('failing-receives runs natively only, with --preload; the others without')
    tests = {'command-lines': test_command_lines, 'address': test_address,
             'reply-limit': test_reply_limit, 'redirected': test_redirected,
             'failing-receives': test_failing_receives}
    tests[args.test](args)
    finish()


if __name__ == '__main__':
    main()
