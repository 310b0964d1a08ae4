#!/usr/bin/env python3
"""Tests of the benchmark's own tools, which its figures stand on.

  bench_tools_test.py bare-echo BARE_ECHO [--wine PREFIX] [--load-generator PATH]
  bench_tools_test.py asio-echo ASIO_ECHO [--wine PREFIX] [--load-generator PATH]
  bench_tools_test.py load-generator LOAD_GENERATOR
  bench_tools_test.py verdicts BENCH_DIR

bare-echo:      bare_echo, plain, with waits and pktinfo, answers as the service does: a table of
                datagrams (the cuts at 493 and 494 bytes, a zero byte, a datagram longer than 512
                bytes, an empty one that gets no reply), each reply checked against the rules worked
                out here, and natively pktinfo's reply to 127.0.0.5 from 127.0.0.5, and plain and
                pktinfo over IPv6 (::1) as over IPv4; with --load-generator also a short clean run
                of it in ping-pong and with datagrams in flight (exit status 0, nothing wrong or
                lost).
asio-echo:      the same for asio_echo, the asynchronous peer of the load rows.
load-generator: against a server of this test that drops, corrupts, doubles and misdirects
                chosen datagrams, the generator counts exactly those as lost and wrong and fails;
                it refuses a server address outside 127.0.0.0/8 before sending anything.
verdicts:       scripts/bench reads every target's verdict (met, MISSED, accepted) from the
                benchmark programs' summary lines, the probe benchmark's results and the
                reflector's residence (a target natively, none under Wine), and lists
                every miss and every target printed without a verdict, whatever the row; every
                Google Benchmark program in BENCH_DIR, run briefly, prints a verdict after each
                target it names.

Servers listen on 127.0.0.1 ports that the system chooses (never 8001); every process started
here is ended by its PID, under Wine also the Wine server of the test's own prefix.
"""

import argparse
import glob
import importlib.machinery
import importlib.util
import os
import re
import socket
import subprocess
import sys
import threading

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'tests', 'app'))

from morvane_process import (Program, check, client, end_wine_server, failures,  # noqa: E402
                             finish, note, pattern, prepare_wine_prefix, receive_reply,
                             reply_for_datagram)



def result_of(output):
    """The figures of load_generator's result line, as integers where they are counts."""
    found = re.search(r'^result (.*)$', output, re.MULTILINE)
    if not found:
        return None
    return {k: float(v) if '.' in v else (int(v) if v.isdigit() else v)
            for k, v in (item.split('=') for item in found.group(1).split())}


def run_generator(path, port, *options):
    done = subprocess.run([path, '--port', str(port), *options], capture_output=True, text=True,
                          timeout=120)
    note(done.stdout.rstrip())
    if done.stderr.strip():
        note(done.stderr.rstrip())
    return done.returncode, result_of(done.stdout)


# ---- bare-echo and asio-echo -------------------------------------------------------------------

DATAGRAMS = [
    ('hello', b'hello'),
    ('zero as third byte', b'ab\x00cd'),
    ('percent signs', b'%s%n%x'),
    ('493 bytes', pattern(493)),
    ('494 bytes', pattern(494)),
    ('512 bytes', pattern(512)),
    ('600 bytes', pattern(600)),
    ('65,507 bytes', pattern(65507)),
]


# The servers of each echo tool: (mode, arguments after the port 0, family). The IPv6 ones are
# the benchmark's IPv6 yardsticks, run natively only.
ECHO_MODES = {
    'bare-echo': [('plain', ('plain',), socket.AF_INET), ('waits', ('waits',), socket.AF_INET),
                  ('pktinfo', ('pktinfo',), socket.AF_INET),
                  ('plain ipv6', ('plain', 'ipv6'), socket.AF_INET6),
                  ('pktinfo ipv6', ('pktinfo', 'ipv6'), socket.AF_INET6)],
    'asio-echo': [('asio', (), socket.AF_INET)],
}


