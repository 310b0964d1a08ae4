#!/usr/bin/env python3
"""End-to-end tests of the service's metrics endpoint: starts morvane (natively) or morvane.exe
(under Wine on a private Xvfb display) with --metrics 127.0.0.1:0, talks UDP to it on port 8001
and reads its counters over HTTP.

  morvane_metrics_e2e.py counters   PROGRAM [--wine PREFIX] [--preload LIBRARY] [--ipv6]
  morvane_metrics_e2e.py scrapers   PROGRAM [--wine PREFIX]
  morvane_metrics_e2e.py port-taken PROGRAM [--wine PREFIX]
  morvane_metrics_e2e.py prometheus PROGRAM --prometheus BINARY [--wine PREFIX]

counters:   without --metrics the program listens on no TCP port; with it, after datagrams of
            many sizes, empty ones and a burst past --reply-limit, both formats give counters
            equal to what the client sent and got back, and so do the Session-Reflector's (run
            beside the echo service on a free port) after test packets long and short. With
            LIBRARY (preloaded, refusing the receive after each reply; no reflector then) every
            refused receive is counted. With --ipv6 the program is started with --ipv6 and
            --metrics [::1]:0, and every datagram, test packet and scrape goes over [::1]: the
            reply limit holds one IPv6 source as it holds an IPv4 one.
scrapers:   while scrapers that connect and send nothing, and scrapers that flood the endpoint
            with requests and with a header that never ends, keep at it, every echo reply
            arrives, each within a generous bound; the endpoint answers a scrape afterwards.
port-taken: with the metrics port held by the test, the program says it cannot listen there,
            and the echo service still answers.
prometheus: a Prometheus server of the test's own scrapes the service; the values that its
            query API gives equal the service's counters and what the client counted.

Every process the test starts is ended by its PID; under Wine also the Wine server of the test's
own prefix. Traffic goes to 127.0.0.1 (and ::1 with --ipv6) only.
"""

import argparse
import os
import re
import socket
import statistics
import sys
import threading
import time
import urllib.request

from morvane_process import (PORT, SERVER, SERVER6, check, client, family_of, finish, free_udp_port,
                             note, port_in_use, receive_reply, reply_for_datagram, start,
                             wait_until_serving)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'support'))
from prometheus_server import PrometheusServer  # noqa: E402

METRICS_LINE = re.compile(r'morvane: metrics at http://(127\.0\.0\.1|\[::1\]):(\d+)/metrics\n')
OPENMETRICS = 'application/openmetrics-text; version=1.0.0'
SAMPLE = re.compile(r'^([a-z_]+)(\{[^}]*\})? (\d+)$')
# The counters the service exposes, as (name, labels) keys of a parsed scrape.
DROPPED = ('reply_limit', 'empty', 'send_failed')


def ensure_port_free():
    taken = port_in_use(PORT)
    if taken:
        print(f'FAIL: {taken}; these tests need it free. Stop that program and run them again.',
              flush=True)
        sys.exit(1)


class Service:
    """The program with --metrics 127.0.0.1:0 and the extra args, serving; its metrics port read
    from the line it prints."""

    def __init__(self, args, extra=(), metrics='127.0.0.1:0', server=SERVER):
        self.display, self.program = start(args.program, args.wine, getattr(args, 'preload', None),
                                           args=('--metrics', metrics, *extra))
        self.wine = bool(args.wine)
        self.server = server
        self.host = None
        self.port = None

    def wait_serving(self):
        """Waits for the echo service and the metrics line; False (with a failed check) when one
        does not come."""
        seconds = 120 if self.wine else 20
        if not check(wait_until_serving(seconds, self.server),
                     'the echo service does not answer:\n' +
                     self.program.output.text()):
            return False
        found = self.program.output.wait_for(lambda t: METRICS_LINE.search(t), 10)
        if not check(found, 'no "metrics at" line:\n' + self.program.output.text()):
            return False
        self.host, port = METRICS_LINE.search(self.program.output.text()).groups()
        self.port = int(port)
        return True

    def scrape(self, accept=None, timeout=10):
        """(content type, samples) of GET /metrics: samples maps (name, labels) to a count."""
        request = urllib.request.Request(f'http://{self.host}:{self.port}/metrics')
        if accept:
            request.add_header('Accept', accept)
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            kind = reply.headers.get('Content-Type')
            text = reply.read().decode('utf-8')
        samples = {}
        for line in text.splitlines():
            if not line or line.startswith('#'):
                continue
            m = SAMPLE.match(line)
            if check(m is not None, f'a sample line that is no counter: {line!r}'):
                samples[(m.group(1), m.group(2) or '')] = int(m.group(3))
        return kind, samples

    def stop(self):
        output = self.program.output.text()
        self.program.stop()
        if self.display:
            self.display.stop()
        return output


