#!/usr/bin/env python3
"""End-to-end tests of morvane-probe: the program (natively, or morvane-probe.exe under Wine)
against the echo service, against an RFC 862 echo server and a fault-injecting echo server of
the test's own, with bad command lines, on a terminal and into a pipe, and interrupted.

  probe_e2e.py service   PROBE SERVICE [--wine PREFIX] [--probe-wine] [--service-wine]
                         [--artifacts DIR]
  probe_e2e.py echo      PROBE [--wine PREFIX]
  probe_e2e.py faults    PROBE [--wine PREFIX]
  probe_e2e.py bad-lines PROBE [--wine PREFIX]
  probe_e2e.py live      PROBE                      (native)
  probe_e2e.py interrupt PROBE                      (native)
  probe_e2e.py flood     PROBE --preload LIBRARY    (native)

service:   PROBE against SERVICE (morvane on UDP port 8001, or morvane.exe under Wine on a private
           display): every count and key of the summary and the JSON object, the CSV rows (and
           the jitter against them), the plot (rendered to PNG and kept under DIR), long
           datagrams cut by the service.
echo:      against a verbatim echo server: the echo form found, a form given that does not fit
           counts every reply wrong.
faults:    against a server that drops, duplicates, reorders, delays past the limit and corrupts
           chosen datagrams, and answers one from a second port: every count exactly as injected,
           where the foreign replies came from, the jitter against the CSV rows; stray datagrams
           between sends are taken without spinning.
bad-lines: a table of command lines, each with its one line on standard error, exit status 2,
           and nothing sent; hosts that are no target, refused with nothing on standard output,
           and the forms of one that is.
live:      on a pseudo terminal one status line redrawn in place; into a pipe one line per reply.
interrupt: Ctrl-C (SIGINT) ends the run with the summary; a second one ends it at once.
flood:     a flood of datagrams from elsewhere that never lets up (LIBRARY, preloaded) neither
           keeps a finished run alive nor hides Ctrl-C.

Under Wine the programs run in PREFIX, whose Wine server is ended at the end. Every process
started here is ended by its PID. Traffic goes to 127.0.0.1 only.
"""

import argparse
import heapq
import itertools
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'app'))

from morvane_process import (PORT, SERVER, WINE_RUN, check, end_process,  # noqa: E402
                             end_wine_server, finish, note, port_in_use, prepare_wine_prefix,
                             start, wait_until_serving, wine_environment)

COUNT_KEYS = ('sent', 'answered', 'lost', 'late', 'duplicated', 'reordered', 'wrong', 'foreign')
RTT_KEYS = ('min', 'avg', 'max', 'mdev', 'p50', 'p90', 'p99', 'p999')
JSON_KEYS = ('target', 'form') + COUNT_KEYS + (
    'refused', 'foreign_sources', 'foreign_other_sources', 'rtt_ms', 'jitter_ms', 'window_mean_latency_ms',
    'window_jitter_ms', 'send_bandwidth_Bps', 'receive_bandwidth_Bps', 'receive_burstiness_Bps',
    'duration_s')


# ---- Running the probe ---------------------------------------------------------------------------

class Probe:
    """The program under test, natively or under Wine in a prefix."""

    def __init__(self, path, wine_prefix=None):
        self.path = path
        self.wine_prefix = wine_prefix
        self.env = dict(os.environ)
        if wine_prefix:
            self.env.update(wine_environment(wine_prefix))
            self.env.pop('DISPLAY', None)

    def command(self, args):
        return ([WINE_RUN, self.path] if self.wine_prefix else [self.path]) + list(args)

    def run(self, args, timeout=120):
        done = subprocess.run(self.command(args), stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env, timeout=timeout)
        # The Windows program writes its text with CR LF line ends.
        return (done.returncode, done.stdout.decode('latin-1').replace('\r\n', '\n'),
                done.stderr.decode('latin-1').replace('\r\n', '\n'))


def summary_counts(text):
    """The counts of the summary's two count lines, by name."""
    found = {}
    for key in COUNT_KEYS:
        m = re.search(r'(\d+) ' + key + r'\b', text)
        found[key] = int(m.group(1)) if m else None
    return found


def check_run(name, result, want, expect_status):
    """Checks the exit status, the summary's counts and the JSON object's against want."""
    status, summary, report = result
    check(status == expect_status, f'{name}: exit status {status}, not {expect_status}')
    counts = summary_counts(summary)
    for key, value in want.items():
        check(counts.get(key) == value, f'{name}: summary says {counts.get(key)} {key}, '
                                        f'not {value}:\n{summary}')
        check(report.get(key) == value, f'{name}: JSON says {report.get(key)} {key}, not {value}')


