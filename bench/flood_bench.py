#!/usr/bin/env python3
"""The reply limit under a flood: how many datagrams a second morvane --reply-limit takes when
they come from many forged source addresses, what each costs it beside morvane without the
limit taking the same flood, and whether its memory stays flat.

  bench/flood_bench.py --build DIR [--rounds R] [--datagrams N] [--addresses K] [--limit L]

Starts the native morvane with --reply-limit L (50 by default) on UDP port 8001 and, beside it,
morvane without a limit on port 8002 (both must be free), each with --stats 1, then R rounds (5
by default), each one flood of N datagrams (2,000,000 by default) from K addresses of
127.0.0.0/8 (100,000 by default: many times the limiter's table) to either, in an order that
turns from round to round, sent by bench/flood_generator as fast as the system takes them. Each
address comes back about once a second, so its bucket has refilled and the limited service
answers nearly every datagram, as the plain one does: the difference is the limiter's, which
finds or makes a source's bucket for every datagram. Of each flood: the datagrams the service
took (its own count, from its statistics line), the rate it took them at, and its processor
time per datagram taken (/proc/PID/stat). The target: the limited service at most 1.1 times
the plain one's processor time per datagram (the table costs no time), as the median of the
per-round ratios; and its resident memory the same after every flood as after the first.

The last line is a "result key=value ..." line for scripts/bench. Exit status 1 when a program
failed, else 0. Traffic goes to 127.0.0.0/8 only, bounded in count and time.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests', 'app'))

from morvane_process import PORT, Program, port_in_use, wait_until_serving  # noqa: E402

TARGET_CPU = 1.1
PLAIN_PORT = 8002
STATS_LINE = re.compile(r'^morvane: answered=(\d+) dropped=(\d+) received=(\d+) ', re.MULTILINE)


def say(message):
    print(f'flood_bench: {message}', flush=True)


def counters(program):
    """(answered, dropped, received) of every statistics line so far."""
    return [tuple(map(int, m.groups())) for m in STATS_LINE.finditer(program.output.text())]


def settled(program, seconds=20):
    """The counters of the first statistics line after this call that repeats the one before
    it: the service has taken everything sent before then."""
    seen = len(counters(program))
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        fresh = counters(program)[seen:]
        for previous, line in zip(fresh, fresh[1:]):
            if previous == line:
                return line
        time.sleep(0.1)
    raise RuntimeError('the service does not settle:\n' + program.output.text()[-2000:])


def flood(generator, program, port, datagrams, addresses):
    """One flood: (taken, seconds, processor seconds of the service)."""
    before = settled(program)
    cpu_before = program.cpu_seconds()
    started = time.monotonic()
    done = subprocess.run([generator, '--port', str(port), '--datagrams', str(datagrams),
                           '--addresses', str(addresses)], capture_output=True, text=True,
                          timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f'flood_generator failed:\n{done.stdout}{done.stderr}')
    seconds = time.monotonic() - started
    after = settled(program)
    # The processor time includes the second of settling, in which the service sleeps.
    return after[2] - before[2], seconds, program.cpu_seconds() - cpu_before


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True, help='the native build directory')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--datagrams', type=int, default=2_000_000)
    parser.add_argument('--addresses', type=int, default=100_000)
    parser.add_argument('--limit', type=int, default=50)
    args = parser.parse_args()
    if not 1 <= args.rounds <= 20 or not 10_000 <= args.datagrams <= 50_000_000 or \
            not 2 <= args.addresses <= 1_000_000 or not 1 <= args.limit <= 1_000_000:
        parser.error('--rounds 1 to 20, --datagrams 10,000 to 50,000,000, --addresses 2 to '
                     '1,000,000, --limit 1 to 1,000,000')
    for port in (PORT, PLAIN_PORT):
        taken = port_in_use(port)
        if taken:
            say(f'{taken}; stop that program and run again')
            return 1
    morvane = os.path.join(args.build, 'app', 'morvane')
    generator = os.path.join(args.build, 'bench', 'flood_generator')
    servers = {'limited': (PORT, Program(morvane, args=('--reply-limit', str(args.limit),
                                                         '--stats', '1'))),
               'plain': (PLAIN_PORT, Program(morvane, args=('--port', str(PLAIN_PORT),
                                                           '--stats', '1')))}
    try:
        for name, (port, program) in servers.items():
            if not wait_until_serving(20, ('127.0.0.1', port)):
                raise RuntimeError(f'morvane ({name}) does not answer:\n' +
                                   program.output.text())
        runs = {'limited': [], 'plain': []}
        resident = []
        for r in range(args.rounds):
            order = ['limited', 'plain'] if r % 2 == 0 else ['plain', 'limited']
            for name in order:
                port, program = servers[name]
                runs[name].append(flood(generator, program, port, args.datagrams,
                                        args.addresses))
                if name == 'limited':
                    resident.append(program.resident_kib())
            say(f'round {r + 1} of {args.rounds} done')
        if not all(program.alive() for _, program in servers.values()):
            raise RuntimeError('morvane ended')
    except (RuntimeError, subprocess.TimeoutExpired) as error:
        say(str(error))
        return 1
    finally:
        for _, program in servers.values():
            program.stop()

    def median(name, figure):
        return statistics.median(figure(run) for run in runs[name])

    def rate(run):
        return run[0] / run[1]

    def cpu_us(run):
        return run[2] * 1e6 / max(1, run[0])

    ratio = statistics.median(cpu_us(a) / cpu_us(b) if cpu_us(b) else float('inf')
                              for a, b in zip(runs['limited'], runs['plain']))
    sent = args.datagrams * args.rounds
    for name in ('limited', 'plain'):
        say(f'{name}: {median(name, rate):,.0f} datagrams/s taken, '
            f'{median(name, cpu_us):.3f} us of processor time each, '
            f'{sum(run[0] for run in runs[name]):,} of {sent:,} taken')
    say(f'resident memory of the limited service after each flood: {resident} KiB')
    print(f'result kind=flood limit={args.limit} addresses={args.addresses} '
          f'datagrams={args.datagrams} rounds={args.rounds} '
          f'limited_rate={median("limited", rate):.0f} plain_rate={median("plain", rate):.0f} '
          f'limited_cpu_us={median("limited", cpu_us):.4f} '
          f'plain_cpu_us={median("plain", cpu_us):.4f} '
          f'limited_taken={sum(run[0] for run in runs["limited"])} '
          f'plain_taken={sum(run[0] for run in runs["plain"])} sent={sent} '
          f'cpu_ratio={ratio:.3f} target={TARGET_CPU} '
          f'rss_first_kib={resident[0]} rss_last_kib={resident[-1]}', flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