def counters(samples):
    """The service's counters of a scrape by short name; the reflector's when it has them."""
    if ('morvane_stamp_received_total', '') in samples:
        return dict(echo_counters(samples), **stamp_counters(samples))
    return echo_counters(samples)


def stamp_counters(samples):
    got = {'stamp_' + name: samples.get((f'morvane_stamp_{name}_total', ''))
           for name in ('received', 'answered', 'received_bytes', 'sent_bytes')}
    for reason in ('short', 'reply_limit'):
        got['stamp_dropped_' + reason] = samples.get(
            ('morvane_stamp_dropped_total', f'{{reason="{reason}"}}'))
    return got


def echo_counters(samples):
    got = {'answered': samples.get(('morvane_answered_total', '')),
           'received_bytes': samples.get(('morvane_received_bytes_total', '')),
           'sent_bytes': samples.get(('morvane_sent_bytes_total', '')),
           'receive_errors': samples.get(('morvane_receive_errors_total', ''))}
    for reason in DROPPED:
        got['dropped_' + reason] = samples.get(('morvane_dropped_total', f'{{reason="{reason}"}}'))
    return got


def settled(service, want_answered, seconds=10):
    """The counters of the first scrape that shows want_answered replies and repeats the scrape
    before it: the service has published everything it did. The last scrape's when none does."""
    previous = None
    deadline = time.monotonic() + seconds
    while True:
        got = counters(service.scrape()[1])
        if got == previous and got['answered'] == want_answered:
            return got
        if time.monotonic() > deadline:
            return got
        previous = got
        time.sleep(0.1)


def listening_tcp_ports(pid):
    """The TCP ports that the process listens on, read from its descriptors and /proc/net/tcp."""
    inodes = set()
    for fd in os.listdir(f'/proc/{pid}/fd'):
        try:
            target = os.readlink(f'/proc/{pid}/fd/{fd}')
        except OSError:
            continue
        if target.startswith('socket:['):
            inodes.add(target[8:-1])
    ports = set()
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        with open(table) as f:
            for row in f.read().splitlines()[1:]:
                fields = row.split()
                if fields[3] == '0A' and fields[9] in inodes:  # 0A: LISTEN
                    ports.add(int(fields[1].rsplit(':', 1)[1], 16))
    return ports




# The reflector's packets: sizes from the fixed 44 octets up, and short ones that it drops.
STAMP_LENGTHS = (44, 45, 112, 1400)
SHORT_LENGTHS = (0, 1, 43)


def test_packets(s, port, address='127.0.0.1'):
    """Sends test packets to the reflector at address and port, each waiting for its reply (the
    short ones for a while, in vain): what its counters must have gained."""
    reflector = (address, port)
    answered = 0
    sent_bytes = 0
    for n in STAMP_LENGTHS:
        s.sendto(bytes(n), reflector)
        data, sender = receive_reply(s)
        if check(data is not None and len(data) == n and sender[:2] == reflector,
                 f'no reply of {n} octets from the reflector'):
            answered += 1
            sent_bytes += n
    for n in SHORT_LENGTHS:
        s.sendto(bytes(n), reflector)
    check(receive_reply(s)[0] is None, 'the reflector answered a short packet')
    return {'stamp_received': len(STAMP_LENGTHS) + len(SHORT_LENGTHS),
            'stamp_answered': answered, 'stamp_dropped_short': len(SHORT_LENGTHS),
            'stamp_dropped_reply_limit': 0,
            'stamp_received_bytes': sum(STAMP_LENGTHS) + sum(SHORT_LENGTHS),
            'stamp_sent_bytes': sent_bytes}