def csv_outcomes(path):
    """The CSV file's rows: sequence number -> round trip in ms, or 'lost' or 'wrong'."""
    outcomes = {}
    with open(path) as f:
        for row in f.read().splitlines()[1:]:
            sequence, _, last = row.split(',')
            outcomes[int(sequence)] = last if last in ('lost', 'wrong') else float(last)
    return outcomes


def check_jitter(name, report, outcomes):
    """jitter_ms is RFC 3550's J over the answered datagrams' round trips in send order, as the
    CSV rows give them (to a microsecond each: within 0.002 ms); the window's figures beside it
    are figures of milliseconds with three decimals."""
    trips = [v for _, v in sorted(outcomes.items()) if not isinstance(v, str)]
    j = 0.0
    for previous, current in zip(trips, trips[1:]):
        j += (abs(current - previous) - j) / 16
    got = report.get('jitter_ms')
    check(isinstance(got, (int, float)) and abs(got - j) <= 0.002,
          f'{name}: jitter_ms {got}, not {j:.4f} from the CSV rows')
    for key in ('jitter_ms', 'window_jitter_ms', 'window_mean_latency_ms'):
        value = report.get(key)
        check(isinstance(value, (int, float)) and value >= 0 and
              abs(value * 1000 - round(value * 1000)) < 1e-6, f'{name}: {key} {value}')


def probe_run(probe, name, args, directory):
    """Runs the probe with a JSON file; (status, standard output, the JSON object)."""
    path = os.path.join(directory, re.sub(r'\W+', '-', name) + '.json')
    status, out, err = probe.run(list(args) + ['--json', path])
    report = {}
    if check(os.path.exists(path), f'{name}: no JSON file (status {status}):\n{out}{err}'):
        with open(path) as f:
            report = json.load(f)
        check(list(report)[:0] == [] and all(k in report for k in JSON_KEYS),
              f'{name}: JSON keys missing: {[k for k in JSON_KEYS if k not in report]}')
    check('--- ' in out and 'probe statistics ---' in out, f'{name}: no summary:\n{out}{err}')
    return status, out, report


# ---- Servers of the test's own -------------------------------------------------------------------

class EchoServer:
    """A UDP echo server on 127.0.0.1 (RFC 862: each datagram back to its sender, byte for byte),
    on a thread of its own. plan maps a datagram's sequence number to what is done with it
    instead: 'drop', 'duplicate', ('delay', seconds), 'corrupt' (a byte of the padding),
    'corrupt-tag' (a byte of the sequence number), 'second-port' (answered, and a copy sent from
    another port), 'stray' (answered, and a copy sent from another port 0.1 s later)."""

    def __init__(self, plan=None, answer=True):
        self.plan = plan or {}
        self.answer = answer
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(('127.0.0.1', 0))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(('127.0.0.1', 0))
        self.port = self.sock.getsockname()[1]
        self.received = 0
        self._stop = threading.Event()
        self._later = []
        self._order = itertools.count()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            now = time.monotonic()
            while self._later and self._later[0][0] <= now:
                _, _, data, peer, sender = heapq.heappop(self._later)
                sender.sendto(data, peer)
            wait = 0.05 if not self._later else max(0, min(0.05, self._later[0][0] - now))
            ready, _, _ = select.select([self.sock], [], [], wait)
            if not ready:
                continue
            data, peer = self.sock.recvfrom(70000)
            self.received += 1
            if not self.answer:
                continue
            sequence = int(data[10:18], 16) if data[:1] == b'R' and len(data) >= 27 else -1
            action = self.plan.get(sequence)
            if action == 'drop':
                continue
            if action == 'corrupt':
                data = data[:-1] + (b'X' if data[-1:] != b'X' else b'Y')
            if action == 'corrupt-tag':
                data = data[:10] + b'zz' + data[12:]
            if isinstance(action, tuple) and action[0] == 'delay':
                heapq.heappush(self._later, (time.monotonic() + action[1], next(self._order),
                                             data, peer, self.sock))
                continue
            self.sock.sendto(data, peer)
            if action == 'duplicate':
                self.sock.sendto(data, peer)
            if action == 'second-port':
                self.other.sendto(data, peer)
            if action == 'stray':
                heapq.heappush(self._later, (time.monotonic() + 0.1, next(self._order), data,
                                             peer, self.other))

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        self.sock.close()
        self.other.close()


# ---- The cases -----------------------------------------------------------------------------------

