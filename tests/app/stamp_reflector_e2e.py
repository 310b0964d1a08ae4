#!/usr/bin/env python3
"""End-to-end tests of the service's Session-Reflector (morvane --stamp-port), natively or
morvane.exe under Wine, against an independent encoder and decoder: scapy's STAMP module.

  stamp_reflector_e2e.py fields PROGRAM [--wine PREFIX]
  stamp_reflector_e2e.py bytes  PROGRAM [--wine PREFIX]
  stamp_reflector_e2e.py ports  PROGRAM [--wine PREFIX]

fields: scapy builds sender packets (sequence numbers, timestamps, Error Estimates, SSIDs and
        sizes of 44 to 65,507 octets), sent with a TTL of the test's choosing; every reply, read
        by scapy, has the packet's size, comes from the reflector's port, copies the sender's
        fields, has T1 <= T2 <= T3 <= T4 and zero MBZ and padding, and carries the TTL the
        packet arrived with (natively and under Wine, whose Winsock gives it). With
        --stamp-stateful each sender (address and port) gets replies numbered from 0.
        --bind 127.0.0.1 covers the reflector: nothing at 127.0.0.2. Over IPv6 (--bind ::1)
        the same fields, the Hop Limit where the TTL stands, and nothing at 127.0.0.1; with
        --ipv6 --stamp-stateful, senders of both families numbered each from 0.
bytes:  the reflector never sends more than it received: short packets (0 to 43 octets) get
        nothing, long ones their own size, a flood of packets of every size no more bytes than
        it brought, each reply its packet's size; with --reply-limit a flood from one source
        gets the burst and its refill, and the echo service keeps a limit of its own. The
        statistics line's reflector counts agree.
ports:  a reflector port held by the test is reported with the echo port's bind message and
        the echo service still answers; an echo port held, the reflector still answers.

The program is given free high ports, never 862 or 8001. Every process the test starts is ended
by its PID; under Wine also the Wine server of the test's own prefix. Traffic goes to 127.0.0.0/8
only, bounded in count and time. Run it with the system's own python3, for which Debian installs
python3-scapy.
"""

import argparse
import random
import re
import socket
import sys
import time
from fractions import Fraction

from morvane_process import (BIND_MESSAGE, Display, Program, check, end_wine_server, failures,
                             finish, free_udp_port, note, prepare_wine_prefix,
                             wait_until_serving)
from scapy.config import conf
from scapy.contrib.stamp import ErrorEstimate
from scapy.contrib.stamp import STAMPSessionReflectorTestUnauthenticated as Reflector
from scapy.contrib.stamp import STAMPSessionSenderTestUnauthenticated as Sender
from scapy.layers.inet import UDP
from scapy.packet import Raw

conf.debug_dissector = True


FIXED_SIZE = 44
STAMP_PORT = 862
ESTIMATE_KEYS = ('S', 'Z', 'scale', 'multiplier')
NTP_AT_1970 = 2208988800
# The clocks of the test and of the program (under Wine through Windows' clock) may round
# differently: their orderings are checked to within this many seconds.
CLOCK_SLACK = 0.001




def ntp_now():
    return int((time.time() + NTP_AT_1970) * (1 << 32))


def ntp_seconds(value):
    return value / (1 << 32)


def sender_socket(ttl=64, timeout=5.0, address='127.0.0.1'):
    """A sender on address; over IPv6 (::1) its hop limit is ttl."""
    if ':' in address:
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, ttl)
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, ttl)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind((address, 0))
    s.settimeout(timeout)
    return s


def receive(s):
    try:
        return s.recvfrom(70000)
    except socket.timeout:
        return None, None


def dissect(data):
    """scapy's reading of a reply's fixed 44 octets (as the packets' own scapy test reads them:
    its extension list cannot be read from a packet without a parent)."""
    udp = UDP(bytes(UDP(sport=STAMP_PORT, dport=40000) / Raw(data[:FIXED_SIZE])))
    return udp[Reflector] if Reflector in udp else None


def estimate_of(packet, name):
    estimate = packet.getfieldval(name)
    return {key: estimate.getfieldval(key) for key in ESTIMATE_KEYS}