def test_echo(args):
    reply_wait = 10 if args.wine else 5
    tool = os.path.basename(args.program)
    if args.wine:
        prepare_wine_prefix(args.wine)
    for mode, mode_args, family in ECHO_MODES[args.test]:
        if args.wine and family == socket.AF_INET6:
            continue
        host = '::1' if family == socket.AF_INET6 else '127.0.0.1'
        # Under Wine a console program gets a pipe: Wine's console on a terminal can hang it.
        program = Program(args.program, args.wine, args=('0', *mode_args), terminal=False)
        try:
            if not check(program.output.wait_for(lambda t: 'serving UDP port' in t,
                                                  120 if args.wine else 20),
                         f'{mode}: {tool} did not say which port it serves'):
                note(program.output.text())
                continue
            port = int(re.search(r'serving UDP port (\d+)', program.output.text()).group(1))
            server = (host, port)
            note(f'{mode}: serving port {port}')
            with client(reply_wait, family) as s:
                for name, datagram in DATAGRAMS:
                    s.sendto(datagram, server)
                    data, sender = receive_reply(s)
                    check(data == reply_for_datagram(datagram) and sender is not None and
                          sender[:2] == server,
                          f'{mode}, {name}: reply {data[:40] if data else None!r} from {sender}')
                s.sendto(b'', server)
                s.sendto(b'after empty', server)
                data, sender = receive_reply(s)
                check(data == reply_for_datagram(b'after empty'),
                      f'{mode}, empty datagram: the next reply is {data[:40] if data else None!r}')
                # Wine takes the source of a send with control data and ignores it.
                if mode == 'pktinfo' and not args.wine:
                    s.sendto(b'hello', ('127.0.0.5', port))
                    data, sender = receive_reply(s)
                    check(data == reply_for_datagram(b'hello') and sender == ('127.0.0.5', port),
                          f'{mode}: the reply to 127.0.0.5 comes from {sender}')
            if args.load_generator:
                for options in (['--sockets', '2'], ['--sockets', '2', '--in-flight', '4']):
                    status, result = run_generator(args.load_generator, port, '--host', host,
                                                   *options,
                                                   '--count', '20000', '--seconds', '5')
                    check(status == 0 and result is not None and result['wrong'] == 0 and
                          result['lost'] == 0 and result['answered'] == result['sent'],
                          f'{mode}, load_generator {" ".join(options)}: status {status}, {result}')
            check(program.alive(), f'{mode}: {tool} ended')
        finally:
            output = program.output.text()
            program.stop(end_wine=False)
            if failures:
                note(f'--- {tool} {mode} output ---\n{output[-2000:]}')
    if args.wine:
        end_wine_server(args.wine)


# ---- load-generator ----------------------------------------------------------------------------