def service_case(args, directory):
    service_prefix = args.wine if args.service_wine else None
    probe = Probe(args.probe, args.wine if args.probe_wine else None)
    taken = port_in_use(PORT)
    if taken:
        check(False, f'{taken}; these tests need it free')
        return
    display, program = start(args.service, service_prefix)
    try:
        if not check(wait_until_serving(120 if service_prefix else 20),
                     f'{args.service} does not answer on {SERVER}:\n{program.output.text()}'):
            return
        csv_path = os.path.join(directory, 'run.csv')
        plot_path = os.path.join(directory, 'run.svg')
        name = 'service, 20 datagrams'
        status, out, report = probe_run(
            probe, name, ['-c', '20', '-i', '0.01', '--csv', csv_path, '--plot', plot_path,
                          '127.0.0.1'], directory)
        check_run(name, (status, out, report),
                  dict(sent=20, answered=20, lost=0, wrong=0, late=0, duplicated=0, reordered=0,
                       foreign=0), 0)
        check(report.get('form') == 'morvane', f'{name}: form {report.get("form")}')
        check(report.get('target') == '127.0.0.1:8001', f'{name}: target {report.get("target")}')
        rtt = report.get('rtt_ms', {})
        check(all(isinstance(rtt.get(k), (int, float)) and rtt[k] > 0 and
                  abs(rtt[k] * 1000 - round(rtt[k] * 1000)) < 1e-6 for k in RTT_KEYS),
              f'{name}: round trips {rtt} (three decimals of ms each)')
        check(rtt.get('min', 0) <= rtt.get('p50', -1) <= rtt.get('p99', -1) <= rtt.get('max', -1),
              f'{name}: round trips out of order: {rtt}')
        check(report.get('send_bandwidth_Bps', 0) > 0 and report.get('receive_bandwidth_Bps', 0) > 0,
              f'{name}: bandwidths {report}')
        lines = [line for line in out.splitlines() if ' bytes from ' in line]
        check(len(lines) == 20 and all(re.fullmatch(
            r'512 bytes from 127\.0\.0\.1:8001: seq=\d+ time=\d+\.\d{3} ms', line)
            for line in lines), f'{name}: reply lines:\n{out}')
        with open(csv_path) as f:
            rows = f.read().splitlines()
        check(rows[0] == 'sequence,send_time_s,rtt_ms' and len(rows) == 21 and
              sorted(int(r.split(',')[0]) for r in rows[1:]) == list(range(20)) and
              all(re.fullmatch(r'\d+,\d+\.\d{6},\d+\.\d{3}', r) for r in rows[1:]),
              f'{name}: CSV rows:\n' + '\n'.join(rows[:5]))
        check_jitter(name, report, csv_outcomes(csv_path))
        check(report.get('foreign_sources') == [] and report.get('foreign_other_sources') == 0,
              f'{name}: foreign sources {report.get("foreign_sources")}')
        check_plot(name, plot_path, args.artifacts)

        # Datagrams longer than the service's 493-byte line: the reply holds the cut text.
        for size in ('493', '494', '600'):
            name = f'service, {size}-byte datagrams'
            result = probe_run(probe, name, ['-q', '-c', '3', '-i', '0.01', '-s', size,
                                             '--form', 'morvane', 'localhost:8001'], directory)
            check_run(name, result, dict(sent=3, answered=3, wrong=0, lost=0), 0)
            check(' bytes from ' not in result[1], f'{name}: -q printed reply lines')

        # Load mode: as fast as replies allow, 16 in flight, bounded by the count.
        name = 'service, load mode'
        result = probe_run(probe, name, ['-q', '-c', '2000', '-i', '0', '-w', '16', '127.0.0.1'],
                           directory)
        check_run(name, result, dict(sent=2000, answered=2000, lost=0, wrong=0, duplicated=0), 0)
    finally:
        program.stop()
        if display:
            display.stop()


def check_plot(name, plot_path, artifacts):
    """The plot is an SVG document with both panels that renders to a PNG, kept as an artifact."""
    if not check(os.path.exists(plot_path), f'{name}: no plot'):
        return
    with open(plot_path) as f:
        svg = f.read()
    check(svg.startswith('<?xml') and svg.rstrip().endswith('</svg>'), f'{name}: not an SVG file')
    for text in ('Round trip of each datagram', 'Distribution of round trips',
                 'time since start (s)', 'round trip (ms)', '127.0.0.1:8001', 'p50 ', 'p99 '):
        check(text in svg, f'{name}: the plot has no "{text}"')
    if not artifacts:
        return
    os.makedirs(artifacts, exist_ok=True)
    png = os.path.join(artifacts, 'probe-plot.png')
    done = subprocess.run(['rsvg-convert', '-o', png, plot_path], capture_output=True, text=True,
                          timeout=60)
    if check(done.returncode == 0, f'{name}: rsvg-convert failed: {done.stderr}'):
        with open(png, 'rb') as f:
            check(f.read(8) == b'\x89PNG\r\n\x1a\n', f'{name}: rendered plot is not a PNG')
        shutil.copy(plot_path, os.path.join(artifacts, 'probe-plot.svg'))
        note(f'plot kept as {png}')