# The datagrams of the counters test: lengths around the 512-byte buffer, and three empty ones.
LENGTHS = (1, 17, 493, 494, 511, 512, 513, 600, 1400)


def exchange(s, datagram, server=SERVER):
    """Sends datagram and waits for its reply; True when the reply came and is right."""
    s.sendto(datagram, server)
    data, _ = receive_reply(s)
    return data is not None and data == reply_for_datagram(datagram)


def test_counters(args):
    ensure_port_free()
    # Without the option, no TCP port: the service as before.
    # (Under Wine the Wine server holds a program's listening sockets: natively only.)
    if not args.wine:
        display, program = start(args.program, None, args.preload, args=('--stats', '60'))
        try:
            if check(wait_until_serving(20), 'no answer without --metrics'):
                ports = listening_tcp_ports(program.pid)
                check(not ports, f'without --metrics the program listens on TCP {sorted(ports)}')
        finally:
            program.stop()

    limit = 20
    # The reflector beside the echo service, on a free port; not with LIBRARY, whose refusals
    # would fall on either endpoint.
    stamp_port = None if args.preload else free_udp_port()
    extra = ('--reply-limit', str(limit))
    if stamp_port:
        extra += ('--stamp-port', str(stamp_port))
    # With --ipv6 everything of the test over [::1], the metrics endpoint too.
    server = SERVER6 if args.ipv6 else SERVER
    if args.ipv6:
        extra += ('--ipv6',)
    service = Service(args, extra, '[::1]:0' if args.ipv6 else '127.0.0.1:0', server)
    try:
        if not service.wait_serving():
            return
        if not args.wine:
            ports = listening_tcp_ports(service.program.pid)
            check(ports == {service.port}, f'listens on {sorted(ports)}, not {service.port} alone')
        # The readiness probes count too: start from the counts as they are.
        start_counts = settled(service, counters(service.scrape()[1])['answered'])
        note(f'before: {start_counts}')
        # Wait out the reply limit's refill of what the probes took.
        time.sleep(1.5)
        answered = 0
        taken_bytes = 0
        with client(3 if args.wine else 1, family_of(server)) as s:
            for n in LENGTHS:
                datagram = bytes(0x41 + i % 26 for i in range(n))
                answered += check(exchange(s, datagram, server), f'no right reply to {n} bytes')
                taken_bytes += min(n, 512)
            for _ in range(3):
                s.sendto(b'', server)
            # A burst past the limit from one source, its allowance refilled first: what is not
            # answered is dropped by the limit.
            time.sleep(1.5)
            burst = 3 * limit
            for i in range(burst):
                s.sendto(b'burst %d' % i, server)
                taken_bytes += len(b'burst %d' % i)
            s.settimeout(1.0)
            burst_replies = 0
            while receive_reply(s)[0] is not None:
                burst_replies += 1
            stamp_want = test_packets(s, stamp_port, server[0]) if stamp_port else {}
        answered += burst_replies
        note(f'burst of {burst}: {burst_replies} answered')
        check(limit <= burst_replies < burst, f'the reply limit let {burst_replies} through')

        got = settled(service, start_counts['answered'] + answered)
        want = dict(start_counts)
        want['answered'] += answered
        want['dropped_reply_limit'] += burst - burst_replies
        want['dropped_empty'] += 3
        want['received_bytes'] += taken_bytes
        want['sent_bytes'] += 512 * answered
        if args.preload:
            # Each reply's next receive is refused once.
            want['receive_errors'] += answered
        for key, count in stamp_want.items():
            want[key] += count
        note(f'after:  {got}')
        check(got == want, f'the counters are {got}, not {want}')
        if not args.preload:
            check(got['receive_errors'] == 0, 'receive errors counted without any')

        kind, text_samples = service.scrape()
        check(kind == 'text/plain; version=0.0.4; charset=utf-8',
              f'Prometheus text format served as {kind}')
        kind, om_samples = service.scrape(OPENMETRICS)
        check(kind == 'application/openmetrics-text; version=1.0.0; charset=utf-8',
              f'OpenMetrics served as {kind}')
        check(counters(text_samples) == got and counters(om_samples) == got,
              'the two formats do not give the same counters')
    finally:
        service.stop()


