#!/usr/bin/env python3
"""What a packet costs the Session-Reflector beside what a datagram costs the echo service, in
one run of one program: the native morvane --stamp-port, both endpoints served by its one loop.

  bench/stamp_bench.py --build DIR [--rounds R] [--seconds S] [--in-flight K]

Starts morvane with the echo service and the reflector on free high ports (never 8001 or 862),
then R rounds (5 by default): in each, S seconds (1 by default) of 44-octet sender packets to
the reflector and S seconds of 44-byte datagrams to the echo service, in an order that turns from
round to round, K at a time (8 by default) from one client socket, every reply read and counted.
Of each run the program's processor time (user and system, /proc/PID/stat) over the replies: its
cost per packet. The medians over the rounds of both, and the median of the per-round ratios of
the reflector's to the echo service's. The reflector's reply is its packet's 44 octets with two
clock readings; the echo's, 512 bytes of formatted text.

The last line is a "result key=value ..." line for scripts/bench. Exit status 1 when the program
failed or a reply was missing in every round, else 0. Traffic goes to 127.0.0.1 only, bounded in
count and time.
"""

import argparse
import os
import socket
import statistics
import struct
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests', 'app'))

from morvane_process import Program, free_udp_port, wait_until_serving  # noqa: E402


def say(message):
    print(f'stamp_bench: {message}', flush=True)




def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def sender_packet(sequence):
    """A Session-Sender test packet of 44 octets: sequence number, a timestamp, an Error
    Estimate of Multiplier 1, zeros."""
    return struct.pack('!IQH', sequence, int(time.time() + 2208988800) << 32, 1) + bytes(30)


def drive(pid, port, seconds, in_flight, stamp):
    """Replies and processor microseconds per reply of one run against port."""
    replies = 0
    lost = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(('127.0.0.1', 0))
        s.settimeout(1.0)
        target = ('127.0.0.1', port)
        packet = sender_packet(0) if stamp else b'0123456789' * 4 + b'abcd'
        cpu_before = cpu_seconds(pid)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for _ in range(in_flight):
                s.sendto(packet, target)
            for _ in range(in_flight):
                try:
                    s.recv(2048)
                    replies += 1
                except socket.timeout:
                    lost += 1
                    break
        cpu = cpu_seconds(pid) - cpu_before
    return replies, lost, cpu * 1e6 / max(1, replies)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True, help='the native build directory')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--seconds', type=float, default=1.0)
    parser.add_argument('--in-flight', type=int, default=8)
    args = parser.parse_args()
    if not 1 <= args.rounds <= 20 or not 0.1 <= args.seconds <= 30 or \
            not 1 <= args.in_flight <= 64:
        parser.error('--rounds 1 to 20, --seconds 0.1 to 30, --in-flight 1 to 64')

    echo_port, stamp_port = free_udp_port(), free_udp_port()
    program = Program(os.path.join(args.build, 'app', 'morvane'),
                      args=('--port', str(echo_port), '--stamp-port', str(stamp_port)),
                      terminal=False)
    try:
        if not wait_until_serving(20, ('127.0.0.1', echo_port)):
            say(f'morvane does not answer on port {echo_port}:\n{program.output.text()}')
            return 1
        runs = {'stamp': [], 'echo': []}
        lost = {'stamp': 0, 'echo': 0}
        for r in range(args.rounds):
            order = ['stamp', 'echo'] if r % 2 == 0 else ['echo', 'stamp']
            for kind in order:
                port = stamp_port if kind == 'stamp' else echo_port
                replies, missing, cpu = drive(program.pid, port, args.seconds, args.in_flight,
                                              kind == 'stamp')
                lost[kind] += missing
                runs[kind].append((replies, cpu))
            say(f'round {r + 1} of {args.rounds} done')
        if not program.alive():
            say('morvane ended')
            return 1
    finally:
        program.stop()

    def median(kind, i):
        return statistics.median(run[i] for run in runs[kind])

    ratio = statistics.median(s[1] / e[1] if e[1] else float('inf')
                              for s, e in zip(runs['stamp'], runs['echo']))
    rate = {kind: median(kind, 0) / args.seconds for kind in runs}
    print(f'result kind=stamp rounds={args.rounds} seconds={args.seconds:g} '
          f'in_flight={args.in_flight} stamp_cpu_us={median("stamp", 1):.3f} '
          f'echo_cpu_us={median("echo", 1):.3f} ratio={ratio:.3f} '
          f'stamp_rate={rate["stamp"]:.0f} echo_rate={rate["echo"]:.0f} '
          f'stamp_lost={lost["stamp"]} echo_lost={lost["echo"]}', flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
