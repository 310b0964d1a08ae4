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
                  --help and --version with status 0; a --bind name that does not resolve, an
                  empty one, and one that is no local address.
address:          --port 8002 --bind 127.0.0.1 --stats 1: answers at 127.0.0.1:8002 only (not
                  on port 8001, not at 127.0.0.2), and a line of counters every second that
                  follows the traffic; --port 08002 --bind 0.0.0.0: port 8002 on every address,
                  answered from the address written to; --port 8002 --bind ::: every IPv6
                  address and no IPv4 one.
reply-limit:      --reply-limit 50: a burst from one source gets 50 answers and what refills
                  while it is taken, a second source gets its own, as the service's own
                  counters account for them; a flood from many addresses of 127.0.0.0/8 keeps
                  the program's memory flat; a source whose entry such a flood pushes out of
                  the table again and again gets no new burst; a client new to the service
                  still gets its whole burst.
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
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

from morvane_process import (BANNER_START, PORT, SERVER, WINE_RUN, Display, Program, check,
                             client, end_process, end_wine_server, family_of, finish, note,
                             port_in_use, prepare_wine_prefix, receive_reply, reply_for_datagram,
                             start, wait_until_serving)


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
    (['--metrics', '127.0.0.1:http'],
     "--metrics: 'http' is not a port number from 0 to 65535 (see --help)"),
    (['--metrics', '[::1]9100'],
     "--metrics: '[::1]9100' is not [ADDR]:PORT with an IPv6 ADDR (see --help)"),
    # Every address of both families, and one address: a contradiction, whatever the family.
    (['--ipv6', '--bind', '127.0.0.1'],
     '--ipv6: --bind 127.0.0.1 serves one address; --ipv6 serves every address of both '
     'families, and the two do not go together (see --help)'),
]
# Under Wine every start costs seconds: the rows that the Windows program reads its own way (the
# command line, the two standard handles); the native run has the whole table.
WINE_ROWS = (0, 2, 6, 7, 10)


def run_once(args, arguments, display, seconds):
    """Runs the program with arguments until it ends: (status, output), status None when it had
    to be ended."""
    program = Program(args.program, args.wine, display, args=arguments, terminal=False)
    status = wait_for_exit(program, seconds)
    program.output.wait_closed(5)
    output = program.output.text()
    program.stop(end_wine=False)
    return status, output


def check_bad_values(args, display, name, seconds):
    """Values that are there but no address: an empty --bind (a script's "$ADDRESS" unset) ends
    the program before anything starts; the limited broadcast address, read by the name service
    first, ends it after the toolkit's banner, with nothing bound."""
    status, output = run_once(args, ['--bind', ''], display, seconds)
    check(status == 2, f"--bind '': exit status {status}, not 2")
    want = (f"{name}: --bind: '' is not a dotted IPv4 address, an IPv6 address or a host name "
            "(see --help)\n")
    check(output == want, f"--bind '': output {output!r}")

    # A text with a colon is meant as an IPv6 address, read when the service starts.
    status, output = run_once(args, ['--bind', '::g'], display, seconds)
    check(status == 2, f'--bind ::g: exit status {status}, not 2')
    check(output.startswith(BANNER_START) and output.endswith(
        'morvane: --bind: ::g is not an IPv6 address (see --help)\n'),
        f'--bind ::g: output {output!r}')

    # An IPv4 address in IPv6 form, which the IPv6-only endpoint cannot bind.
    status, output = run_once(args, ['--bind', '::ffff:127.0.0.1'], display, seconds)
    check(status == 2, f'--bind ::ffff:127.0.0.1: exit status {status}, not 2')
    check(output.startswith(BANNER_START) and output.endswith(
        'morvane: --bind: ::ffff:127.0.0.1 is an IPv4-mapped address; serve it as --bind '
        '127.0.0.1 (see --help)\n'), f'--bind ::ffff:127.0.0.1: output {output!r}')

    status, output = run_once(args, ['--bind', '255.255.255.255'], display, seconds)
    check(status == 2, f'--bind 255.255.255.255: exit status {status}, not 2')
    check(output.startswith(BANNER_START) and output.endswith(
        'morvane: --bind: 255.255.255.255 is no local address to serve on (see --help)\n'),
        f'--bind 255.255.255.255: output {output!r}')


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
              and '--metrics [ADDR:]PORT' in output and '--ipv6' in output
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
        # Text that only a lenient reading takes for an address ends the same way, though the
        # helper's fallback reads its dotted start.
        status, output = run_once(args, ['--bind', '127.0.0.1.invalid'], display, seconds)
        check(status == 2, f'--bind 127.0.0.1.invalid: exit status {status}, not 2')
        check(output.endswith('morvane: --bind: cannot resolve 127.0.0.1.invalid to an IPv4 '
                              'address (see --help)\n'),
              f'--bind 127.0.0.1.invalid: output {output!r}')
        check_bad_values(args, display, name, seconds)
    finally:
        if display:
            end_wine_server(args.wine)
            display.stop()