def build_sender(seq, ts, estimate, ssid, size):
    """The bytes of a sender packet that scapy builds, padded with zeros to size."""
    packet = bytes(Sender(seq=seq, ts=Fraction(ts, 1 << 32), ssid=ssid,
                          err_estimate=ErrorEstimate(**estimate)))
    check(len(packet) == FIXED_SIZE, f'scapy built a sender packet of {len(packet)} octets')
    return packet + bytes(size - FIXED_SIZE)


class Service:
    """morvane with the reflector on free ports (both chosen here unless given), started and
    serving; stopped by stop()."""

    def __init__(self, args, options=(), echo_port=None, stamp_port=None, wait=True,
                 host='127.0.0.1'):
        self.echo_port = echo_port or free_udp_port()
        self.stamp_port = stamp_port or free_udp_port()
        self.args = args
        self.host = host
        self.program = Program(args.program, args.wine, args.display,
                               args=('--port', str(self.echo_port), '--stamp-port',
                                     str(self.stamp_port), *options))
        if wait:
            start_wait = 120 if args.wine else 20
            check(wait_until_serving(start_wait, (host, self.echo_port)),
                  f'no answer on the echo port {self.echo_port} within {start_wait} s')

    @property
    def reflector(self):
        return (self.host, self.stamp_port)

    def stats(self):
        """The reflector's counts of the latest statistics line, or None."""
        lines = [line for line in self.program.output.lines()
                 if line.startswith('morvane: answered=') and ' stamp_answered=' in line]
        if not lines:
            return None
        return {k: int(v) for k, v in re.findall(r'(\w+)=(\d+)(?:\s|$)', lines[-1])}

    def stop(self):
        """Ends the program (not the Wine server); its output, shown when a check failed."""
        output = self.program.output.text()
        self.program.stop(end_wine=False)
        if failures:
            note('--- program output ---\n' + output[-3000:])
        return output


def check_reply(what, sent, reply, ttl, t1, t4, stateful_sequence=None):
    """A reply field by field against the packet it answers, scapy reading both."""
    if not check(reply is not None, f'{what}: no reply'):
        return
    check(len(reply) == len(sent), f'{what}: reply of {len(reply)} octets to {len(sent)}')
    ours = Sender(sent[:FIXED_SIZE])
    theirs = dissect(reply)
    if not check(theirs is not None, f'{what}: scapy does not read the reply as a reflector '
                                     f'packet: {reply[:FIXED_SIZE].hex()}'):
        return
    want_seq = ours.seq if stateful_sequence is None else stateful_sequence
    check(theirs.seq == want_seq, f'{what}: sequence {theirs.seq}, expected {want_seq}')
    check(theirs.seq_sender == ours.seq, f'{what}: sender sequence {theirs.seq_sender}, '
                                         f'sent {ours.seq}')
    check(theirs.getfieldval('ts_sender') == ours.getfieldval('ts'),
          f'{what}: sender timestamp {theirs.ts_sender} is not the one sent, {ours.ts}')
    check(estimate_of(theirs, 'err_estimate_sender') == estimate_of(ours, 'err_estimate'),
          f'{what}: sender Error Estimate {estimate_of(theirs, "err_estimate_sender")}, sent '
          f'{estimate_of(ours, "err_estimate")}')
    check(theirs.ssid == ours.ssid, f'{what}: SSID {theirs.ssid}, sent {ours.ssid}')
    # scapy gives a timestamp field's raw 64 bits (it is set from seconds, read back as bits).
    t2 = theirs.getfieldval('ts_rx')
    t3 = theirs.getfieldval('ts')
    check(t2 <= t3, f'{what}: T2 {t2:#x} after T3 {t3:#x}')
    slack = int(CLOCK_SLACK * (1 << 32))
    check(t1 - slack <= t2 and t3 <= t4 + slack,
          f'{what}: T2 and T3 ({ntp_seconds(t2 - t1):.6f} s, {ntp_seconds(t3 - t1):.6f} s after '
          f'T1) not between T1 and T4 ({ntp_seconds(t4 - t1):.6f} s after T1)')
    mine = estimate_of(theirs, 'err_estimate')
    check(mine['Z'] == 0 and mine['multiplier'] >= 1 and mine['S'] == 0,
          f'{what}: the reflector\'s Error Estimate {mine}')
    check(theirs.mbz1 == 0 and theirs.mbz2 == 0, f'{what}: MBZ not zero')
    check(reply[41:] == bytes(len(reply) - 41), f'{what}: octets 41 on not zero')
    check(theirs.ttl_sender == ttl, f'{what}: TTL {theirs.ttl_sender}, expected {ttl}')