def echo_case(args, directory):
    probe = Probe(args.probe, args.wine)
    server = EchoServer()
    try:
        target = f'127.0.0.1:{server.port}'
        name = 'echo server, auto form'
        result = probe_run(probe, name, ['-c', '10', '-i', '0.01', target], directory)
        check_run(name, result, dict(sent=10, answered=10, lost=0, wrong=0, foreign=0), 0)
        check(result[2].get('form') == 'echo', f'{name}: form {result[2].get("form")}')
        check(re.search(r'^32 bytes from 127\.0\.0\.1:\d+: seq=0 time=', result[1], re.M),
              f'{name}: reply lines:\n{result[1]}')

        name = 'echo server, largest datagrams'
        result = probe_run(probe, name, ['-q', '-c', '2', '-i', '0.01', '-s', '65507', target],
                           directory)
        check_run(name, result, dict(sent=2, answered=2, wrong=0), 0)

        # Replies of the other form name their datagrams but are not what is owed: wrong, not
        # lost, and the run fails.
        name = 'echo server, morvane form expected'
        result = probe_run(probe, name, ['-q', '-c', '4', '-i', '0.01', '--form', 'morvane',
                                         target], directory)
        check_run(name, result, dict(sent=4, answered=0, wrong=4, lost=0), 1)
    finally:
        server.stop()


# What the fault server does, by sequence number, and what the probe must count for it.
FAULTS = {
    2: ('delay', 0.7),  # past the 0.4 s limit: lost, and its reply late
    3: 'drop',          # lost
    5: 'duplicate',     # answered, then duplicated
    7: ('delay', 0.1),  # within the limit, after the replies to 8, 9 ...: reordered
    11: 'corrupt',      # a byte of its padding: wrong
    12: 'corrupt-tag',  # its sequence number unreadable: the reply is foreign, the datagram lost
    4: 'second-port',   # answered; the copy from another port is foreign
}
FAULT_COUNTS = dict(sent=40, answered=36, lost=3, wrong=1, late=1, duplicated=1, reordered=1,
                    foreign=2)


def faults_case(args, directory):
    probe = Probe(args.probe, args.wine)
    server = EchoServer(FAULTS)
    try:
        name = 'fault server'
        csv_path = os.path.join(directory, 'faults.csv')
        result = probe_run(probe, name, ['-c', '40', '-i', '0.025', '-w', '8', '-t', '0.4',
                                         '--csv', csv_path, f'127.0.0.1:{server.port}'],
                           directory)
        check_run(name, result, FAULT_COUNTS, 1)
        check(server.received == 40, f'{name}: the server got {server.received} datagrams')
        outcomes = csv_outcomes(csv_path)
        check(sorted(outcomes) == list(range(40)), f'{name}: CSV rows for {sorted(outcomes)}')
        check(sorted(s for s, v in outcomes.items() if v == 'lost') == [2, 3, 12],
              f'{name}: lost in the CSV: {[s for s, v in outcomes.items() if v == "lost"]}')
        check([s for s, v in outcomes.items() if v == 'wrong'] == [11],
              f'{name}: wrong in the CSV: {[s for s, v in outcomes.items() if v == "wrong"]}')
        out = result[1]
        for line in ('seq=5 time=', 'seq=7 time=', 'seq=11 (wrong reply)', 'seq=2 time='):
            check(line in out, f'{name}: no line with "{line}":\n{out}')
        check(re.search(r'seq=7 time=[\d.]+ ms \(reordered\)', out), f'{name}: 7 not reordered')
        check(re.search(r'seq=2 time=[\d.]+ ms \(late\)', out), f'{name}: 2 not late')
        check(re.search(r'seq=5 time=[\d.]+ ms \(duplicate\)', out), f'{name}: 5 not duplicated')
        check_jitter(name, result[2], outcomes)
        # The copy of 4 from the second port comes first, the reply to 12 without its tag later.
        other = f'127.0.0.1:{server.other.getsockname()[1]}'
        own = f'127.0.0.1:{server.port}'
        sources = [dict(address=other, count=1), dict(address=own, count=1)]
        check(result[2].get('foreign_sources') == sources and
              result[2].get('foreign_other_sources') == 0,
              f'{name}: foreign sources {result[2].get("foreign_sources")}, not {sources}')
        check(f'foreign replies from {other} (1), {own} (1)\n' in out,
              f'{name}: the summary does not say where the foreign replies came from:\n{out}')
        for source in (other, own):
            check(f'32 bytes from {source}: foreign\n' in out, f'{name}: no line for {source}')
    finally:
        server.stop()

    # A datagram that comes while nothing is in flight is taken at once: it must not keep the
    # probe's wait from sleeping until the next send is due. The stray copy of the last reply
    # comes after the run has ended.
    server = EchoServer({0: 'stray', 1: 'stray', 2: 'stray'})
    try:
        name = 'stray datagrams between sends'
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        result = probe_run(probe, name, ['-q', '-c', '3', '-i', '0.5',
                                         f'127.0.0.1:{server.port}'], directory)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        check_run(name, result, dict(sent=3, answered=3, lost=0, wrong=0, foreign=2), 0)
        sources = [dict(address=f'127.0.0.1:{server.other.getsockname()[1]}', count=2)]
        check(result[2].get('foreign_sources') == sources,
              f'{name}: foreign sources {result[2].get("foreign_sources")}, not {sources}')
        if not args.wine:
            used = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
            note(f'{name}: {used:.2f} s of processor time over a run of about 1 s')
            check(used < 0.3, f'{name}: {used:.2f} s of processor time: the probe spun')
    finally:
        server.stop()