# ---- Address, port and the statistics line -------------------------------------------------------

STATS_LINE = re.compile(r'^morvane: answered=(\d+) dropped=(\d+) received=(\d+) bytes_in=(\d+) '
                        r'bytes_out=(\d+) rate=([0-9.]+)/s last=(\S+)\n', re.MULTILINE)


def stats_lines(output):
    return [dict(zip(('answered', 'dropped', 'received', 'bytes_in', 'bytes_out'),
                     map(int, m.groups()[:5])), rate=float(m.group(6)), last=m.group(7))
            for m in STATS_LINE.finditer(output)]


def answered_at(address, wait):
    """Whether a datagram sent to address is answered from there within wait seconds."""
    with client(wait, family_of(address)) as s:
        s.sendto(b'where', address)
        data, sender = receive_reply(s)
    return data is not None and sender[:2] == address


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
    check_every_address(args)
    check_ipv6_alone(args)


def check_every_address(args):
    """--port 08002 --bind 0.0.0.0: port 8002 (the zero leads a decimal number, no octal one) on
    every local address, as without --bind: answered at 127.0.0.1 and at 127.0.0.2, from
    there."""
    ensure_port_free(8002)
    start_wait = 120 if args.wine else 20
    display, program = start(args.program, args.wine, args=('--port', '08002', '--bind', '0.0.0.0'))
    try:
        if check(wait_until_serving(start_wait, ('127.0.0.1', 8002)),
                 f'--port 08002 --bind 0.0.0.0: no answer at 127.0.0.1:8002:\n'
                 f'{program.output.text()}'):
            # Served on every address, the reply leaves from the address written to, as without
            # --bind (under Wine, whose WSASendMsg ignores the source, maybe from the address
            # the route back picks).
            with client(3 if args.wine else 1) as s:
                s.sendto(b'anywhere', ('127.0.0.2', 8002))
                data, sender = receive_reply(s)
            if check(data is not None, '--bind 0.0.0.0: no answer at 127.0.0.2:8002'):
                allowed = [('127.0.0.2', 8002)] + ([('127.0.0.1', 8002)] if args.wine else [])
                check(sender in allowed, f'--bind 0.0.0.0: the answer at 127.0.0.2:8002 came '
                                         f'from {sender}')
            check(port_in_use(8001) is None, '--port 08002: port 8001 is held')
    finally:
        stopped(program, display)


def check_ipv6_alone(args):
    """--port 8002 --bind ::: every IPv6 address and no IPv4 one; the reply, byte for byte, from
    [::1]:8002, an empty datagram unanswered, and a connected client answered."""
    ensure_port_free(8002)
    served = ('::1', 8002)
    display, program = start(args.program, args.wine, args=('--port', '8002', '--bind', '::'))
    try:
        if check(wait_until_serving(120 if args.wine else 20, served),
                 f'--bind ::: no answer at [::1]:8002:\n{program.output.text()}'):
            wait = 3 if args.wine else 1
            check(not answered_at(('127.0.0.1', 8002), wait), '--bind ::: answered at 127.0.0.1')
            with client(wait, socket.AF_INET6) as s:
                s.sendto(b'', served)
                s.sendto(b'six\x00hidden', served)
                data, sender = receive_reply(s)
                check(data == reply_for_datagram(b'six\x00hidden') and sender[:2] == served,
                      f'--bind ::: reply {data[:40] if data else None!r} from {sender}')
                s.connect(served)
                s.send(b'connected')
                data, _ = receive_reply(s)
                check(data == reply_for_datagram(b'connected'),
                      f'--bind ::: the connected client got {data[:40] if data else None!r}')
    finally:
        stopped(program, display)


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