def round_trip(s, service, data, address=None):
    """A packet to the reflector (at address, else the service's host) and its reply."""
    to = (address or service.host, service.stamp_port)
    t1 = ntp_now()
    s.sendto(data, to)
    reply, sender = receive(s)
    t4 = ntp_now()
    check(reply is None or sender[:2] == to,
          f'reply from {sender}, not from the reflector\'s port {service.reflector}')
    return reply, t1, t4


def random_estimate(rng):
    return {'S': rng.randrange(2), 'Z': 0, 'scale': rng.randrange(64),
            'multiplier': rng.randrange(1, 256)}


def test_fields(args):
    rng = random.Random(8762)
    sizes = [44, 45, 64, 1472, 9000, 65507]
    service = Service(args, ('--bind', '127.0.0.1'))
    try:
        for ttl in (64, 37, 1, 255):
            with sender_socket(ttl) as s:
                for seq in (0, 1, 0xFFFFFFFF, rng.getrandbits(32)):
                    size = rng.choice(sizes)
                    ssid = rng.choice((0, rng.getrandbits(16)))
                    data = build_sender(seq, ntp_now(), random_estimate(rng), ssid, size)
                    reply, t1, t4 = round_trip(s, service, data)
                    check_reply(f'TTL {ttl}, sequence {seq}, {size} octets', data, reply, ttl, t1,
                                t4)
        # Every size once, from one sender.
        with sender_socket() as s:
            for size in sizes:
                data = build_sender(size, ntp_now(), random_estimate(rng), 0, size)
                reply, t1, t4 = round_trip(s, service, data)
                check_reply(f'{size} octets', data, reply, 64, t1, t4)
        # --bind 127.0.0.1: nothing at another loopback address.
        with sender_socket(timeout=1.0) as s:
            s.sendto(build_sender(1, ntp_now(), random_estimate(rng), 0, 44),
                     ('127.0.0.2', service.stamp_port))
            reply, _ = receive(s)
            check(reply is None, 'with --bind 127.0.0.1 the reflector answered at 127.0.0.2')
    finally:
        service.stop()

    service = Service(args, ('--stamp-stateful',))
    try:
        a, b = sender_socket(), sender_socket()
        with a, b:
            counts = {a: 0, b: 0}
            for i, s in enumerate([a, a, b, a, b, b, a]):
                data = build_sender(1000 + i * 7, ntp_now(), random_estimate(rng), 0, 44 + i)
                reply, t1, t4 = round_trip(s, service, data)
                check_reply(f'stateful, packet {i}', data, reply, 64, t1, t4,
                            stateful_sequence=counts[s])
                counts[s] += 1
    finally:
        service.stop()
    fields_over_ipv6(args, rng, sizes)


def fields_over_ipv6(args, rng, sizes):
    """The reflector on [::1] alone (--bind ::1): the same fields, the Hop Limit where the TTL
    stands, no IPv4; then with --ipv6 beside IPv4, stateful: senders of either family counted
    each from 0."""
    service = Service(args, ('--bind', '::1'), host='::1')
    try:
        for hops in (64, 1, 255):
            with sender_socket(hops, address='::1') as s:
                for seq in (0, 0xFFFFFFFF, rng.getrandbits(32)):
                    size = rng.choice(sizes)
                    data = build_sender(seq, ntp_now(), random_estimate(rng), rng.getrandbits(16),
                                        size)
                    reply, t1, t4 = round_trip(s, service, data)
                    check_reply(f'[::1], hop limit {hops}, sequence {seq}, {size} octets', data,
                                reply, hops, t1, t4)
        with sender_socket(timeout=1.0) as s:
            s.sendto(build_sender(1, ntp_now(), random_estimate(rng), 0, 44),
                     ('127.0.0.1', service.stamp_port))
            reply, _ = receive(s)
            check(reply is None, 'with --bind ::1 the reflector answered at 127.0.0.1')
    finally:
        service.stop()

    service = Service(args, ('--ipv6', '--stamp-stateful'))
    try:
        a, b, c = sender_socket(address='::1'), sender_socket(address='::1'), sender_socket()
        with a, b, c:
            counts = {a: 0, b: 0, c: 0}
            for i, s in enumerate([a, c, a, b, c, b, a]):
                at = '127.0.0.1' if s is c else '::1'
                data = build_sender(2000 + i, ntp_now(), random_estimate(rng), 0, 44 + i)
                reply, t1, t4 = round_trip(s, service, data, at)
                check_reply(f'--ipv6 stateful, packet {i} at {at}', data, reply, 64, t1, t4,
                            stateful_sequence=counts[s])
                counts[s] += 1
    finally:
        service.stop()