# Command lines that are refused: the arguments, and a part of the one line that says why.
BAD_LINES = [
    (['-c', 'abc', 'TARGET'], "--count must be a whole number, 0 or more, not 'abc'"),
    (['-c', '-1', 'TARGET'], "--count must be a whole number, 0 or more, not '-1'"),
    (['-c', '2.5', 'TARGET'], "--count must be a whole number"),
    (['-i', 'fast', 'TARGET'], "--interval must be a number of seconds, 0 or more, not 'fast'"),
    (['-i', '-0.1', 'TARGET'], "--interval must be a number of seconds, 0 or more"),
    (['-i', 'nan', 'TARGET'], "--interval must be a number of seconds"),
    (['-w', '0', 'TARGET'], "--window must be a whole number from 1 to 4096, not '0'"),
    (['-w', '4097', 'TARGET'], "--window must be a whole number from 1 to 4096"),
    (['-s', '65508', 'TARGET'], "--size must be a whole number from 27 to 65507, not '65508'"),
    (['-s', '26', 'TARGET'], "--size must be a whole number from 27 to 65507, not '26'"),
    (['-s', '0', 'TARGET'], "--size must be a whole number from 27 to 65507"),
    (['-t', '0', 'TARGET'], "--timeout must be a number of seconds above 0, not '0'"),
    (['-t', '1e999', 'TARGET'], "--timeout must be a number of seconds above 0"),
    (['-d', '0', 'TARGET'], "--duration must be a number of seconds above 0, not '0'"),
    (['--form', 'ping', 'TARGET'], "--form must be auto, morvane or echo, not 'ping'"),
    (['127.0.0.1:0'], "the port must be a whole number from 1 to 65535, not '0'"),
    (['127.0.0.1:65536'], "the port must be a whole number from 1 to 65535, not '65536'"),
    (['127.0.0.1:http'], "the port must be a whole number from 1 to 65535, not 'http'"),
    ([':8001'], "no host in ':8001'"),
    ([], "target is required"),
    (['--bogus', 'TARGET'], "--bogus"),
    (['-c'], "-c"),
    (['TARGET', 'other'], "other"),
    (['-i', '0', '-c', '0', 'TARGET'], "--interval 0 needs a --count above 0 or a --duration"),
    (['--json', 'NOWHERE/r.json', 'TARGET'], "--json: cannot write"),
    (['--csv', 'NOWHERE/r.csv', 'TARGET'], "--csv: cannot write"),
    (['--plot', 'NOWHERE/p.svg', 'TARGET'], "--plot: cannot write"),
    (['nosuchhost.invalid'], "cannot resolve host 'nosuchhost.invalid'"),
    (['--poll', '--no-poll', 'TARGET'], "--poll and --no-poll exclude each other"),
    (['--stamp', '-s', '43', 'TARGET'],
     "--size must be a whole number from 44 to 65507 with --stamp, not '43'"),
    (['--stamp', '--form', 'echo', 'TARGET'], "--form and --stamp exclude each other"),
    (['--clock-synchronised', 'TARGET'], "--clock-synchronised needs --stamp"),
]
# Under Wine every start costs a second or more: the rows that reach each kind of failure.
WINE_ROWS = (0, 8, 14, 15, 20, 24, 27)


