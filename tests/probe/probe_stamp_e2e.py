#!/usr/bin/env python3
"""End-to-end tests of morvane-probe --stamp: the program (natively, or morvane-probe.exe under
Wine) against a STAMP Session-Reflector of the test's own, which logs the raw packets it gets
and can be stateless or stateful, drop chosen packets on the way to it or back, copy a T1 wrong,
and answer TWAMP-Light-shaped.

  probe_stamp_e2e.py scapy     PROBE                    (native)
  probe_stamp_e2e.py stateful  PROBE [--wine PREFIX]
  probe_stamp_e2e.py stateless PROBE [--wine PREFIX]

scapy:     scapy's STAMP module decodes 1,000 of the probe's packets as the reflector got them,
           every field equal to what the probe's CSV logged (sequence 0 to 999, T1, the Error
           Estimate), MBZ and padding zero, Multiplier 1 or more, Z 0, S only with
           --clock-synchronised, the size -s gave.
stateful:  against a stateful reflector that drops chosen packets forward and backward: the
           reflector found stateful, forward_lost and backward_lost exactly as dropped, the TTL
           it saw, the residence, the one-way delays with both clocks synchronised; the summary,
           the CSV rows and the plot.
stateless: the same drops against a stateless one: only round-trip loss, forward_lost and
           backward_lost null, no one-way delays while the reflector's clock is not
           synchronised; a copied T1 altered counts wrong; TWAMP-Light-shaped replies are read.

Run it with the system's own python3, for which Debian installs python3-scapy. Every process
started here is ended by its PID; under Wine the prefix's Wine server is ended at the end.
Traffic goes to 127.0.0.1 only.
"""

import argparse
import json
import os
import re
import select
import socket
import struct
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'app'))

from morvane_process import (check, end_wine_server, finish, note,  # noqa: E402
                             prepare_wine_prefix)
from probe_e2e import Probe, summary_counts  # noqa: E402

NTP_AT_1970 = 2208988800
SENDER_SIZE = 44
# Linux's numbers: the option that asks for the TTL of each datagram received, and the control
# message's type that carries it (Python names only the second).
IP_RECVTTL = getattr(socket, 'IP_RECVTTL', 12)
IP_TTL = socket.IP_TTL
STAMP_KEYS = ('reflector', 'forward_lost', 'backward_lost', 'residence_ms', 'ttl', 'one_way_ms')
CSV_HEADER = ('sequence,send_time_s,rtt_ms,t1,error_estimate,residence_ms,reflector_ttl,'
              'forward_ms,backward_ms')


def ntp_now():
    """The time of day as the 64 bits of an NTP timestamp."""
    ns = time.time_ns()
    seconds = ns // 1_000_000_000 + NTP_AT_1970
    fraction = ((ns % 1_000_000_000) << 32) // 1_000_000_000
    return ((seconds << 32) | fraction) & (2**64 - 1)


class Reflector:
    """A Session-Reflector on 127.0.0.1 on a thread of its own. Stateless, it copies the sender's
    sequence number; stateful, it numbers the packets it got from 0. plan maps a sender's
    sequence number to what is done instead: 'forward' (the packet is dropped before it is
    counted, as if lost on its way here), 'backward' (counted, but no reply), 'wrong-t1' (the
    copied T1 altered). twamp_light: replies of the first 41 octets, then padding that is not
    zero. synchronised: S in its Error Estimate. Every packet received is kept, as it came, with
    the TTL it came with."""

    def __init__(self, stateful=False, plan=None, twamp_light=False, synchronised=False):
        self.stateful = stateful
        self.plan = plan or {}
        self.twamp_light = twamp_light
        # Scale 0, Multiplier 5: about a nanosecond; Z 0.
        self.estimate = (0x8000 if synchronised else 0) | 5
        self.packets = []
        self.ttls = set()
        self.count = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.port = self.sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if not ready:
                continue
            data, ancillary, _, peer = self.sock.recvmsg(70000, socket.CMSG_SPACE(4))
            t2 = ntp_now()
            ttl = 255
            for level, kind, value in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_TTL:
                    ttl = struct.unpack('=i', value[:4])[0]
            self.packets.append(data)
            self.ttls.add(ttl)
            if len(data) < SENDER_SIZE:
                continue
            sequence, t1, estimate = struct.unpack('!IQH', data[:14])
            action = self.plan.get(sequence)
            if action == 'forward':
                continue
            mine = self.count if self.stateful else sequence
            self.count += 1
            if action == 'backward':
                continue
            if action == 'wrong-t1':
                t1 ^= 1
            t3 = ntp_now()
            reply = struct.pack('!IQHHQIQHHB3x', mine, t3, self.estimate, 0, t2, sequence, t1,
                                estimate, 0, ttl)
            reply += bytes(len(data) - SENDER_SIZE)
            if self.twamp_light:
                reply = reply[:41] + bytes((7 + i) % 251 + 1 for i in range(len(data) - 41))
            self.sock.sendto(reply, peer)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        self.sock.close()


