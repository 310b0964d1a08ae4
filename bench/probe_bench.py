#!/usr/bin/env python3
"""The probe's benchmark: how fast morvane-probe drives the echo service in load mode, next to
bench/load_generator in the same run, and whether its memory stays flat over a long run.

  bench/probe_bench.py --build DIR [--rounds R] [--seconds S] [--datagrams N] [--no-memory]
                       [--targets N] [--target-seconds S]
                       [--scrape-targets T] [--scrape-seconds S2] [--no-scrape]

Starts the native morvane on UDP port 8001 (which must be free), then:

- load: R rounds, each one run of load_generator (1 socket, 16 datagrams in flight, S seconds),
  one of morvane-probe in load mode (-i 0 -w 16, as many datagrams as load_generator answered in
  its run) and one of load_generator sleeping in its receive (--wait block), in turn; the round
  trips per second of each (the probe's: answered over its duration_s) and the medians of the
  probe's per-round shares of both. The target, 0.9 or more, is for the share of load_generator
  as it runs by default: on a machine with cores to spare it polls its socket without sleeping,
  where the probe sleeps in its wait, so that the second share tells what the probe's own
  bookkeeping costs beside a client that waits as it does. On a shared machine single rounds
  differ by a third; the medians over many short rounds much less.
- memory: one run of N datagrams (10,000,000 by default) in load mode with the CSV streamed (to
  the null device) and the plot written, its resident memory read from /proc every half second:
  the first reading, the largest and the last are printed. The probe keeps no per-datagram
  state beyond fixed budgets, so the count changes nothing in what it holds: the target is the
  largest reading at 16 MiB or less.
- targets: one run of the probe paced at 10 datagrams a second to each target (-i 0.1 -d S, 10 s
  by default), once with the single target 127.0.0.2:8001 and once with N targets (1,000 by
  default) 127.0.0.2:8001, 127.0.0.3:8001, ... up the loopback net, all answered by the one
  service bound to every address, each from the address reached. Of each run the probe's
  processor time per datagram at its steady pace (all its threads, /proc/PID/task/*/schedstat,
  from one second in to half a second before the end) and its peak resident memory (VmHWM,
  half a second before the end); the target: the N-target figure within 1.2 times the single-target one, the probe's
  work per datagram not growing with its targets. The peak memory per target is the growth over
  a short run of two targets (3 s), divided by the targets added: one target keeps budgets of its
  own, larger than each of several targets' (its history and distribution are sized for one
  endless run), so the single-target run is no baseline for memory. A probe that takes one
  target alone
  refuses the N targets as an argument it did not expect: the row then says so ("not run") in
  place of a verdict, and the run does not count as failed.
- scrape: what the metrics endpoint costs the probe: rounds (at most 5) of two paced runs of S2
  seconds (5 by default) with --metrics, 10 datagrams a second to each of T targets (1,000 by
  default; the targets are those of the many-target run, 127.0.0.2:8001 up),
  one without a scraper and one scraped every second over HTTP; the probe's processor time (user
  and system, from the children's resource usage) of each. The cost of scraping is the median of
  the rounds' differences, as a share of one processor, beside the cost of one scrape. Target:
  under 5 % of one processor for 1,000 targets.

The last lines are "result key=value ..." lines for scripts/bench. Exit status 1 when a run got
wrong a datagram or lost one (the scrape rounds: more than 1 % of those sent, counted in their
row; at 10,000 datagrams a second a service held up on a busy machine overflows its receive
buffer) or a program failed, else 0. Traffic goes to 127.0.0.0/8 only, bounded in
count and time.
"""

import argparse
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests', 'app'))

from morvane_process import PORT, Program, port_in_use, wait_until_serving  # noqa: E402

TARGET = 0.9
# The bound of the probe's resident memory over its long run, in KiB. Its fixed budgets (the
# account's history and the distribution's exact samples, 2^18 entries each, the plot's points)
# take about 5 MiB beside the program and its libraries, about 9 MiB in all as measured; 16 MiB
# leaves room for the allocator, while a run of 10 million datagrams that kept even one byte for
# each would pass it.
MEMORY_BOUND_KIB = 16384
# The many-target run's processor time per datagram: at most this multiple of the single
# target's.
TARGETS_CPU_BOUND = 1.2
# Each target's pace in the many-target runs, seconds between its datagrams.
TARGET_INTERVAL = 0.1
# The most datagrams the scrape rounds may lose, as a share of those sent.
SCRAPE_LOSS = 0.01
# The cost of a scrape every second, at most, as a share of one processor.
SCRAPE_TARGET = 0.05