def bad_lines_case(args, directory):
    probe = Probe(args.probe, args.wine)
    # A socket that stands where a probe would send: nothing may reach it.
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(('127.0.0.1', 0))
    sink.setblocking(False)
    target = f'127.0.0.1:{sink.getsockname()[1]}'
    nowhere = os.path.join(directory, 'no-such-folder')
    rows = [BAD_LINES[i] for i in WINE_ROWS] if args.wine else BAD_LINES
    try:
        for line, message in rows:
            line = [a.replace('TARGET', target).replace('NOWHERE', nowhere) for a in line]
            status, out, err = probe.run(line, timeout=60)
            name = 'bad line ' + ' '.join(line)
            check(status == 2, f'{name}: exit status {status}, not 2')
            mine = [l for l in err.splitlines() if l.startswith('morvane-probe: ')]
            check(len(mine) == 1 and message in mine[0],
                  f'{name}: standard error is not one line with "{message}":\n{err}')
            check('probe statistics' not in out, f'{name}: a run was made:\n{out}')
        time.sleep(0.1)
        try:
            data, _ = sink.recvfrom(70000)
            check(False, f'a bad command line sent a datagram: {data[:40]!r}')
        except BlockingIOError:
            pass
        # Help is not a mistake.
        status, out, _ = probe.run(['--help'])
        check(status == 0 and '--count' in out and 'HOST[:PORT]' in out, f'--help: {status}\n{out}')
    finally:
        sink.close()
    target_cases(probe)


# Hosts that are no target, each refused with one line on standard error and nothing on standard
# output, also with the JSON object asked for there: (options, host, the line after the name).
# Names under the reserved domain, one lookup each: nothing resolves them.
BAD_HOSTS = [
    (['--json', '-'], 'nosuchhost.invalid', "cannot resolve host 'nosuchhost.invalid'"),
    # Four numbers and more are a name, not the address that reading its start would give.
    ([], '127.0.0.1.invalid', "cannot resolve host '127.0.0.1.invalid'"),
    ([], '0.0.0.0', "'0.0.0.0' is no host to probe: 0.0.0.0 stands for every local address"),
    (['--json', '-'], '0.0.0.0',
     "'0.0.0.0' is no host to probe: 0.0.0.0 stands for every local address"),
    ([], '0', "'0' is no host to probe: 0.0.0.0 stands for every local address"),
    ([], '255.255.255.255', "'255.255.255.255' is no host to probe: 255.255.255.255 stands for "
                            "every host of the network"),
]


def target_cases(probe):
    """The target's host, judged before anything is sent: BAD_HOSTS refused, and the name and
    the dotted forms of a real host probed there and shown as the address probed."""
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(('127.0.0.1', 0))
    sink.setblocking(False)
    port = sink.getsockname()[1]
    try:
        for options, host, message in BAD_HOSTS:
            line = options + ['-c', '1', f'{host}:{port}']
            name = 'target ' + ' '.join(line)
            status, out, err = probe.run(line, timeout=60)
            check(status == 2, f'{name}: exit status {status}, not 2')
            check(err == f'morvane-probe: {message}\n',
                  f'{name}: standard error is not the one line "{message}":\n{err!r}')
            check(out == '', f'{name}: standard output is not empty:\n{out!r}')
        time.sleep(0.1)
        try:
            data, _ = sink.recvfrom(70000)
            check(False, f'a refused target was sent a datagram: {data[:40]!r}')
        except BlockingIOError:
            pass
    finally:
        sink.close()

    server = EchoServer()
    try:
        for host in ('localhost', '127.0.0.1', '127.1'):
            status, out, err = probe.run(['-q', '-c', '2', '-i', '0.01', f'{host}:{server.port}'])
            want = f'--- 127.0.0.1:{server.port} probe statistics ---'
            check(status == 0 and want in out, f'target {host}: status {status}\n{out}{err}')
    finally:
        server.stop()