# ---- Scrapers that misbehave ---------------------------------------------------------------------

class Abuse:
    """Scrapers that hold connections open and send nothing (fewer than the endpoint's bound, so
    that they keep their places until its time-out), and scrapers that flood the endpoint with
    whole requests and with a header that never ends, on threads, until stop()."""

    def __init__(self, port, idle):
        self.port = port
        self.done = threading.Event()
        self.idle = []
        for _ in range(idle):
            s = socket.create_connection(('127.0.0.1', port), timeout=5)
            self.idle.append(s)
        self.requests = 0
        self.junk_bytes = 0
        self.threads = [threading.Thread(target=self._requests, daemon=True),
                        threading.Thread(target=self._junk, daemon=True)]
        for t in self.threads:
            t.start()

    def _requests(self):
        """GET /metrics back to back on one connection after another."""
        request = b'GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n'
        while not self.done.is_set():
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=2) as s:
                    for _ in range(50):
                        s.sendall(request)
                        if not s.recv(65536):
                            break
                        self.requests += 1
            except OSError:
                time.sleep(0.01)

    def _junk(self):
        """A header that never ends, as fast as the endpoint takes it, until it closes."""
        while not self.done.is_set():
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=2) as s:
                    s.sendall(b'GET /metrics HTTP/1.1\r\n')
                    while not self.done.is_set():
                        self.junk_bytes += s.send(b'X-Flood: ' + b'y' * 4000 + b'\r\n')
            except OSError:
                time.sleep(0.01)

    def stop(self):
        self.done.set()
        for t in self.threads:
            t.join(10)
        for s in self.idle:
            s.close()


def round_trips(count, pace, timeout):
    """Sends count datagrams, one every pace seconds, each waiting for its reply: the round
    trips in seconds, None for a reply that did not come within timeout."""
    trips = []
    with client(timeout) as s:
        for i in range(count):
            datagram = b'during the scrapes %d' % i
            sent = time.monotonic()
            s.sendto(datagram, SERVER)
            data, _ = receive_reply(s)
            trips.append(time.monotonic() - sent if data == reply_for_datagram(datagram) else None)
            time.sleep(pace)
    return trips


def test_scrapers(args):
    ensure_port_free()
    service = Service(args)
    try:
        if not service.wait_serving():
            return
        quiet = [t for t in round_trips(50, 0.005, 2) if t is not None]
        abuse = Abuse(service.port, idle=8)
        try:
            time.sleep(0.5)
            trips = round_trips(300, 0.005, 2)
        finally:
            abuse.stop()
        lost = sum(t is None for t in trips)
        answered = [t for t in trips if t is not None]
        note(f'round trips, quiet: median {statistics.median(quiet) * 1e3:.3f} ms; during the '
             f'scrapers: median {statistics.median(answered) * 1e3:.3f} ms, max '
             f'{max(answered) * 1e3:.3f} ms; {abuse.requests} requests and {abuse.junk_bytes} '
             f'bytes of flood')
        check(lost == 0, f'{lost} of {len(trips)} replies did not come during the scrapers')
        # A bound far above any round trip on loopback, far below the endpoint's time-outs.
        bound = 1.0 if args.wine else 0.25
        check(max(answered) < bound, f'a reply took {max(answered):.3f} s, over {bound} s')
        check(abuse.requests > 0 and abuse.junk_bytes > 0, 'the scrapers did not get through')
        # The idle connections are closed now: the endpoint serves again.
        got = counters(service.scrape()[1])
        check(got['answered'] is not None and got['answered'] >= 350,
              f'after the scrapers: {got}')
    finally:
        service.stop()