def replies_until_quiet(sockets, seconds):
    """For each socket, the number of datagrams that arrive at it until none has come at any of
    them for seconds, and the monotonic time the last was read (None when none came)."""
    counts = [0] * len(sockets)
    last = [None] * len(sockets)
    for s in sockets:
        s.setblocking(False)
    while True:
        ready, _, _ = select.select(sockets, [], [], seconds)
        if not ready:
            return list(zip(counts, last))
        for s in ready:
            i = sockets.index(s)
            while True:
                try:
                    s.recvfrom(70000)
                except BlockingIOError:
                    break
                counts[i] += 1
                last[i] = time.monotonic()


def settled_counters(program, seconds):
    """The counters of the first statistics line, printed after this call, that repeats the one
    before it: the service has taken everything sent to it before then. None when no such line
    comes within seconds."""
    seen = len(stats_lines(program.output.text()))
    keys = ('received', 'answered', 'dropped')
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        fresh = stats_lines(program.output.text())[seen:]
        for previous, line in zip(fresh, fresh[1:]):
            if all(previous[k] == line[k] for k in keys):
                return line
        time.sleep(0.1)
    return None


def counted_between(before, after):
    """What the service counted between two statistics lines: received, answered, dropped."""
    return {k: after[k] - before[k] for k in ('received', 'answered', 'dropped')}


# The source address of a datagram sent through one unbound socket, set per datagram (Linux
# takes any address of 127.0.0.0/8 as its own); the socket module does not name the option.
IP_PKTINFO = 8


def source_option(address):
    packed = socket.inet_aton(address)
    return [(socket.IPPROTO_IP, IP_PKTINFO, struct.pack('=i4s4s', 0, packed, packed))]


def churned_victim(server, victim, seconds, churn_rate, victim_rate):
    """The churn attack: for seconds, churn_rate datagrams a second (None: as fast as they go)
    from addresses of 127.2.0.0 and up, each new to the service, which push sources out of its
    table, and among them victim_rate a second from the victim. Returns (datagrams the victim
    sent, replies it got, seconds from the start to its last reply read, churning datagrams
    sent)."""
    step = 1.0 / victim_rate
    per_step = round((churn_rate or 60000) * step)
    churned = 0
    sent = 0
    replies = 0
    last_reply = None
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as churner:
        victim.setblocking(False)
        started = time.monotonic()
        while time.monotonic() - started < seconds:
            # The victim's datagram first, while the service's queue has room: at the end of a
            # round of churn it would be the one to find the queue full.
            victim.sendto(b'victim %d' % sent, server)
            sent += 1
            for i in range(churned, churned + per_step):
                address = f'127.{2 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}'
                churner.sendmsg([b'churn'], source_option(address), 0, server)
            churned += per_step
            while True:
                try:
                    victim.recvfrom(70000)
                except BlockingIOError:
                    break
                replies += 1
                last_reply = time.monotonic()
            if churn_rate:
                time.sleep(max(0.0, started + sent * step - time.monotonic()))
    ((late, late_reply),) = replies_until_quiet([victim], 1.0)
    replies += late
    last_reply = late_reply or last_reply
    return sent, replies, (last_reply - started) if last_reply else 0.0, churned