def live_case(args, directory):
    server = EchoServer()
    target = f'127.0.0.1:{server.port}'
    try:
        # On a pseudo terminal: one line redrawn by carriage returns, no reply lines.
        reader, writer = pty.openpty()
        started = time.monotonic()
        process = subprocess.Popen([args.probe, '-c', '12', '-i', '0.1', target],
                                   stdin=subprocess.DEVNULL, stdout=writer, stderr=writer)
        os.close(writer)
        data = b''
        while True:
            try:
                ready, _, _ = select.select([reader], [], [], 30)
                chunk = os.read(reader, 65536) if ready else b''
            except OSError:
                chunk = b''
            if not chunk:
                break
            data += chunk
        os.close(reader)
        status = process.wait(30)
        seconds = time.monotonic() - started
        text = data.decode('latin-1')
        redraws = text.count('\r') - text.count('\r\n')
        check(status == 0, f'terminal: exit status {status}')
        check(' bytes from ' not in text, f'terminal: reply lines on a terminal:\n{text}')
        # At most four redraws a second, and more than one over about 1.2 seconds.
        check(2 <= redraws <= seconds * 4 + 2,
              f'terminal: {redraws} redraws in {seconds:.1f} s:\n{text!r}')
        check('[####################] 100% sent 12, answered 12, loss 0.0%' in text,
              f'terminal: no final status line with its progress bar:\n{text!r}')
        check('--- ' + target + ' probe statistics ---' in text, f'terminal: no summary:\n{text}')

        # Into a pipe: one line per reply, nothing redrawn; with -q only the summary.
        status, out, _ = Probe(args.probe).run(['-c', '5', '-i', '0.01', target])
        check(status == 0 and '\r' not in out and out.count(' bytes from ') == 5,
              f'pipe: {status}\n{out!r}')
        status, out, _ = Probe(args.probe).run(['-q', '-c', '5', '-i', '0.01', target])
        check(status == 0 and ' bytes from ' not in out and 'PROBE' not in out and
              out.lstrip().startswith('--- '), f'pipe, quiet: {status}\n{out!r}')
        # The JSON object on standard output: then it is all there is.
        status, out, err = Probe(args.probe).run(['-c', '3', '-i', '0.01', '--json', '-', target])
        try:
            report = json.loads(out)
            check(report['answered'] == 3, f'JSON on standard output: {report}')
        except ValueError:
            check(False, f'JSON on standard output is not one object:\n{out}')
        check('probe statistics' in err, f'JSON on standard output: no summary on standard error')
    finally:
        server.stop()