def run_probe(probe, name, args, directory):
    """The probe with --stamp, a JSON file and a CSV file: (status, standard output, the JSON
    object, the CSV rows split at their commas)."""
    base = os.path.join(directory, re.sub(r'\W+', '-', name))
    status, out, err = probe.run(['--stamp', '--json', base + '.json', '--csv', base + '.csv'] +
                                 list(args))
    report, rows = {}, []
    if check(os.path.exists(base + '.json'), f'{name}: no JSON file (status {status}):\n'
                                             f'{out}{err}'):
        with open(base + '.json') as f:
            report = json.load(f)
        with open(base + '.csv') as f:
            lines = f.read().splitlines()
        check(lines[:1] == [CSV_HEADER], f'{name}: CSV header {lines[:1]}')
        rows = [line.split(',') for line in lines[1:]]
        stamp = report.get('stamp')
        check(isinstance(stamp, dict) and list(stamp) == list(STAMP_KEYS),
              f'{name}: the stamp object is {stamp}')
    return status, out, report, rows


def check_counts(name, status, out, report, want, expect_status):
    check(status == expect_status, f'{name}: exit status {status}, not {expect_status}')
    counts = summary_counts(out)
    for key, value in want.items():
        check(counts.get(key) == value and report.get(key) == value,
              f'{name}: {key} is {counts.get(key)} in the summary, {report.get(key)} in the '
              f'JSON, not {value}:\n{out}')


def check_figures(name, report, rows, reflector, one_way):
    """The STAMP figures of a run whose answered datagrams came through reflector: residence in
    order and not negative, the TTL that it saw, the one-way delays when one_way, the round trips
    above 0; every answered CSV row with its residence and TTL, every other one without."""
    stamp = report.get('stamp') or {}
    residence = stamp.get('residence_ms') or {}
    values = [residence.get(k) for k in ('min', 'p50', 'p99', 'max')]
    check(all(isinstance(v, (int, float)) for v in values) and values == sorted(values) and
          values[0] >= 0 and residence['min'] <= residence.get('avg', -1) <= residence['max'],
          f'{name}: residence {residence}')
    ttl = sorted(reflector.ttls)
    check(stamp.get('ttl') == {'min': ttl[0], 'max': ttl[-1]},
          f'{name}: ttl {stamp.get("ttl")}, the reflector saw {ttl}')
    ways = stamp.get('one_way_ms')
    if one_way:
        check(isinstance(ways, dict) and all(
            isinstance(ways[d][k], (int, float)) and ways[d][k] >= 0 for d in ('forward', 'backward')
            for k in ('p50', 'p99')) and all(ways[d]['p50'] <= ways[d]['p99']
                                               for d in ('forward', 'backward')),
              f'{name}: one-way delays {ways}')
    else:
        check(ways is None, f'{name}: one_way_ms {ways}, not null')
    rtt = report.get('rtt_ms') or {}
    check(isinstance(rtt.get('min'), (int, float)) and rtt['min'] >= 0,
          f'{name}: round trips {rtt}')
    for row in rows:
        if row[2] in ('lost', 'wrong'):
            check(row[5:] == ['', '', '', ''], f'{name}: a {row[2]} row {row}')
            continue
        check(re.fullmatch(r'\d+\.\d{6}', row[5]) and int(row[6]) in reflector.ttls and
              (bool(row[7]) and bool(row[8])) == one_way, f'{name}: an answered row {row}')


# ---- The cases -----------------------------------------------------------------------------------