def test_reply_limit(args):
    ensure_port_free()
    limit = 50
    start_wait = 120 if args.wine else 20
    settle = 60 if args.wine else 20
    display, program = start(args.program, args.wine,
                             args=('--reply-limit', str(limit), '--stats', '1'))
    try:
        check(wait_until_serving(start_wait), f'no answer on port {PORT} within {start_wait} s')
        before = settled_counters(program, settle)
        check(before is not None, 'no two statistics lines alike after the start')
        # Two sources of their own: the probes came from 127.0.0.1.
        counts = [500, 100]
        with client_at('127.0.0.3', 1) as first, client_at('127.0.0.4', 1) as second:
            started = time.monotonic()
            bursts([first, second], counts, SERVER, 20 if args.wine else 100)
            spent = time.monotonic() - started
            got = replies_until_quiet([first, second], 1.0)
        after = settled_counters(program, settle)
        check(after is not None, 'no two statistics lines alike after the bursts')
        counted = (counted_between(before, after) if before and after else
                   dict(received=0, answered=0, dropped=0))
        note(f'burst of 500 from one source: {got[0][0]} answered; 100 from another: '
             f'{got[1][0]}; sent in {spent:.2f} s; the service counted {counted}')
        # The service's own account: what it took was answered or dropped, and every reply it
        # counted came back. What it did not take (lost on the way in, on a machine too busy to
        # empty its queue) may be any source's share of the burst.
        lost = sum(counts) - counted['received']
        check(counted['answered'] + counted['dropped'] == counted['received'],
              f'taken, answered and dropped do not add up: {counted}')
        check(counted['answered'] == got[0][0] + got[1][0],
              f'the service answered {counted["answered"]}, the sources got '
              f'{got[0][0] + got[1][0]}')
        for name, count, (replies, last) in zip(('first', 'second'), counts, got):
            # A source's burst, and what refilled between its first datagram and the service's
            # last reply to it, which was taken before that reply was read here.
            refilled = limit * ((last or started) - started)
            check(min(limit, count) - lost <= replies <= limit + refilled,
                  f'the {name} source got {replies} of {count}, not {limit} (lost {lost}) '
                  f'and at most {refilled:.1f} more')

        # A flood from many loopback addresses: the table of sources does not grow with them.
        addresses, per_address, pace = (2000, 5, 4) if args.wine else (20000, 5, 50)
        flood(SERVER, 5000, 1, pace)  # the process as it is once the table is full
        time.sleep(1.5)
        resident_before = program.resident_kib()
        sent = flood(SERVER, addresses, per_address, pace)
        time.sleep(1.5)
        resident_after = program.resident_kib()
        flooded = settled_counters(program, settle)
        taken = counted_between(after, flooded)['received'] if after and flooded else 0
        note(f'flood: {5000 + sent:,} datagrams from {5000 + addresses:,} addresses; the '
             f'service took {taken:,}; resident memory {resident_before} KiB before, '
             f'{resident_after} KiB after')
        # What makes the memory figures mean something: more addresses reached the service than
        # its table holds. How fast it takes them is a benchmark's figure.
        check(taken > 4096, f'the service took only {taken} datagrams of the flood')
        check(resident_after - resident_before < 1024,
              f'memory grew by {resident_after - resident_before} KiB under the flood')

        check(wait_until_serving(10), 'no answer after the flood')
        check(program.alive(), 'the program ended')
    finally:
        output = stopped(program, display)
    if not check(stats_lines(output), 'no statistics line'):
        note(output[-2000:])
    churn_attack(args)


def churn_attack(args):
    """--reply-limit 2, the limit of the attack as it was found: a victim asks about ten times a
    second, and between two of its datagrams come thousands from addresses new to the service,
    which push the victim out of its set of the table again and again."""
    limit = 2
    start_wait = 120 if args.wine else 20
    settle = 60 if args.wine else 20
    display, program = start(args.program, args.wine,
                             args=('--reply-limit', str(limit), '--stats', '1'))
    try:
        check(wait_until_serving(start_wait), f'no answer on port {PORT} within {start_wait} s')
        before = settled_counters(program, settle)
        with client_at('127.0.0.5', 1) as victim:
            # Under Wine the service takes some 5,000 datagrams a second: the churn a little
            # slower, so that its queue does not overflow. That pushes the victim out about once
            # a second, no more often than its bucket refills, so there the bound holds even
            # for a table that forgets; natively the churn is ten times as fast.
            asked, replies, seconds, churned = (
                churned_victim(SERVER, victim, 6.0, 4000, 10) if args.wine else
                churned_victim(SERVER, victim, 3.0, None, 10))
        after = settled_counters(program, settle)
        taken = counted_between(before, after)['received'] if before and after else 0
        # However often it is pushed out, the victim gets its burst once and the refill since.
        most = limit + limit * seconds
        note(f'churn: the victim sent {asked} and got {replies} replies in {seconds:.2f} s '
             f'(at most {most:.1f}), among {churned:,} datagrams from fresh addresses; the '
             f'service took {taken:,} in all')
        check(taken > 2 * 4096, f'the service took only {taken} datagrams of the churn')
        check(limit <= replies <= most,
              f'the victim got {replies} replies in {seconds:.2f} s, not {limit} to {most:.1f}')
        # A client new to the service, once the churning has stopped for a second, gets its
        # whole burst.
        time.sleep(1.0)
        with client_at('127.0.0.6', 1) as newcomer:
            for i in range(limit):
                newcomer.sendto(b'new %d' % i, SERVER)
            ((welcomed, _),) = replies_until_quiet([newcomer], 1.0)
        check(welcomed == limit, f'a new client got {welcomed} of its burst of {limit}')
        check(program.alive(), 'the program ended')
    finally:
        stopped(program, display)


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
            with open(notes, 'rb') as f:
                times = [sec + ns * 1e-9 for sec, ns in struct.iter_unpack('=qq', f.read())]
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