def drain(s, seconds):
    """Every datagram that s receives until none has come for seconds."""
    got = []
    s.settimeout(seconds)
    while True:
        data, sender = receive(s)
        if data is None:
            return got
        got.append((data, sender))


def test_bytes(args):
    rng = random.Random(44)
    service = Service(args, ('--stats', '1'))
    sent_bytes = 0
    short_packets = 0
    try:
        with sender_socket() as s:
            # Short packets get nothing: the first reply this socket gets is the one to the
            # packet that follows them (one packet is served at a time, in order).
            for size in range(FIXED_SIZE):
                s.sendto(bytes(rng.randrange(256) for _ in range(size)), service.reflector)
                sent_bytes += size
                short_packets += 1
            data = build_sender(4242, ntp_now(), random_estimate(rng), 0, 44)
            reply, _, _ = round_trip(s, service, data)
            sent_bytes += len(data)
            check(reply is not None and dissect(reply) is not None and
                  dissect(reply).seq_sender == 4242,
                  'the first reply after 44 short packets is not the one to the packet after '
                  'them')

            # Long ones: their own size, up to the largest datagram.
            for size in (1473, 8192, 32768, 65507):
                data = build_sender(size, ntp_now(), random_estimate(rng), 0, size)
                reply, _, _ = round_trip(s, service, data)
                sent_bytes += size
                check(reply is not None and len(reply) == size,
                      f'{size} octets: reply of {None if reply is None else len(reply)}')

            # A flood of every size without reading: each reply the size of its packet, the
            # replies together no more than the packets.
            sizes = {}
            flood = 0
            for i in range(3000):
                size = rng.choice((rng.randrange(0, FIXED_SIZE), rng.randrange(FIXED_SIZE, 1500)))
                if size >= FIXED_SIZE:
                    data = build_sender(i, 0, {'S': 0, 'Z': 0, 'scale': 0, 'multiplier': 1}, 0,
                                        size)
                    sizes[i] = size
                else:
                    data = bytes(size)
                    short_packets += 1
                s.sendto(data, service.reflector)
                flood += size
            sent_bytes += flood
            replies = drain(s, 2.0)
            replied = sum(len(d) for d, _ in replies)
            note(f'flood: 3,000 packets of {flood:,} octets, {len(replies):,} replies of '
                 f'{replied:,} octets')
            check(replied <= flood, f'the flood got {replied:,} octets for {flood:,}')
            for d, sender in replies:
                p = dissect(d)
                check(p is not None and sizes.get(p.seq_sender) == len(d),
                      f'a reply of {len(d)} octets to a packet of '
                      f'{None if p is None else sizes.get(p.seq_sender)}')
                check(sender == service.reflector, f'a reply from {sender}')
        time.sleep(2.5)
        counts = service.stats()
        if check(counts is not None, 'no statistics line with the reflector\'s counts'):
            note('statistics: ' + ' '.join(f'{k}={v}' for k, v in counts.items()
                                           if k.startswith('stamp_')))
            # The queue may overflow under the flood, but the short packets before the first
            # reply were all taken.
            check(FIXED_SIZE <= counts['stamp_short'] <= short_packets and
                  counts['stamp_short'] + counts['stamp_answered'] == counts['stamp_received'],
                  f'stamp_short={counts["stamp_short"]}, stamp_answered='
                  f'{counts["stamp_answered"]}, stamp_received={counts["stamp_received"]}: '
                  f'{short_packets} short packets sent')
            check(counts['stamp_bytes_in'] <= sent_bytes and
                  counts['stamp_bytes_out'] <= counts['stamp_bytes_in'],
                  f'{counts["stamp_bytes_out"]} octets out for {counts["stamp_bytes_in"]} in '
                  f'({sent_bytes} sent)')
            check(counts['stamp_dropped'] == 0, 'packets dropped without a reply limit')
    finally:
        service.stop()

    # With --reply-limit 20: one source's flood gets its burst and the refill while it lasts;
    # the echo service's limit is its own.
    limit = 20
    service = Service(args, ('--reply-limit', str(limit), '--stats', '1'))
    try:
        with sender_socket() as s:
            started = time.monotonic()
            packet = build_sender(7, 0, {'S': 0, 'Z': 0, 'scale': 0, 'multiplier': 1}, 0, 100)
            for _ in range(1000):
                s.sendto(packet, service.reflector)
            elapsed = time.monotonic() - started
            replies = drain(s, 1.5)
            most = limit + int(limit * (elapsed + 0.5)) + 1
            note(f'--reply-limit {limit}: 1,000 packets in {elapsed:.2f} s, {len(replies)} replies')
            check(limit <= len(replies) <= most,
                  f'{len(replies)} replies to a flood of 1,000 with --reply-limit {limit}, '
                  f'expected {limit} to {most}')
            check(all(len(d) == len(packet) for d, _ in replies), 'a reply of another size')
            s.settimeout(5.0)
            s.sendto(b'echo', ('127.0.0.1', service.echo_port))
            reply, _ = receive(s)
            check(reply is not None and reply.startswith(b'SERVER RECEIVED: echo\n'),
                  'the echo service did not answer a source that the reflector limits')
        time.sleep(2.5)
        counts = service.stats()
        if check(counts is not None, 'no statistics line with the reflector\'s counts'):
            # The socket's queue may overflow under the flood: what it took is stamp_received.
            check(counts['stamp_dropped'] + counts['stamp_answered'] ==
                  counts['stamp_received'] <= 1000 and
                  counts['stamp_answered'] == len(replies),
                  f'stamp_dropped={counts["stamp_dropped"]}, stamp_answered='
                  f'{counts["stamp_answered"]} and stamp_received={counts["stamp_received"]} '
                  f'for 1,000 packets and {len(replies)} replies')
            check(counts['stamp_bytes_out'] <= counts['stamp_bytes_in'],
                  f'{counts["stamp_bytes_out"]} octets out for {counts["stamp_bytes_in"]} in')
    finally:
        service.stop()