def scapy_case(args, directory):
    from scapy.config import conf
    from scapy.contrib.stamp import STAMPSessionSenderTestUnauthenticated as Sender
    from scapy.layers.inet import UDP
    from scapy.packet import Raw
    conf.debug_dissector = True

    probe = Probe(args.probe)
    for name, options, count, size, s_bit in (
            ('1,000 packets', ['-c', '1000', '-i', '0', '-w', '16', '-q'], 1000, 44, 0),
            ('synchronised, padded', ['-c', '20', '-i', '0.005', '-s', '300', '-q',
                                      '--clock-synchronised'], 20, 300, 1)):
        reflector = Reflector()
        try:
            status, out, report, rows = run_probe(
                probe, name, options + [f'127.0.0.1:{reflector.port}'], directory)
        finally:
            reflector.stop()
        check_counts(name, status, out, report, dict(sent=count, answered=count, lost=0), 0)
        logged = {int(row[0]): row for row in rows}
        check(sorted(logged) == list(range(count)), f'{name}: CSV rows for {sorted(logged)[:10]}')
        packets = reflector.packets
        check(len(packets) == count, f'{name}: the reflector got {len(packets)} packets')
        decoded_sequences = []
        for data in packets:
            udp = UDP(bytes(UDP(sport=40000, dport=862) / Raw(data[:SENDER_SIZE])))
            if not check(Sender in udp, f'{name}: scapy does not read {data.hex()}'):
                continue
            packet = udp[Sender]
            seq = packet.getfieldval('seq')
            decoded_sequences.append(seq)
            estimate = packet.getfieldval('err_estimate')
            got = {key: estimate.getfieldval(key) for key in ('S', 'Z', 'scale', 'multiplier')}
            row = logged.get(seq)
            what = f'{name}: packet {seq}'
            if not check(row is not None, f'{what}: no CSV row'):
                continue
            bits = int(row[4], 16)
            check(packet.getfieldval('ts') == int(row[3], 16),
                  f'{what}: T1 {packet.getfieldval("ts"):x}, logged {row[3]}')
            check(got == {'S': bits >> 15, 'Z': (bits >> 14) & 1, 'scale': (bits >> 8) & 0x3F,
                          'multiplier': bits & 0xFF}, f'{what}: Error Estimate {got}, logged {row[4]}')
            check(got['S'] == s_bit and got['Z'] == 0 and got['multiplier'] >= 1,
                  f'{what}: Error Estimate {got}')
            check(packet.getfieldval('ssid') == 0 and packet.getfieldval('mbz') == 0,
                  f'{what}: SSID or MBZ not zero')
            check(len(data) == size and data[SENDER_SIZE:] == bytes(size - SENDER_SIZE),
                  f'{what}: {len(data)} bytes, padding {data[SENDER_SIZE:SENDER_SIZE + 8].hex()}')
        check(decoded_sequences == list(range(count)),
              f'{name}: the packets came as sequence {decoded_sequences[:10]}...')
        # T1 from a clock of the time of day: within a few seconds of this one's.
        if rows:
            first = int(logged[0][3], 16) / 2**32 - NTP_AT_1970
            check(abs(first - time.time()) < 60, f'{name}: T1 of packet 0 is {first}')
        note(f'{name}: scapy decoded {len(decoded_sequences)} packets of {size} octets')


# Dropped on the way to the reflector and on the way back, by sequence number: the first and the
# last datagram among them, and two in a row.
FORWARD = (0, 7, 8, 25, 39)
BACKWARD = (4, 15, 30)


def drop_plan(extra=None):
    plan = {s: 'forward' for s in FORWARD}
    plan.update({s: 'backward' for s in BACKWARD})
    plan.update(extra or {})
    return plan


