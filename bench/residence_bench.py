#!/usr/bin/env python3
"""How long a packet stays in the service's Session-Reflector, as the probe measures it: the
reflector's residence (T3 - T2, its two clock readings around each packet) of morvane-probe
--stamp against morvane --stamp-port, natively or both programs under Wine.

  bench/residence_bench.py --probe PATH --service PATH [--wine PREFIX] [--rounds R]
                           [--count N] [--interval S]

Starts the service with its echo and its reflector on free high ports (never 8001 or 862), then
R runs (5 by default) of the probe, each N packets (2,000 by default) S seconds apart (0.001 by
default), and reads each run's JSON: the median over the runs of the residence's p50, and of its
p99 and min. A paced run, so that each packet finds the reflector waiting, as a monitoring
system's do.

The last line is a "result key=value ..." line for scripts/bench. Exit status 1 when a program
failed or a packet was lost or answered wrongly, else 0. Under Wine the programs run in PREFIX on
a private display; its Wine server is ended at the end. Traffic goes to 127.0.0.1 only, bounded
in count and time.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests', 'app'))

from morvane_process import (WINE_RUN, end_wine_server, free_udp_port, start,  # noqa: E402
                             wait_until_serving, wine_environment)


def say(message):
    print(f'residence_bench: {message}', flush=True)




def probe_run(path, wine_prefix, port, count, interval):
    """The JSON object of one run of the probe, or None when it failed (said)."""
    env = dict(os.environ)
    command = [path]
    if wine_prefix:
        env.update(wine_environment(wine_prefix))
        env.pop('DISPLAY', None)
        command = [WINE_RUN, path]
    with tempfile.TemporaryDirectory() as directory:
        report = os.path.join(directory, 'run.json')
        done = subprocess.run(command + ['--stamp', '-q', '-c', str(count), '-i', str(interval),
                                         '--json', report, f'127.0.0.1:{port}'],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                              timeout=count * interval + 120)
        if done.returncode != 0 or not os.path.exists(report):
            say(f'the probe failed ({done.returncode}):\n{done.stdout}{done.stderr}')
            return None
        with open(report) as f:
            return json.load(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--probe', required=True)
    parser.add_argument('--service', required=True)
    parser.add_argument('--wine', metavar='PREFIX', help='both programs under Wine in PREFIX')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--count', type=int, default=2000)
    parser.add_argument('--interval', type=float, default=0.001)
    args = parser.parse_args()
    if not 1 <= args.rounds <= 20 or not 10 <= args.count <= 100_000 or \
            not 0.0001 <= args.interval <= 0.1:
        parser.error('--rounds 1 to 20, --count 10 to 100,000, --interval 0.0001 to 0.1')

    echo_port, stamp_port = free_udp_port(), free_udp_port()
    display, program = start(args.service, args.wine,
                             args=('--port', str(echo_port), '--stamp-port', str(stamp_port)))
    runs = []
    try:
        if not wait_until_serving(120 if args.wine else 20, ('127.0.0.1', echo_port)):
            say(f'the service does not answer on port {echo_port}:\n{program.output.text()}')
            return 1
        for r in range(args.rounds):
            report = probe_run(args.probe, args.wine, stamp_port, args.count, args.interval)
            if report is None:
                return 1
            runs.append(report)
            say(f'round {r + 1} of {args.rounds}: residence p50 '
                f'{report["stamp"]["residence_ms"]["p50"] * 1000:.1f} us')
        if not program.alive():
            say('the service ended')
            return 1
    finally:
        program.stop(end_wine=False)
        if args.wine:
            end_wine_server(args.wine)
        if display:
            display.stop()

    def median_us(key):
        return statistics.median(run['stamp']['residence_ms'][key] for run in runs) * 1000

    lost = sum(run['lost'] for run in runs)
    wrong = sum(run['wrong'] for run in runs)
    print(f'result kind=residence build={"wine" if args.wine else "native"} '
          f'rounds={args.rounds} count={args.count} interval={args.interval:g} '
          f'p50_us={median_us("p50"):.3f} p99_us={median_us("p99"):.3f} '
          f'min_us={median_us("min"):.3f} reflector={runs[0]["stamp"]["reflector"]} '
          f'lost={lost} wrong={wrong}', flush=True)
    return 1 if lost or wrong else 0


if __name__ == '__main__':
    sys.exit(main())
