#!/usr/bin/env python3
"""End-to-end test of morvane-probe --stamp against the service's own Session-Reflector
(morvane --stamp-port on a free high port, never 862), natively or under Wine on either side.

  probe_reflector_e2e.py PROBE SERVICE [--wine PREFIX] [--probe-wine] [--service-wine]

stateless: a paced run and a load-mode run: 0 lost, 0 wrong, 0 foreign, the reflector found
           stateless, forward_lost and backward_lost null, the TTL at the reflector that of the
           probe's packets as they left (the system's default: the probe sets none), every
           residence figure present and T3 >= T2 in each datagram's.
stateful:  morvane --stamp-stateful. Straight to it, nothing lost: its numbers count from 0 as
           ours do, so that it answers as a stateless one does and the probe can tell no more
           (0 lost, the same figures). Through a relay of the test's own that drops chosen packets
           on the way to the reflector and chosen replies on the way back, and sends with a TTL
           of its own: the reflector found stateful, forward_lost and backward_lost exactly as
           dropped, the TTL the relay's.
Through every run the echo service on UDP port 8001 keeps answering beside the reflector, each
reply checked.

Under Wine the programs run in PREFIX, whose Wine server is ended at the end. Every process
started here is ended by its PID. Traffic goes to 127.0.0.1 only, bounded in count and time.
"""

import argparse
import os
import select
import socket
import struct
import sys
import tempfile
import threading
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'app'))

from morvane_process import (PORT, SERVER, check, end_wine_server, finish, free_udp_port, note,  # noqa: E402
                             pattern, port_in_use, prepare_wine_prefix, reply_for_datagram,
                             start, wait_until_serving)
from probe_e2e import Probe  # noqa: E402
from probe_stamp_e2e import check_counts, check_figures, run_probe  # noqa: E402

STAMP_PORT = 862
# The TTL that the relay's packets leave with: not the system's default, so that the figure
# shows the TTL really read from each packet.
RELAY_TTL = 37
# Dropped by the relay, by sequence number: on the way to the reflector (the first, two in a row,
# the last) and on the way back.
FORWARD = (0, 9, 10, 59)
BACKWARD = (5, 33)




def default_ttl():
    """The TTL that this system gives a datagram whose socket sets none."""
    with open('/proc/sys/net/ipv4/ip_default_ttl') as f:
        return int(f.read())


class EchoWatch:
    """Datagrams to the echo service on port 8001 from a thread, one at a time for as long as it
    runs, each reply checked against the one the service owes it."""

    def __init__(self, timeout):
        self.sent = self.answered = self.wrong = 0
        self._timeout = timeout
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(('127.0.0.1', 0))
            s.settimeout(self._timeout)
            while not self._stop.is_set():
                datagram = b'watch %d ' % self.sent + pattern(self.sent % 600)
                s.sendto(datagram, SERVER)
                self.sent += 1
                try:
                    reply = s.recv(70000)
                except socket.timeout:
                    continue
                self.answered += 1
                if reply != reply_for_datagram(datagram):
                    self.wrong += 1
                self._stop.wait(0.005)

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        return self


class Relay:
    """Between the probe and the reflector on a thread of its own: the probe sends to its port;
    it passes each packet on from a socket of its own with TTL RELAY_TTL, and each reply back,
    dropping the packets whose sequence number is in forward and the replies whose copied sender
    sequence number is in backward."""

    def __init__(self, reflector, forward, backward):
        self.reflector = reflector
        self.forward, self.backward = set(forward), set(backward)
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(('127.0.0.1', 0))
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, RELAY_TTL)
        self.back.bind(('127.0.0.1', 0))
        self.port = self.front.getsockname()[1]
        self.peer = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.front, self.back], [], [], 0.05)
            if self.front in ready:
                data, self.peer = self.front.recvfrom(70000)
                if len(data) < 4 or struct.unpack('!I', data[:4])[0] not in self.forward:
                    self.back.sendto(data, self.reflector)
            if self.back in ready:
                data = self.back.recv(70000)
                if self.peer and (len(data) < 28 or
                                  struct.unpack('!I', data[24:28])[0] not in self.backward):
                    self.front.sendto(data, self.peer)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        self.front.close()
        self.back.close()


def watched_run(probe, name, args, directory, slow):
    """The probe's run with the echo service watched beside it; the echo's every reply right."""
    watch = EchoWatch(3.0 if slow else 1.0)
    try:
        result = run_probe(probe, name, args, directory)
    finally:
        watch.stop()
    check(watch.answered > 0 and watch.wrong == 0 and watch.sent - watch.answered <= 1,
          f'{name}: the echo on port {PORT} beside it: {watch.sent} sent, {watch.answered} '
          f'answered, {watch.wrong} wrong')
    note(f'{name}: echo on port {PORT} beside it: {watch.answered} of {watch.sent} answered')
    return result