def stateful_case(args, directory):
    probe = Probe(args.probe, args.wine)
    reflector = Reflector(stateful=True, plan=drop_plan(), synchronised=True)
    name = 'stateful reflector'
    try:
        plot = os.path.join(directory, 'stamp.svg')
        status, out, report, rows = run_probe(
            probe, name, ['-c', '40', '-i', '0.01', '-t', '0.3', '--clock-synchronised',
                          '--plot', plot, f'127.0.0.1:{reflector.port}'], directory)
    finally:
        reflector.stop()
    lost = len(FORWARD) + len(BACKWARD)
    check_counts(name, status, out, report, dict(sent=40, answered=40 - lost, lost=lost, wrong=0,
                                                 foreign=0), 1)
    stamp = report.get('stamp') or {}
    check(stamp.get('reflector') == 'stateful' and stamp.get('forward_lost') == len(FORWARD) and
          stamp.get('backward_lost') == len(BACKWARD),
          f'{name}: {stamp}, not {len(FORWARD)} forward and {len(BACKWARD)} backward')
    check(report.get('form') == 'stamp' and report.get('target') ==
          f'127.0.0.1:{reflector.port}', f'{name}: form {report.get("form")}')
    check(f'stamp: stateful reflector, {len(FORWARD)} lost forward, {len(BACKWARD)} lost '
          f'backward\n' in out, f'{name}: the summary has no split:\n{out}')
    check(re.search(r'^residence min/avg/max = [\d./]+ ms, p50/p99 = [\d./]+ ms; TTL at the '
                    r'reflector \d+ to \d+$', out, re.M) and
          re.search(r'^one-way p50/p99 = forward [\d./]+ ms, backward [\d./]+ ms', out, re.M),
          f'{name}: the summary has no residence or one-way line:\n{out}')
    check_figures(name, report, rows, reflector, one_way=True)
    check(sorted(int(r[0]) for r in rows if r[2] == 'lost') == sorted(FORWARD + BACKWARD),
          f'{name}: lost rows {[r[0] for r in rows if r[2] == "lost"]}')
    with open(plot) as f:
        svg = f.read()
    check(f'STAMP, stateful reflector: {len(FORWARD)} lost forward, {len(BACKWARD)} backward'
          in svg, f'{name}: the plot does not carry the split')
    lines = [line for line in out.splitlines() if ' bytes from ' in line]
    check(len(lines) == 40 - lost and all(re.fullmatch(
        r'44 bytes from 127\.0\.0\.1:\d+: seq=\d+ time=\d+\.\d{3} ms', line) for line in lines),
          f'{name}: reply lines:\n{out}')


def stateless_case(args, directory):
    probe = Probe(args.probe, args.wine)
    reflector = Reflector(plan=drop_plan({12: 'wrong-t1'}))
    name = 'stateless reflector'
    try:
        status, out, report, rows = run_probe(
            probe, name, ['-c', '40', '-i', '0.01', '-t', '0.3', '-s', '64',
                          '--clock-synchronised', f'127.0.0.1:{reflector.port}'], directory)
    finally:
        reflector.stop()
    lost = len(FORWARD) + len(BACKWARD)
    check_counts(name, status, out, report, dict(sent=40, answered=40 - lost - 1, lost=lost,
                                                 wrong=1, foreign=0), 1)
    stamp = report.get('stamp') or {}
    check(stamp.get('reflector') == 'stateless' and stamp.get('forward_lost') is None and
          stamp.get('backward_lost') is None, f'{name}: {stamp}')
    check('stamp: stateless reflector (it copies our sequence numbers): the loss is round trip '
          'only\n' in out, f'{name}: the summary:\n{out}')
    check('seq=12 (wrong reply)' in out, f'{name}: 12 is not wrong:\n{out}')
    # The probe's clock is synchronised, the reflector's not: no one-way delays.
    check_figures(name, report, rows, reflector, one_way=False)
    check([int(r[0]) for r in rows if r[2] == 'wrong'] == [12], f'{name}: wrong rows')

    reflector = Reflector(stateful=True, twamp_light=True)
    name = 'TWAMP-Light-shaped replies'
    try:
        status, out, report, rows = run_probe(probe, name, ['-q', '-c', '10', '-i', '0.01',
                                                            f'127.0.0.1:{reflector.port}'],
                                              directory)
    finally:
        reflector.stop()
    check_counts(name, status, out, report, dict(sent=10, answered=10, lost=0, wrong=0), 0)
    stamp = report.get('stamp') or {}
    # Nothing lost forward: a stateful reflector answers as a stateless one does.
    check(report.get('form') == 'twamp-light' and stamp.get('reflector') == 'stateless',
          f'{name}: form {report.get("form")}, {stamp}')
    check_figures(name, report, rows, reflector, one_way=False)


CASES = {'scapy': scapy_case, 'stateful': stateful_case, 'stateless': stateless_case}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('case', choices=sorted(CASES))
    parser.add_argument('probe')
    parser.add_argument('--wine', help='Wine prefix for the Windows probe')
    args = parser.parse_args()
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