def say(message):
    print(f'probe_bench: {message}', flush=True)


def load_generator(path, seconds, wait='auto'):
    done = subprocess.run([path, '--port', str(PORT), '--sockets', '1', '--in-flight', '16',
                           '--seconds', str(seconds), '--warmup', '0.1', '--wait', wait],
                          capture_output=True, text=True, timeout=seconds + 60)
    found = re.search(r'^result (.*)$', done.stdout, re.MULTILINE)
    if done.returncode != 0 or not found:
        raise RuntimeError(f'load_generator failed:\n{done.stdout}{done.stderr}')
    return dict(item.split('=') for item in found.group(1).split())


def probe(path, args, timeout):
    with tempfile.NamedTemporaryFile(suffix='.json') as report:
        done = subprocess.run([path, '-q', '-i', '0', '-w', '16', '--json', report.name, *args,
                               '127.0.0.1'], capture_output=True, text=True, timeout=timeout)
        result = json.load(open(report.name))
    if done.returncode != 0:
        raise RuntimeError(f'morvane-probe failed ({done.returncode}):\n{done.stdout}'
                           f'{done.stderr}')
    return result


def resident_kib(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return None


def memory_run(path, datagrams):
    """One long run, its memory read every half second; (first, largest, last KiB, report)."""
    with tempfile.TemporaryDirectory() as directory:
        report_path = os.path.join(directory, 'run.json')
        process = subprocess.Popen([path, '-q', '-i', '0', '-w', '16', '-c', str(datagrams),
                                    '--csv', os.devnull, '--plot',
                                    os.path.join(directory, 'run.svg'), '--json', report_path,
                                    '127.0.0.1'], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        readings = []
        deadline = time.monotonic() + 3600
        time.sleep(0.5)
        while process.poll() is None and time.monotonic() < deadline:
            try:
                kib = resident_kib(process.pid)
            except OSError:
                break
            if kib:
                readings.append(kib)
            time.sleep(0.5)
        if process.poll() is None:
            process.kill()
        out, err = process.communicate(timeout=60)
        if process.returncode != 0 or not readings:
            raise RuntimeError(f'the long run failed ({process.returncode}):\n{out}{err}')
        report = json.load(open(report_path))
    return readings[0], max(readings), readings[-1], report


def target_addresses(count):
    """count loopback addresses from 127.0.0.2 up, the echo port on each: 127.0.0.2:8001 ...
    (1,000 reach 127.0.3.233:8001)."""
    first = (127 << 24) + 2
    return ['.'.join(str((first + i) >> shift & 255) for shift in (24, 16, 8, 0)) + f':{PORT}'
            for i in range(count)]


def datagrams_sent(report):
    """The datagrams a run's JSON report says were sent: one target's object, or the sum over a
    list of them (as such a list, or under "targets")."""
    if isinstance(report, dict) and isinstance(report.get('targets'), list):
        report = report['targets']
    if isinstance(report, list):
        return sum(int(t['sent']) for t in report), sum(int(t['lost']) + int(t['wrong'])
                                                        for t in report)
    return int(report['sent']), int(report['lost']) + int(report['wrong'])


def high_water_kib(pid):
    """The largest resident set of a process so far (VmHWM), in KiB; 0 when not known."""
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    return 0


def run_ns(pid):
    """Processor time of a process so far, all its threads, in nanoseconds (schedstat)."""
    total = 0
    for task in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{task}/schedstat') as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that has just ended
    return total


def targets_run(path, targets, seconds):
    """One paced run of the probe to every target: {sent, bad, cpu_us, rss_kib}, or None when
    the probe refused the targets as more than it takes (exit status 2 naming the second).

    cpu_us is the steady pace's: the processor time between a reading one second in and one half
    a second before the end, over the datagrams that the schedule sends between them, so that
    the start (loading, the budgets' allocation) is not spread over the datagrams."""
    with tempfile.TemporaryDirectory() as directory:
        report_path = os.path.join(directory, 'run.json')
        with open(os.path.join(directory, 'err'), 'w+') as err:
            process = subprocess.Popen([path, '-q', '-i', str(TARGET_INTERVAL), '-d', str(seconds),
                                        '--json', report_path, *targets],
                                       stdout=subprocess.DEVNULL, stderr=err)
            started = time.monotonic()
            readings = []
            peak_kib = 0
            # wait4 and not poll, which would take the child's usage with it.
            ended = (0, 0, None)
            for at in (1.0, seconds - 0.5):
                time.sleep(max(0.0, started + at - time.monotonic()))
                ended = os.wait4(process.pid, os.WNOHANG)
                if ended[0]:
                    break
                readings.append((time.monotonic(), run_ns(process.pid)))
                # The probe's own peak so far. Not the rusage's maximum, which a child keeps from
                # before its exec: the forked copy of this script counts in it.
                peak_kib = high_water_kib(process.pid)
            _, status, _ = ended if ended[0] else os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            message = err.read()
        if process.returncode == 2 and len(targets) > 1 and targets[1] in message:
            return None
        if process.returncode != 0 or not os.path.exists(report_path) or len(readings) < 2:
            raise RuntimeError(f'morvane-probe with {len(targets)} targets failed '
                               f'({process.returncode}):\n{message}')
        sent, bad = datagrams_sent(json.load(open(report_path)))
    (t0, ns0), (t1, ns1) = readings
    scheduled = len(targets) * (t1 - t0) / TARGET_INTERVAL
    return dict(sent=sent, bad=bad, cpu_us=(ns1 - ns0) / 1000 / scheduled,
                rss_kib=peak_kib)
def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def paced_run(path, targets, seconds, scraped):
    """One paced run with --metrics, scraped every second or not: (the probe's processor
    seconds, scrapes, the JSON object)."""
    with tempfile.TemporaryDirectory() as directory:
        report_path = os.path.join(directory, 'run.json')
        before = children_cpu_seconds()
        process = subprocess.Popen([path, '-q', '-i', '0.1', '-d', str(seconds), '--metrics',
                                    '127.0.0.1:0', '--json', report_path, *targets],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = process.stdout.readline()
        found = re.search(r'metrics at (http://\S+/metrics)', line)
        scrapes = []
        done = threading.Event()

        def scrape():
            while found and not done.wait(1.0):
                try:
                    with urllib.request.urlopen(found.group(1), timeout=5) as reply:
                        reply.read()
                    scrapes.append(1)
                except OSError:
                    return

        scraper = threading.Thread(target=scrape, daemon=True)
        if scraped:
            scraper.start()
        rest = process.communicate(timeout=seconds + 120)[0]
        done.set()
        if scraped:
            scraper.join(10)
        cpu = children_cpu_seconds() - before
        # Status 1 is a run that lost or got wrong a datagram: the report says which.
        if process.returncode not in (0, 1) or not found or not os.path.exists(report_path):
            raise RuntimeError(f'the paced run failed ({process.returncode}):\n{line}{rest}')
        report = json.load(open(report_path))
    return cpu, len(scrapes), report


def scrape_cost(path, targets, seconds, rounds):
    """The rounds' processor seconds with and without a scrape every second, and the scrapes."""
    costs, scrapes, lost, sent = [], [], 0, 0
    for r in range(rounds):
        plain, _, report = paced_run(path, targets, seconds, False)
        scraped, count, scraped_report = paced_run(path, targets, seconds, True)
        for rep in (report, scraped_report):
            for o in rep.get('targets', [rep]):
                if o['wrong']:
                    raise RuntimeError(f'a paced run got wrong a datagram: {o}')
                lost += o['lost']
                sent += o['sent']
        costs.append(scraped - plain)
        scrapes.append(count)
        say(f'scrape round {r + 1}: {plain:.3f} s of processor unscraped, {scraped:.3f} s with '
            f'{count} scrapes, {seconds} s each')
    # A service held up for some tens of milliseconds on a busy machine drops what overflows its
    # receive buffer at 10,000 datagrams a second; a few such losses leave the processor time
    # as it was. More than SCRAPE_LOSS of them is a fault.
    if lost > SCRAPE_LOSS * sent:
        raise RuntimeError(f'the paced runs lost {lost:,} of {sent:,} datagrams')
    return costs, scrapes, lost, sent


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(TOP, 'build', 'native'))
    parser.add_argument('--rounds', type=int, default=9)
    parser.add_argument('--seconds', type=float, default=1.0)
    parser.add_argument('--datagrams', type=int, default=10_000_000)
    parser.add_argument('--no-memory', action='store_true')
    parser.add_argument('--targets', type=int, default=1000,
                        help='targets of the many-target run (default 1000; 0 leaves it out)')
    parser.add_argument('--target-seconds', type=float, default=10.0,
                        help='seconds of each many-target run (default 10)')
    parser.add_argument('--scrape-targets', type=int, default=1000)
    parser.add_argument('--scrape-seconds', type=float, default=5.0)
    parser.add_argument('--no-scrape', action='store_true')
    args = parser.parse_args()
    if not 1 <= args.rounds <= 20 or not 0.1 <= args.seconds <= 30 or \
            not 1 <= args.datagrams <= 100_000_000 or not 0 <= args.targets <= 60000 or \
            not 3 <= args.target_seconds <= 60:
        parser.error('--rounds 1 to 20, --seconds 0.1 to 30, --datagrams 1 to 100,000,000, '
                     '--targets 0 to 60,000, --target-seconds 3 to 60')
    if not 1 <= args.scrape_targets <= 10_000 or not 2 <= args.scrape_seconds <= 60:
        parser.error('--scrape-targets 1 to 10,000, --scrape-seconds 2 to 60')
    build = os.path.abspath(args.build)
    morvane = os.path.join(build, 'app', 'morvane')
    generator = os.path.join(build, 'bench', 'load_generator')
    probe_path = os.path.join(build, 'probe', 'morvane-probe')
    for path in (morvane, generator, probe_path):
        if not os.path.exists(path):
            say(f'{path} is not built')
            return 1
    taken = port_in_use(PORT)
    if taken:
        say(taken)
        return 1

    service = Program(morvane)
    failed = False
    try:
        if not wait_until_serving(20):
            raise RuntimeError('morvane does not answer on port 8001')
        shares, block_shares, probe_rates, generator_rates, block_rates = [], [], [], [], []
        for r in range(args.rounds):
            lg = load_generator(generator, args.seconds)
            lg_rate = float(lg['round_trips_per_second'])
            count = max(1000, int(lg['answered']))
            report = probe(probe_path, ['-c', str(count)], args.seconds * 20 + 60)
            blocking = load_generator(generator, args.seconds, 'block')
            block_rate = float(blocking['round_trips_per_second'])
            if report['lost'] or report['wrong'] or int(lg['wrong']) or int(blocking['wrong']):
                failed = True
            rate = report['answered'] / report['duration_s']
            generator_rates.append(lg_rate)
            block_rates.append(block_rate)
            probe_rates.append(rate)
            shares.append(rate / lg_rate)
            block_shares.append(rate / block_rate)
            say(f'round {r + 1}: load_generator {lg_rate:,.0f} rt/s ({lg["wait"]}), '
                f'morvane-probe {rate:,.0f} rt/s ({report["answered"]:,} answered, '
                f'p50 {report["rtt_ms"]["p50"]:.3f} ms), load_generator --wait block '
                f'{block_rate:,.0f} rt/s; shares {rate / lg_rate:.2f} and '
                f'{rate / block_rate:.2f}')
        share = statistics.median(shares)
        say(f'load: morvane-probe at {share:.2f} of load_generator (target: {TARGET} or more) '
            f'{"met" if share >= TARGET else "MISSED"}')
        print(f'result kind=load probe_rt_s={statistics.median(probe_rates):.0f} '
              f'load_generator_rt_s={statistics.median(generator_rates):.0f} share={share:.3f} '
              f'load_generator_wait={lg["wait"]} '
              f'block_rt_s={statistics.median(block_rates):.0f} '
              f'block_share={statistics.median(block_shares):.3f} '
              f'target={TARGET} met={"yes" if share >= TARGET else "no"}', flush=True)

        if not args.no_memory:
            say(f'memory: {args.datagrams:,} datagrams in load mode, CSV streamed, plot written')
            started = time.monotonic()
            first, largest, last, report = memory_run(probe_path, args.datagrams)
            if report['lost'] or report['wrong'] or report['sent'] != args.datagrams:
                failed = True
            met = largest <= MEMORY_BOUND_KIB
            say(f'memory: {first:,} KiB at the start, {largest:,} KiB at most, {last:,} KiB at '
                f'the end (target: {MEMORY_BOUND_KIB:,} KiB or less throughout) '
                f'{"met" if met else "MISSED"}')
            print(f'result kind=memory datagrams={report["sent"]} answered={report["answered"]} '
                  f'lost={report["lost"]} wrong={report["wrong"]} rss_first_kib={first} '
                  f'rss_max_kib={largest} rss_last_kib={last} '
                  f'seconds={time.monotonic() - started:.0f} '
                  f'approximate={"yes" if report["percentiles_approximate"] else "no"} '
                  f'bound_kib={MEMORY_BOUND_KIB} met={"yes" if met else "no"}', flush=True)

        if args.targets:
            say(f'targets: 1 and {args.targets:,} at {1 / TARGET_INTERVAL:g} datagrams a second '
                f'each, {args.target_seconds:g} s')
            one = targets_run(probe_path, target_addresses(1), args.target_seconds)
            many = targets_run(probe_path, target_addresses(args.targets), args.target_seconds)
            two = targets_run(probe_path, target_addresses(2), 3) if many else None
            common = (f'result kind=targets targets={args.targets} '
                      f'interval={TARGET_INTERVAL} seconds={args.target_seconds:g} '
                      f'one_cpu_us={one["cpu_us"]:.3f} one_rss_kib={one["rss_kib"]} '
                      f'one_sent={one["sent"]} bound={TARGETS_CPU_BOUND}')
            if one['bad'] or (many and many['bad']):
                failed = True
            if many is None:
                say('targets: not run: the probe takes one target')
                print(common + ' run=no', flush=True)
            else:
                ratio = many['cpu_us'] / one['cpu_us'] if one['cpu_us'] else float('inf')
                per_target = (many['rss_kib'] - two['rss_kib']) / max(1, args.targets - 2)
                met = ratio <= TARGETS_CPU_BOUND
                say(f'targets: {many["cpu_us"]:.2f} us per datagram with {args.targets:,}, '
                    f'{one["cpu_us"]:.2f} us with 1: {ratio:.2f} (target: {TARGETS_CPU_BOUND} '
                    f'or less) {"met" if met else "MISSED"}; peak {many["rss_kib"]:,} KiB, '
                    f'{per_target:.1f} KiB per target')
                print(common + f' run=yes many_cpu_us={many["cpu_us"]:.3f} '
                      f'many_rss_kib={many["rss_kib"]} many_sent={many["sent"]} '
                      f'many_bad={many["bad"]} ratio={ratio:.3f} '
                      f'rss_per_target_kib={per_target:.2f} met={"yes" if met else "no"}',
                      flush=True)
        if not args.no_scrape:
            targets = target_addresses(args.scrape_targets)
            say(f'scrape: {len(targets)} target(s), 10 datagrams a second each, '
                f'{args.scrape_seconds} s runs, unscraped and scraped every second')
            costs, scrapes, lost, sent = scrape_cost(probe_path, targets, args.scrape_seconds,
                                                     min(args.rounds, 5))
            share = statistics.median(costs) / args.scrape_seconds
            per_scrape_ms = 1000 * statistics.median(costs) / max(1, statistics.median(scrapes))
            met = share < SCRAPE_TARGET
            say(f'scrape: {share * 100:.2f} % of one processor for a scrape every second of '
                f'{len(targets)} target(s), {per_scrape_ms:.2f} ms a scrape (target: under '
                f'{SCRAPE_TARGET * 100:.0f} % for 1,000 targets) {"met" if met else "MISSED"}; '
                f'lost {lost:,} of {sent:,} datagrams')
            print(f'result kind=scrape targets={len(targets)} seconds={args.scrape_seconds} '
                  f'share={share:.5f} per_scrape_ms={per_scrape_ms:.3f} lost={lost} sent={sent} '
                  f'target={SCRAPE_TARGET} met={"yes" if met else "no"}', flush=True)
    except (RuntimeError, subprocess.TimeoutExpired, OSError, ValueError, KeyError) as error:
        say(str(error))
        failed = True
    finally:
        service.stop()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