def wait_for(condition, seconds=30):
    """Polls condition until it holds or seconds have passed; whether it held."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def interrupt_pending(pid):
    """Whether a SIGINT sent to pid waits to be delivered, from /proc/PID/status: two of them sent
    before the first is delivered would be one."""
    bit = 1 << (signal.SIGINT - 1)
    with open(f'/proc/{pid}/status') as f:
        masks = [int(line.split()[1], 16) for line in f if line.startswith(('SigPnd:', 'ShdPnd:'))]
    return any(mask & bit for mask in masks)


def interrupt_case(args, directory):
    # An endless run ended by Ctrl-C: the summary, status 0 when everything sent was answered.
    # The interrupt comes once the server has seen datagrams of the run, however slowly the
    # probe started.
    server = EchoServer()
    try:
        process = subprocess.Popen([args.probe, '-q', '-c', '0', '-i', '0.02',
                                    f'127.0.0.1:{server.port}'],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(wait_for(lambda: server.received >= 3), 'interrupted: no datagram reached the server')
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        out = out.decode()
        counts = summary_counts(out)
        check(process.returncode == 0, f'interrupted: status {process.returncode}\n{out}{err}')
        check(counts['sent'] and counts['sent'] == counts['answered'] and counts['lost'] == 0,
              f'interrupted: {counts}')
    finally:
        server.stop()

    # A target that never answers, a long limit, one datagram in flight: the first Ctrl-C stops
    # the sending and waits for the datagram in flight, the second ends the run at once and
    # counts it lost. The first comes once the datagram has reached the target, the second once
    # the first is delivered; the probe sees an interrupt within 0.1 s, so a run that ended at
    # the first would have ended in the half second between.
    silent = EchoServer(answer=False)
    try:
        process = subprocess.Popen([args.probe, '-q', '-c', '0', '-t', '30', '-w', '1',
                                    f'127.0.0.1:{silent.port}'],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(wait_for(lambda: silent.received >= 1), 'silent target: no datagram reached it')
        process.send_signal(signal.SIGINT)
        check(wait_for(lambda: process.poll() is not None or not interrupt_pending(process.pid)),
              'silent target: the first Ctrl-C was not delivered')
        try:
            process.wait(0.5)
        except subprocess.TimeoutExpired:
            pass
        check(process.poll() is None, 'silent target: the run ended before its reply was due')
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        out = out.decode()
        check(time.monotonic() - started < 5, 'silent target: the second Ctrl-C did not end it')
        check(process.returncode == 1, f'silent target: status {process.returncode}\n{out}{err}')
        check(summary_counts(out) == dict(sent=1, answered=0, lost=1, wrong=0, late=0,
                                          duplicated=0, reordered=0, foreign=0),
              f'silent target: {summary_counts(out)}\n{out}')
        check(silent.received == 1, f'silent target got {silent.received} datagrams')
    finally:
        silent.stop()


def flood_case(args, directory):
    env = dict(os.environ, LD_PRELOAD=args.preload)
    # Under AddressSanitizer its run-time would come after the preloaded library.
    env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS'),
                                                 'verify_asan_link_order=0']))
    # A run of five datagrams, 0.4 s of sending, under a flood that lasts far longer (the
    # preloaded library's, which keeps the probe's queue full from its first send on): the run
    # ends once its replies are in, and takes the flood as foreign datagrams meanwhile.
    server = EchoServer()
    try:
        started = time.monotonic()
        process = subprocess.Popen([args.probe, '-q', '-c', '5', '-i', '0.1',
                                    f'127.0.0.1:{server.port}'],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            out, err = process.communicate(timeout=60)
        finally:
            end_process(process, 5)
        seconds = time.monotonic() - started
        out, err = out.decode(), err.decode()
        counts = summary_counts(out)
        note(f'flooded run of 0.4 s of sending: ended after {seconds:.1f} s, '
             f'{counts["foreign"]} foreign datagrams taken')
        check('[preload: flooding]' in err, f'flooded run: no flood:\n{err}')
        check(seconds < 5, f'flooded run: ended after {seconds:.1f} s, not soon after its '
                           f'last reply\n{out}')
        check(process.returncode == 0 and counts['sent'] == 5 and counts['answered'] == 5 and
              counts['foreign'] > 0,
              f'flooded run: status {process.returncode}, {counts}\n{out}{err}')
    finally:
        server.stop()

    # A silent target and a long limit under the flood: the first Ctrl-C stops the sending, the
    # second ends the run at once.
    silent = EchoServer(answer=False)
    try:
        process = subprocess.Popen([args.probe, '-q', '-c', '0', '-t', '30',
                                    f'127.0.0.1:{silent.port}'],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            time.sleep(1)
            process.send_signal(signal.SIGINT)
            time.sleep(0.5)
            sent_after_interrupt = silent.received
            time.sleep(0.5)
            check(process.poll() is None, 'flooded silent target: ended before its reply was due')
            check(silent.received == sent_after_interrupt,
                  'flooded silent target: the first Ctrl-C did not stop the sending')
            started = time.monotonic()
            process.send_signal(signal.SIGINT)
            try:
                out, _ = process.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                out = b''
            seconds = time.monotonic() - started
        finally:
            end_process(process, 5)
        out = out.decode()
        counts = summary_counts(out)
        check(seconds < 1, f'flooded silent target: the second Ctrl-C took {seconds:.1f} s')
        check(process.returncode == 1 and counts['answered'] == 0 and
              counts['sent'] == counts['lost'] == silent.received,
              f'flooded silent target: status {process.returncode}, {counts}\n{out}')
    finally:
        silent.stop()


CASES = {'service': service_case, 'echo': echo_case, 'faults': faults_case,
         'bad-lines': bad_lines_case, 'live': live_case, 'interrupt': interrupt_case,
         'flood': flood_case}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('case', choices=sorted(CASES))
    parser.add_argument('probe')
    parser.add_argument('service', nargs='?')
    parser.add_argument('--wine', help='Wine prefix for the Windows programs')
    parser.add_argument('--probe-wine', action='store_true', help='the probe is a Windows program')
    parser.add_argument('--service-wine', action='store_true',
                        help='the service is a Windows program')
    parser.add_argument('--artifacts')
    parser.add_argument('--preload', help='the flooding library of the flood case')
    args = parser.parse_args()
    if args.case == 'service' and args.service and not os.path.exists(args.service):
        print(f'SKIP: {args.service} is not built', flush=True)
        sys.exit(77)
    if args.case == 'flood' and not args.preload:
        parser.error('the flood case needs --preload')
    if args.wine:
        prepare_wine_prefix(args.wine)
    try:
        with tempfile.TemporaryDirectory() as directory:
            CASES[args.case](args, directory)
    finally:
        if args.wine:
            end_wine_server(args.wine)
    finish()


if __name__ == '__main__':
    main()