class FaultyServer:
    """An echo server on a port of its own that answers the n-th datagram it receives (from 1)
    correctly, except: every 40th it drops; every 57th it answers with one byte changed; every
    45th it answers twice; every 63rd it answers from another socket. The first fault that
    applies wins."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(('127.0.0.1', 0))
        self.socket.settimeout(0.2)
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(('127.0.0.1', 0))
        self.port = self.socket.getsockname()[1]
        self.received = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @staticmethod
    def fault(n):
        for every, name in ((40, 'drop'), (57, 'corrupt'), (45, 'twice'), (63, 'misdirect')):
            if n % every == 0:
                return name
        return None

    def _serve(self):
        while not self._stop.is_set():
            try:
                datagram, sender = self.socket.recvfrom(70000)
            except socket.timeout:
                continue
            self.received += 1
            fault = self.fault(self.received)
            reply = reply_for_datagram(datagram)
            if fault == 'drop' or reply is None:
                continue
            if fault == 'corrupt':
                # A letter of the text, past the part that names the datagram.
                reply = reply[:40] + bytes([reply[40] ^ 1]) + reply[41:]
            (self.other if fault == 'misdirect' else self.socket).sendto(reply, sender)
            if fault == 'twice':
                self.socket.sendto(reply, sender)

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.socket.close()
        self.other.close()


def test_load_generator(args):
    count = 400
    server = FaultyServer()
    try:
        status, result = run_generator(args.program, server.port, '--count', str(count),
                                       '--seconds', '60', '--timeout-ms', '200')
    finally:
        server.stop()
    faults = [FaultyServer.fault(n) for n in range(1, count + 1)]
    # A dropped, changed or misdirected reply leaves its datagram unanswered: lost. A changed,
    # misdirected or second reply is wrong.
    lost = sum(f in ('drop', 'corrupt', 'misdirect') for f in faults)
    wrong = sum(f in ('corrupt', 'twice', 'misdirect') for f in faults)
    note(f'faults: {lost} datagrams unanswered, {wrong} wrong replies')
    check(result is not None, 'no result line')
    if result:
        check(server.received == count and result['sent'] == count,
              f'sent {result["sent"]}, the server received {server.received}, of {count}')
        check(result['lost'] == lost, f'lost {result["lost"]}, not {lost}')
        check(result['wrong'] == wrong, f'wrong {result["wrong"]}, not {wrong}')
        check(result['answered'] == count - lost,
              f'answered {result["answered"]}, not {count - lost}')
        check(result['late'] == 0, f'late {result["late"]}, not 0')
    check(status == 1, f'exit status {status}, not 1 for a run with lost and wrong datagrams')

    # No traffic leaves this machine: any other address is refused before a socket is made.
    for host in ('10.0.0.1', '192.168.1.1', '8.8.8.8', '0.0.0.0', '::', '2001:db8::1',
                 '::ffff:127.0.0.1'):
        done = subprocess.run([args.program, '--host', host, '--port', '9', '--count', '1'],
                              capture_output=True, text=True, timeout=30)
        check(done.returncode == 2 and 'result' not in done.stdout,
              f'--host {host}: exit status {done.returncode}, not 2 without a run')


# ---- verdicts ----------------------------------------------------------------------------------

def load_bench_script():
    """scripts/bench as a module (it has no .py suffix); its main does not run."""
    path = os.path.join(TOP, 'scripts', 'bench')
    loader = importlib.machinery.SourceFileLoader('bench_script', path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


# (a target as a row shows it, its verdict)
VERDICTS = [
    ('NAVRILtimeOfDay / clock_gettime(CLOCK_MONOTONIC): 1.42 (target: 1.5 or less) met', 'met'),
    ('NAVRILtimeOfDay / clock_gettime(CLOCK_MONOTONIC): 1.91 (target: 1.5 or less) MISSED',
     'MISSED'),
    ('NAVRILtimeOfDay / clock_gettime(CLOCK_MONOTONIC): 1.59 (target: 1.5 or less) MISSED '
     '(accepted up to 1.75: the floating-point split of the counter)', 'accepted'),
    # A target printed with nothing to say whether it was reached.
    ('recordLatency 1204.5 ns per call (target: under 1000)', 'unjudged'),
    # The service's cell of goals: one miss is a miss, and "metric" is no verdict.
    ('>= 0.95 bare met, >= asio MISSED, cpu <= 1.1 bare met', 'MISSED'),
    ('>= 0.95 bare met, >= asio met, cpu <= 1.1 bare met', 'met'),
    ('a metric (target: 3)', 'unjudged'),
    # An accepted miss beside a plain one is a plain miss.
    ('a MISSED (accepted up to 2: why), b MISSED', 'MISSED'),
]

# What bench/probe_bench.py prints last: a load run far below its share, a memory run within its
# bound, and one past it.
PROBE_RESULTS = """probe_bench: round 1: ...
result kind=load probe_rt_s=26288 load_generator_rt_s=50085 share=0.525 load_generator_wait=spin \
block_rt_s=61850 block_share=0.425 target=0.9 met=no
result kind=memory datagrams=1500000 answered=1500000 lost=0 wrong=0 rss_first_kib=7024 \
rss_max_kib=9068 rss_last_kib=7224 seconds=64 approximate=yes bound_kib=16384 met=yes
result kind=memory datagrams=1500000 answered=1500000 lost=0 wrong=0 rss_first_kib=7024 \
rss_max_kib=16385 rss_last_kib=16385 seconds=64 approximate=yes bound_kib=16384 met=no
result kind=targets targets=1000 interval=0.1 seconds=10 one_cpu_us=31.500 one_rss_kib=9000 \
one_sent=100 bound=1.2 run=no
result kind=targets targets=1000 interval=0.1 seconds=10 one_cpu_us=31.500 one_rss_kib=9000 \
one_sent=100 bound=1.2 run=yes many_cpu_us=40.000 many_rss_kib=10998 many_sent=100000 \
many_bad=0 ratio=1.270 rss_per_target_kib=2.00 met=no
""".replace('\\\n', '')

# What bench/residence_bench.py prints last: the native run within its target, one past it, and
# a Wine run, which has none.
RESIDENCE_RESULTS = '''residence_bench: round 1 of 5: residence p50 0.6 us
result kind=residence build=native rounds=5 count=2000 interval=0.001 p50_us=0.555 \
p99_us=1.167 min_us=0.224 reflector=stateless lost=0 wrong=0
result kind=residence build=native rounds=5 count=2000 interval=0.001 p50_us=20.000 \
p99_us=31.500 min_us=12.000 reflector=stateless lost=0 wrong=0
result kind=residence build=wine rounds=5 count=2000 interval=0.001 p50_us=8.300 \
p99_us=40.000 min_us=3.000 reflector=stateless lost=0 wrong=0
'''.replace('\\\n', '')

# What a benchmark program prints: its table, an empty line, its own summary.
MICRO_OUTPUT = """\x1b[0;32mBenchmark           Time             CPU   Iterations
-------------------------------------------------------------
recordLatency      580 ns           580 ns      1000000

recordLatency           580.1 ns per call (target: under 1000) met
recordDataReceived     1917.9 ns per call (target: under 1000) MISSED
recordDataSent          154.7 ns per call (target: under 1000)
round trips per second, endpoint (limit -1) / bare recvfrom-sendto: 0.94
"""


def test_verdicts(args):
    bench = load_bench_script()
    for text, want in VERDICTS:
        got = bench.verdict(text)
        check(got == want, f'verdict of {text!r}: {got}, not {want}')

    # Every kind of row that shows a target: summary lines of a program, a load row's cell, the
    # probe's rows, which are neither.
    rows = bench.summary_rows('net_bench', MICRO_OUTPUT)
    check([row.get('text', '')[:18] for row in rows] ==
          ['recordLatency 580.', 'recordDataReceived', 'recordDataSent 154',
           'round trips per se'], f'summary rows of a benchmark program: {rows}')
    rows += bench.summary_rows('clock_bench', 'Benchmark  Time\n---\nx 1 ns\n\n' + VERDICTS[2][0])
    rows += [dict(build='native', what='morvane  ping-pong, 1 socket', datagrams='1 / 1 / 0 / 0',
                  failed=False, target=VERDICTS[4][0]),
             dict(build='native', what='morvane  ping-pong, 4 sockets', datagrams='1 / 1 / 0 / 0',
                  failed=False, target=VERDICTS[5][0]),
             dict(build='wine', what='morvane.exe  ping-pong, 1 socket',
                  datagrams='1 / 1 / 0 / 0', failed=False)]
    probe = bench.probe_result_rows(PROBE_RESULTS)
    check(len(probe) == 5, f'rows of the probe\'s results: {probe}')
    memory = [row['text'] for row in probe if 'text' in row][:2]
    # The many-target row: with a probe of one target it says so and names no target; run, it
    # has its verdict and the memory per target.
    targets = [row['text'] for row in probe if 'text' in row][2:]
    check(len(targets) == 2 and
          targets[0] == '1,000 targets: not run: the probe takes one target (1 target 31.5 us '
                        'per datagram, peak 9,000 KiB)' and
          '40.0 us of processor time per datagram' in targets[1] and
          '1.27 (target: 1.2x or less) MISSED' in targets[1] and
          targets[1].endswith('2.0 KiB per target'),
          f'the many-target rows: {targets}')
    check(len(memory) == 2 and all('(target: 16,384 KiB or less throughout)' in text
                                   for text in memory) and
          [bench.verdict(text) for text in memory] == ['met', 'MISSED'],
          f'the memory run states its bound and its verdict: {memory}')
    rows += probe

    judged = bench.judged_targets(rows)
    want = {
        'met': ['net_bench recordLatency 580.1 ns per call', 'morvane  ping-pong, 4 sockets',
                'morvane-probe 1,500,000 datagrams in load mode'],
        'MISSED': ['net_bench recordDataReceived 1917.9 ns per call',
                   'morvane  ping-pong, 1 socket', 'morvane-probe -i 0 -w 16, 1 socket',
                   'morvane-probe 1,500,000 datagrams in load mode',
                   'morvane-probe 1,000 targets at 10 datagrams/s each'],
        'accepted': ['clock_bench NAVRILtimeOfDay / clock_gettime(CLOCK_MONOTONIC): 1.59'],
        'unjudged': ['net_bench recordDataSent 154.7 ns per call'],
    }
    for key, starts in want.items():
        got = judged.get(key, [])
        check(len(got) == len(starts) and all(g.startswith(w) for g, w in zip(got, starts)),
              f'targets {key}: {got}, not {starts}')
    check(set(judged) <= set(want), f'verdicts of no kind: {judged}')
    lines = bench.target_lines(rows)
    check(len(lines) == 2 and lines[0].startswith('targets missed: ') and
          lines[0].count(';') == 5 and lines[0].endswith('1.59 (accepted)') and
          lines[1] == 'targets without a verdict: net_bench recordDataSent 154.7 ns per call',
          f'lines under the table: {lines}')
    check(bench.target_lines(rows[:1]) == [], 'a met target is listed')

    # The reflector's residence: a figure of microseconds, judged against 20 natively only.
    residence = bench.residence_result_rows(RESIDENCE_RESULTS)
    texts = [row['text'] for row in residence]
    check([row['build'] for row in residence] == ['native', 'native', 'wine'] and
          texts[0].startswith('reflector residence p50 0.6 us (p99 1.2 us, min 0.2 us)') and
          all(t.endswith(' (target: under 20 us) ' + v) for t, v in zip(texts, ('met', 'MISSED')))
          and 'target' not in texts[2] and 'p50 8.3 us' in texts[2],
          f'rows of the residence results: {texts}')
    judged = bench.judged_targets(residence)
    check(set(judged) == {'met', 'MISSED'} and len(judged['met']) == 1 and
          judged['met'][0].startswith('morvane-probe --stamp reflector residence p50 0.6 us') and
          len(judged['MISSED']) == 1,
          f'targets of the residence rows: {judged}')

    # The programs themselves: each target a program prints carries its verdict.
    programs = sorted(glob.glob(os.path.join(args.program, '*_bench')))
    check(programs, f'no benchmark program in {args.program}')
    for path in programs:
        name = os.path.basename(path)
        done = subprocess.run([path, '--benchmark_min_time=0.01'], capture_output=True, text=True,
                              timeout=120)
        rows = bench.summary_rows(name, done.stdout)
        note('\n'.join(f'{name}: {row["text"]}' for row in rows))
        check(done.returncode == 0 and rows, f'{name}: status {done.returncode}, no summary')
        unjudged = bench.judged_targets(rows).get('unjudged')
        check(not unjudged, f'{name} prints targets without a verdict: {unjudged}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('test', choices=[*ECHO_MODES, 'load-generator', 'verdicts'])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX',
                        help='an echo tool: run it under Wine in PREFIX')
    parser.add_argument('--load-generator', metavar='PATH',
                        help='an echo tool: also drive it with this load generator')
    args = parser.parse_args()
    if args.test in ECHO_MODES:
        test_echo(args)
    elif args.test == 'verdicts':
        test_verdicts(args)
    else:
        test_load_generator(args)
    finish()


if __name__ == '__main__':
    main()