def test_port_taken(args):
    ensure_port_free()
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind(('127.0.0.1', 0))
        held.listen(1)
        port = held.getsockname()[1]
        service = Service(args, metrics=f'127.0.0.1:{port}')
        try:
            line = f'morvane: --metrics: cannot listen on 127.0.0.1:{port}: '
            check(service.program.output.wait_for(lambda t: line in t, 120 if args.wine else 20),
                  f'no line "{line}...":\n{service.program.output.text()}')
            check(wait_until_serving(60 if args.wine else 10),
                  'the echo service does not answer when the metrics port is taken')
            check(service.program.alive(), 'the program ended')
            note([t for t in service.program.output.text().splitlines() if 'metrics' in t][0])
        finally:
            service.stop()


def test_prometheus(args):
    ensure_port_free()
    service = Service(args)
    try:
        if not service.wait_serving():
            return
        with client(3 if args.wine else 1) as s:
            for i in range(25):
                check(exchange(s, b'for prometheus %d' % i), f'no reply to datagram {i}')
            s.sendto(b'', SERVER)
        # Nothing more is sent: the counters settle, and a scrape after this moment sees them.
        got = settled(service, counters(service.scrape()[1])['answered'])
        moment = time.time()
        note(f'the service counted {got}')
        with PrometheusServer(args.prometheus,
                              {'morvane': [f'127.0.0.1:{service.port}']}) as server:
            if not check(server.wait_for_scrape_after(moment, 'morvane', 60),
                         'Prometheus did not scrape the service:\n' + server.log()):
                return
            queried = {
                'answered': server.value('morvane_answered_total{job="morvane"}'),
                'received_bytes': server.value('morvane_received_bytes_total{job="morvane"}'),
                'sent_bytes': server.value('morvane_sent_bytes_total{job="morvane"}'),
                'receive_errors': server.value('morvane_receive_errors_total{job="morvane"}'),
            }
            for reason in DROPPED:
                queried['dropped_' + reason] = server.value(
                    f'morvane_dropped_total{{job="morvane",reason="{reason}"}}')
            note(f'Prometheus gives {queried}')
            check(queried == {k: float(v) for k, v in got.items()},
                  f'Prometheus gives {queried}, the service counted {got}')
            check(got['answered'] >= 25 and got['dropped_empty'] == 1,
                  f'the service counted {got} after 25 datagrams and an empty one')
    finally:
        service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('test', choices=['counters', 'scrapers', 'port-taken', 'prometheus'])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', help='run the program under Wine in PREFIX')
    parser.add_argument('--preload', metavar='LIBRARY',
                        help='counters: the library preloaded into the program (native only)')
    parser.add_argument('--prometheus', metavar='BINARY', help='prometheus: the server to run')
    parser.add_argument('--ipv6', action='store_true',
                        help='counters: morvane --ipv6, everything over [::1]')
    args = parser.parse_args()
    if args.ipv6 and (args.preload or args.test != 'counters'):
        parser.error('--ipv6 goes with counters, without --preload')
    if args.preload and (args.wine or args.test != 'counters'):
        parser.error('--preload goes with counters, natively')
    if (args.test == 'prometheus') != bool(args.prometheus):
        parser.error('prometheus needs --prometheus BINARY, the others take none')
    tests = {'counters': test_counters, 'scrapers': test_scrapers,
             'port-taken': test_port_taken, 'prometheus': test_prometheus}
    tests[args.test](args)
    finish()


if __name__ == '__main__':
    main()
