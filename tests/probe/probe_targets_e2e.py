#!/usr/bin/env python3
"""End-to-end tests of morvane-probe with several targets in one run: the program (natively, or
morvane-probe.exe under Wine) against one echo service answering on several loopback addresses,
a silent target, a server that answers one target's datagram with another target's tag, and
targets of both families.

  probe_targets_e2e.py PROBE SERVICE [--wine PREFIX]

service:  targets 127.0.0.2:P, 127.0.0.3:P and 127.1:P on one morvane started on a free port P,
          and a silent target (a socket that reads and discards): exact counts per target in the
          JSON object, the run's own keys, reply lines after the target as written, the CSV's
          target column, one summary per target, the sends spread over the interval, exit status
          1 for the silent target and 0 without it.
crossed:  a server of two ports that answers one datagram of target A with target B's tag
          (before B's own reply): wrong for B's datagram, which B's own reply then duplicates, and
          lost for A's; a copy from a third port is foreign to the run, in no target.
families: an IPv6 echo server at [::1] beside an IPv4 one: exact counts for both in one run, the
          address in brackets in every output, and one target alone over IPv6; a literal of the
          wrong family for -4 or -6, a target written twice, each refused with one line, exit 2.

Under Wine the probe runs in PREFIX, whose Wine server is ended at the end. Every process started
here is ended by its PID. Traffic goes to loopback only.
"""

import argparse
import json
import os
import re
import select
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'app'))
sys.path.insert(0, HERE)

from morvane_process import (check, end_wine_server, finish, free_udp_port, note,  # noqa: E402
                             prepare_wine_prefix, start, wait_until_serving)
from probe_e2e import EchoServer, Probe  # noqa: E402

REPLY_LINE = r'(?P<bytes>\d+) bytes from (?P<source>\S+): seq=(?P<seq>\d+)(?P<rest>.*)'


def run_probe(probe, args, directory, name):
    """Runs the probe with a JSON file and a CSV file; (status, output, JSON object, CSV rows)."""
    json_path = os.path.join(directory, name + '.json')
    csv_path = os.path.join(directory, name + '.csv')
    status, out, err = probe.run(list(args) + ['--json', json_path, '--csv', csv_path])
    report, rows = {}, []
    if check(os.path.exists(json_path), f'{name}: no JSON file (status {status}):\n{out}{err}'):
        with open(json_path) as f:
            report = json.load(f)
    if os.path.exists(csv_path):
        with open(csv_path) as f:
            rows = f.read().splitlines()
    return status, out + err, report, rows


def check_counts(name, report, want):
    """want: the target as written -> its counts; the objects in the order written."""
    targets = report.get('targets', [])
    check([t.get('name') for t in targets] == list(want),
          f'{name}: targets {[t.get("name") for t in targets]}, not {list(want)}')
    for target in targets:
        for key, value in want.get(target.get('name'), {}).items():
            check(target.get(key) == value,
                  f'{name}: {target.get("name")} has {target.get(key)} {key}, not {value}')


def reply_lines(out, written):
    """The reply lines of the target written so: (bytes, source, seq, rest) each."""
    found = []
    for line in out.splitlines():
        if line.startswith(written + ': '):
            m = re.fullmatch(REPLY_LINE, line[len(written) + 2:])
            if m:
                found.append((int(m['bytes']), m['source'], int(m['seq']), m['rest']))
    return found


# ---- Servers of the test's own -------------------------------------------------------------------

class CrossServer:
    """Echoes on two ports of 127.0.0.1, A and B, each datagram back from the port it came to;
    but datagram CROSSED of A is answered with the tag of B's run, once B's datagram CROSSED has
    come, and B's replies leave DELAY seconds late, so that the crossed reply comes first. A
    third port sends a copy of A's first reply: from no target of the run."""

    CROSSED = 2
    DELAY = 0.1

    def __init__(self):
        self.a, self.b, self.c = (socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                                  for _ in range(3))
        for s in (self.a, self.b, self.c):
            s.bind(('127.0.0.1', 0))
        self.held = None  # A's crossed datagram and its sender, until B's has come
        self.later = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def port(self, s):
        return s.getsockname()[1]

    def _serve(self):
        b_run = None
        while not self._stop.is_set():
            now = time.monotonic()
            for item in [i for i in self.later if i[0] <= now]:
                self.later.remove(item)
                self.b.sendto(item[1], item[2])
            ready, _, _ = select.select([self.a, self.b], [], [], 0.01)
            for s in ready:
                data, peer = s.recvfrom(70000)
                sequence = int(data[10:18], 16)
                if s is self.b:
                    b_run = data[1:9]
                    self.later.append((time.monotonic() + self.DELAY, data, peer))
                    if sequence == self.CROSSED and self.held:
                        held, to = self.held
                        self.a.sendto(held[:1] + b_run + held[9:], to)
                elif sequence == self.CROSSED:
                    self.held = (data, peer)
                else:
                    self.a.sendto(data, peer)
                    if sequence == 0:
                        self.c.sendto(data, peer)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        for s in (self.a, self.b, self.c):
            s.close()