def test_ports(args):
    start_wait = 120 if args.wine else 20
    rng = random.Random(1)
    for held in ('reflector', 'echo'):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(('0.0.0.0', 0))
        port = holder.getsockname()[1]
        service = Service(args, (), echo_port=port if held == 'echo' else None,
                          stamp_port=port if held == 'reflector' else None, wait=False)
        try:
            check(service.program.output.wait_for(lambda t: BIND_MESSAGE in t, start_wait),
                  f'{held} port held: no bind message {BIND_MESSAGE!r}')
            if held == 'reflector':
                check(wait_until_serving(start_wait, ('127.0.0.1', service.echo_port)),
                      'reflector port held: the echo service does not answer')
            else:
                with sender_socket(timeout=0.5) as s:
                    deadline = time.monotonic() + start_wait
                    reply = None
                    while reply is None and time.monotonic() < deadline:
                        reply, _, _ = round_trip(s, service, build_sender(
                            1, ntp_now(), random_estimate(rng), 0, 44))
                    check(reply is not None and len(reply) == 44,
                          'echo port held: the reflector does not answer')
            check(service.program.alive(), f'{held} port held: the program ended')
        finally:
            output = service.stop()
            holder.close()
        check(output.count(BIND_MESSAGE) == 1,
              f'{held} port held: {output.count(BIND_MESSAGE)} bind messages')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('test', choices=['fields', 'bytes', 'ports'])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', help='run the program under Wine in PREFIX')
    args = parser.parse_args()
    args.display = None
    try:
        if args.wine:
            prepare_wine_prefix(args.wine)
            args.display = Display()
        {'fields': test_fields, 'bytes': test_bytes, 'ports': test_ports}[args.test](args)
    finally:
        if args.wine:
            end_wine_server(args.wine)
        if args.display:
            args.display.stop()
    finish()


if __name__ == '__main__':
    sys.exit(main())