def check_clean(name, run, reflector_ttl, count):
    """A run of count datagrams with nothing lost: every count and figure."""
    status, out, report, rows = run
    check_counts(name, status, out, report,
                 dict(sent=count, answered=count, lost=0, wrong=0, foreign=0, late=0,
                      duplicated=0), 0)
    stamp = report.get('stamp') or {}
    check(stamp.get('reflector') == 'stateless' and stamp.get('forward_lost') is None and
          stamp.get('backward_lost') is None, f'{name}: stamp {stamp}')
    check_figures(name, report, rows, types.SimpleNamespace(ttls={reflector_ttl}), one_way=False)
    check(all(float(r[5]) >= 0 for r in rows), f'{name}: a residence below 0 (T3 before T2)')
    residence = stamp.get('residence_ms') or {}
    note(f'{name}: residence p50 {residence.get("p50")} ms, p99 {residence.get("p99")} ms, '
         f'ttl {stamp.get("ttl")}')


def serve(args, options):
    """The service with the reflector on a free high port beside the echo on 8001, serving:
    (display or None, program, reflector port)."""
    prefix = args.wine if args.service_wine else None
    stamp_port = free_udp_port()
    display, program = start(args.service, prefix, args=('--stamp-port', str(stamp_port),
                                                           *options))
    if not check(wait_until_serving(120 if prefix else 20),
                 f'{args.service} does not answer on {SERVER}:\n{program.output.text()}'):
        program.stop()
        if display:
            display.stop()
        return None
    return display, program, stamp_port


def stop(served):
    display, program, _ = served
    program.stop(end_wine=False)
    if display:
        display.stop()


def test(args, directory):
    taken = port_in_use(PORT)
    if taken:
        check(False, f'{taken}; this test needs it free')
        return
    probe = Probe(args.probe, args.wine if args.probe_wine else None)
    slow = bool(args.wine)
    ttl = default_ttl()
    paced = ['-c', '200', '-i', '0.005']

    served = serve(args, ())
    if not served:
        return
    try:
        target = f'127.0.0.1:{served[2]}'
        name = 'stateless reflector, paced'
        check_clean(name, watched_run(probe, name, paced + [target], directory, slow), ttl, 200)
        name = 'stateless reflector, load mode'
        check_clean(name, watched_run(probe, name, ['-q', '-c', '3000', '-i', '0', '-w', '16',
                                                    target], directory, slow), ttl, 3000)
    finally:
        stop(served)

    served = serve(args, ('--stamp-stateful',))
    if not served:
        return
    try:
        target = f'127.0.0.1:{served[2]}'
        name = 'stateful reflector, nothing lost'
        check_clean(name, watched_run(probe, name, paced + [target], directory, slow), ttl, 200)

        name = 'stateful reflector, through a dropping relay'
        relay = Relay(('127.0.0.1', served[2]), FORWARD, BACKWARD)
        try:
            status, out, report, rows = watched_run(
                probe, name, ['-c', '60', '-i', '0.01', '-t', '0.5', f'127.0.0.1:{relay.port}'],
                directory, slow)
        finally:
            relay.stop()
        lost = len(FORWARD) + len(BACKWARD)
        check_counts(name, status, out, report,
                     dict(sent=60, answered=60 - lost, lost=lost, wrong=0, foreign=0), 1)
        stamp = report.get('stamp') or {}
        check(stamp.get('reflector') == 'stateful' and
              stamp.get('forward_lost') == len(FORWARD) and
              stamp.get('backward_lost') == len(BACKWARD),
              f'{name}: {stamp}, not {len(FORWARD)} forward and {len(BACKWARD)} backward')
        check_figures(name, report, rows, types.SimpleNamespace(ttls={RELAY_TTL}),
                      one_way=False)
    finally:
        stop(served)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('probe')
    parser.add_argument('service')
    parser.add_argument('--wine', help='Wine prefix for the Windows programs')
    parser.add_argument('--probe-wine', action='store_true', help='the probe is a Windows program')
    parser.add_argument('--service-wine', action='store_true',
                        help='the service is a Windows program')
    args = parser.parse_args()
    if (args.probe_wine or args.service_wine) and not args.wine:
        parser.error('--probe-wine and --service-wine need --wine')
    if args.wine:
        prepare_wine_prefix(args.wine)
    try:
        with tempfile.TemporaryDirectory() as directory:
            test(args, directory)
    finally:
        if args.wine:
            end_wine_server(args.wine)
    finish()


if __name__ == '__main__':
    main()