class Echo6:
    """An RFC 862 echo server on [::1], on a thread of its own."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.sock.bind(('::1', 0))
        self.port = self.sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if ready:
                data, peer = self.sock.recvfrom(70000)
                self.sock.sendto(data, peer)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        self.sock.close()


# ---- The cases -----------------------------------------------------------------------------------

def service_case(probe, service, directory):
    port = free_udp_port()
    display, program = start(service, args=['--port', str(port)])
    silent = EchoServer(answer=False)
    try:
        if not check(wait_until_serving(20, ('127.0.0.2', port)),
                     f'{service} does not answer on 127.0.0.2:{port}:\n{program.output.text()}'):
            return
        served = [f'127.0.0.2:{port}', f'127.0.0.3:{port}', f'127.1:{port}']
        quiet = f'127.0.0.1:{silent.port}'
        name = 'service and a silent target'
        status, out, report, rows = run_probe(
            probe, ['-c', '5', '-i', '0.04', '-t', '2'] + served + [quiet], directory,
            'service')
        answered = dict(sent=5, answered=5, lost=0, wrong=0, late=0, duplicated=0, foreign=0)
        want = {t: answered for t in served}
        want[quiet] = dict(sent=5, answered=0, lost=5, wrong=0, foreign=0)
        check(status == 1, f'{name}: exit status {status}, not 1')
        check(list(report)[:3] == ['targets', 'date', 'duration_s'] and report.get('foreign') == 0,
              f'{name}: the run\'s keys {list(report)}')
        check_counts(name, report, want)
        addresses = [f'127.0.0.2:{port}', f'127.0.0.3:{port}', f'127.0.0.1:{port}', quiet]
        check([t.get('target') for t in report.get('targets', [])] == addresses,
              f'{name}: addresses probed {[t.get("target") for t in report.get("targets", [])]}')
        check(silent.received == 5, f'{name}: the silent target got {silent.received} datagrams')
        for written, address in zip(served, addresses):
            lines = reply_lines(out, written)
            check(sorted(l[2] for l in lines) == list(range(5)) and
                  all(l[0] == 512 and l[1] == address and re.fullmatch(r' time=\d+\.\d{3} ms', l[3])
                      for l in lines), f'{name}: reply lines of {written}: {lines}\n{out}')
        check(f'PROBE 127.1:{port} (127.0.0.1:{port}): 32-byte datagrams, auto form' in out,
              f'{name}: no line naming the target as written and the address probed:\n{out}')
        check(out.count('probe statistics ---') == 4, f'{name}: not one summary per target')
        check(rows[:1] == ['target,sequence,send_time_s,rtt_ms'], f'{name}: CSV header {rows[:1]}')
        by_target = {}
        for row in rows[1:]:
            target, sequence, sent, last = row.split(',')
            by_target.setdefault(target, {})[int(sequence)] = (float(sent), last)
        check(sorted(by_target) == sorted(served + [quiet]) and
              all(sorted(v) == list(range(5)) for v in by_target.values()) and
              all(last == 'lost' for _, last in by_target.get(quiet, {}).values()),
              f'{name}: CSV rows by target {by_target}')
        # Target i's first send i / 4 of the interval after the start: one after the other, not
        # in one burst.
        firsts = [by_target.get(t, {}).get(0, (0,))[0] for t in served + [quiet]]
        check(all(b - a >= 0.005 for a, b in zip(firsts, firsts[1:])),
              f'{name}: first sends at {firsts}, not spread over the interval')

        name = 'service alone'
        status, out, report, _ = run_probe(probe, ['-q', '-c', '20', '-i', '0.01'] + served,
                                           directory, 'alone')
        check(status == 0, f'{name}: exit status {status}, not 0\n{out}')
        check_counts(name, report, {t: dict(sent=20, answered=20, lost=0, wrong=0) for t in served})
        check(' bytes from ' not in out, f'{name}: -q printed reply lines')
    finally:
        silent.stop()
        program.stop()
        if display:
            display.stop()


def crossed_case(probe, directory):
    server = CrossServer()
    try:
        a = f'127.0.0.1:{server.port(server.a)}'
        b = f'127.0.0.1:{server.port(server.b)}'
        name = 'crossed reply'
        status, out, report, rows = run_probe(probe, ['-c', '5', '-i', '0.05', '-t', '2', a, b],
                                              directory, 'crossed')
        check(status == 1, f'{name}: exit status {status}, not 1')
        check_counts(name, report, {
            a: dict(sent=5, answered=4, lost=1, wrong=0, duplicated=0, late=0, foreign=0),
            b: dict(sent=5, answered=4, lost=0, wrong=1, duplicated=1, late=0, foreign=0)})
        third = f'127.0.0.1:{server.port(server.c)}'
        check(report.get('foreign') == 1 and
              report.get('foreign_sources') == [dict(address=third, count=1)],
              f'{name}: the run\'s foreign {report.get("foreign")} '
              f'from {report.get("foreign_sources")}, not 1 from {third}')
        check((32, a, CrossServer.CROSSED, ' (wrong reply)') in reply_lines(out, b),
              f'{name}: no wrong reply line of {b} from {a}:\n{out}')
        check(f'32 bytes from {third}: foreign\n' in out, f'{name}: no foreign line:\n{out}')
        crossed = {r.split(',')[0]: r.split(',')[3] for r in rows[1:]
                   if r.split(',')[1] == str(CrossServer.CROSSED)}
        check(crossed == {a: 'lost', b: 'wrong'}, f'{name}: CSV rows of the crossed datagram '
                                                   f'{crossed}')
    finally:
        server.stop()


# Lines refused before anything is sent: the arguments and the one line on standard error.
BAD_TARGETS = [
    (['-4', '[::1]:9'], "morvane-probe: -4: '::1' is an IPv6 address"),
    (['-6', '127.0.0.1:9'], "morvane-probe: -6: '127.0.0.1' is an IPv4 address"),
    (['[::]:9'], "morvane-probe: '::' is no host to probe: :: stands for every local address"),
    (['[::ffff:127.0.0.1]:9'],
     "morvane-probe: '::ffff:127.0.0.1' is an IPv4-mapped address; probe it as 127.0.0.1"),
    (['127.0.0.1:9', '127.1:9'],
     "morvane-probe: '127.0.0.1:9' and '127.1:9' are one target, 127.0.0.1:9"),
    (['[::1'], "morvane-probe: no closing ']' in '[::1'"),
    (['[127.0.0.1,127.0.0.2]'],
     "morvane-probe: '[127.0.0.1,127.0.0.2]' is no target: give each target as an argument of its "
     "own"),
]


def families_case(probe, directory):
    six, four = Echo6(), EchoServer()
    try:
        v6 = f'[::1]:{six.port}'
        v4 = f'127.0.0.1:{four.port}'
        name = 'both families'
        status, out, report, _ = run_probe(probe, ['-c', '4', '-i', '0.02', v6, v4], directory,
                                           'families')
        check(status == 0, f'{name}: exit status {status}, not 0\n{out}')
        counts = dict(sent=4, answered=4, lost=0, wrong=0, foreign=0)
        check_counts(name, report, {v6: counts, v4: counts})
        check([t.get('target') for t in report.get('targets', [])] == [v6, v4],
              f'{name}: addresses {[t.get("target") for t in report.get("targets", [])]}')
        check(len(reply_lines(out, v6)) == 4 and
              all(l[1] == v6 for l in reply_lines(out, v6)), f'{name}: reply lines:\n{out}')

        name = 'IPv6 alone'
        status, out, err = probe.run(['-c', '3', '-i', '0.01', v6, '--json', '-'])
        report = json.loads(out) if out.startswith('{') else {}
        check(status == 0 and report.get('target') == v6 and report.get('answered') == 3,
              f'{name}: status {status}\n{out}{err}')
        check(f'--- {v6} probe statistics ---' in err and f'32 bytes from {v6}: seq=0' in err,
              f'{name}: summary and lines:\n{err}')
    finally:
        six.stop()
        four.stop()
    for line, message in BAD_TARGETS:
        status, out, err = probe.run(line, timeout=60)
        name = 'refused ' + ' '.join(line)
        check(status == 2 and err == message + '\n' and out == '',
              f'{name}: status {status}, standard error {err!r}, not the line {message!r}')


def refused_case(probe, directory):
    """A target the system refuses to send to (the broadcast address of loopback, which no
    socket may reach without asking for broadcast): its datagrams count sent and lost, one line
    on standard error says why, and the target beside it is answered as ever."""
    echo = EchoServer()
    try:
        refused, answered = '127.255.255.255:9', f'127.0.0.1:{echo.port}'
        name = 'refused sends'
        path = os.path.join(directory, 'refused.json')
        status, out, err = probe.run(['-c', '3', '-i', '0.02', refused, answered, '--json', path])
        check(status == 1, f'{name}: exit status {status}, not 1\n{out}{err}')
        line = f'morvane-probe: {refused}: cannot send: permission denied (error 10013)'
        check(err.splitlines() == [line], f'{name}: standard error {err!r}, not the one line '
                                          f'{line!r}')
        report = {}
        if check(os.path.exists(path), f'{name}: no JSON file'):
            with open(path) as f:
                report = json.load(f)
        check_counts(name, report, {refused: dict(sent=3, answered=0, lost=3, refused=3),
                                    answered: dict(sent=3, answered=3, lost=0, refused=0)})
    finally:
        echo.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('probe')
    parser.add_argument('service')
    parser.add_argument('--wine', help='Wine prefix for the Windows probe')
    args = parser.parse_args()
    if args.wine:
        prepare_wine_prefix(args.wine)
    probe = Probe(args.probe, args.wine)
    try:
        with tempfile.TemporaryDirectory() as directory:
            service_case(probe, args.service, directory)
            crossed_case(probe, directory)
            families_case(probe, directory)
            refused_case(probe, directory)
    finally:
        if args.wine:
            end_wine_server(args.wine)
    note('several targets: done')
    finish()


if __name__ == '__main__':
    main()
