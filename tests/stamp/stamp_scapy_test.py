#!/usr/bin/env python3
"""The library's test packets against an independent decoder and encoder, scapy's STAMP module.

Both ways: scapy decodes what the library wrote (1,000 sender packets, sequence 0 to 999, with and
without S, and reflector packets), every field equal to what the writer logged, MBZ and padding
zero, Multiplier at least 1 and Z 0; and scapy builds sender and reflector packets that the
library's readers (through the tool) take apart field by field, in every form a reply may have.

  stamp_scapy_test.py STAMP_WIRE_TOOL

Run it with the system's own python3, for which Debian installs python3-scapy.
"""

import random
import subprocess
import sys
from fractions import Fraction

from scapy.config import conf
from scapy.contrib.stamp import ErrorEstimate
from scapy.contrib.stamp import STAMPSessionReflectorTestUnauthenticated as Reflector
from scapy.contrib.stamp import STAMPSessionSenderTestUnauthenticated as Sender
from scapy.layers.inet import UDP
from scapy.packet import Raw

# A dissector that fails raises here, instead of leaving the bytes as raw data.
conf.debug_dissector = True

STAMP_PORT = 862
FIXED_SIZE = 44
ESTIMATE_KEYS = ('S', 'Z', 'scale', 'multiplier')

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        if len(failures) <= 20:
            print('FAIL: ' + message, flush=True)
    return condition


def parse(line):
    """A line of the tool: its kind and its key=value fields (integers, bytes as bytes)."""
    words = line.split()
    fields = {}
    for word in words[1:]:
        key, value = word.split('=', 1)
        if key == 'bytes':
            fields[key] = bytes.fromhex(value)
        elif key == 'form':
            fields[key] = value
        else:
            fields[key] = int(value)
    return words[0], fields


def run_tool(tool, mode, text=''):
    done = subprocess.run([tool, mode], input=text, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit(f'{tool} {mode} failed with {done.returncode}: {done.stderr}')
    return [parse(line) for line in done.stdout.splitlines() if line]


def dissect(layer, data, sport, dport):
    """scapy's reading of the fixed 44 octets of a packet, under a UDP header as it comes.

    Only those go through scapy: its list of extensions after them reads the UDP length through
    the packet's parent, which is not set while it dissects, so it fails on any padding; the
    caller checks the padding itself."""
    udp = UDP(bytes(UDP(sport=sport, dport=dport) / Raw(data[:FIXED_SIZE])))
    if not check(layer in udp, f'scapy does not read {data.hex()} as {layer.__name__}'):
        return None
    return udp[layer]


def estimate_of(packet, name):
    estimate = packet.getfieldval(name)
    return {key: estimate.getfieldval(key) for key in ESTIMATE_KEYS}


def compare(what, expected, got):
    for key, value in expected.items():
        check(got.get(key) == value, f'{what}: {key} is {got.get(key)}, expected {value}')


def check_written_sender(fields):
    seq = fields['seq']
    what = f'sender packet {seq}'
    data = fields['bytes']
    check(len(data) == fields['size'], f'{what}: {len(data)} bytes, logged {fields["size"]}')
    packet = dissect(Sender, data, 40000, STAMP_PORT)
    if packet is None:
        return
    decoded = {'seq': packet.getfieldval('seq'), 'ts': packet.getfieldval('ts'),
               'ssid': packet.getfieldval('ssid'), **estimate_of(packet, 'err_estimate')}
    compare(what, {key: fields[key] for key in decoded}, decoded)
    check(packet.getfieldval('mbz') == 0, f'{what}: MBZ not zero')
    check(data[FIXED_SIZE:] == bytes(len(data) - FIXED_SIZE), f'{what}: padding not zero')
    check(decoded['multiplier'] >= 1, f'{what}: Multiplier 0')
    check(decoded['Z'] == 0, f'{what}: Z set')


def check_written_reflector(fields, index):
    what = f'reflector packet {index}'
    data = fields['bytes']
    check(len(data) == fields['size'], f'{what}: {len(data)} bytes, logged {fields["size"]}')
    packet = dissect(Reflector, data, STAMP_PORT, 40000)
    if packet is None:
        return
    decoded = {key: packet.getfieldval(key)
               for key in ('seq', 'ts', 'ssid', 'ts_rx', 'seq_sender', 'ts_sender', 'ttl_sender')}
    decoded.update(estimate_of(packet, 'err_estimate'))
    decoded.update({'sender_' + key: value
                    for key, value in estimate_of(packet, 'err_estimate_sender').items()})
    compare(what, {key: fields[key] for key in decoded}, decoded)
    check(packet.getfieldval('mbz1') == 0 and packet.getfieldval('mbz2') == 0,
          f'{what}: MBZ not zero')
    check(data[FIXED_SIZE:] == bytes(len(data) - FIXED_SIZE), f'{what}: padding not zero')
    check(decoded['multiplier'] >= 1, f'{what}: Multiplier 0')
    check(decoded['Z'] == 0 and decoded['sender_Z'] == 0, f'{what}: Z set')


def scapy_decodes_what_the_library_writes(tool):
    lines = run_tool(tool, 'write')
    senders = [fields for kind, fields in lines if kind == 'sender']
    reflectors = [fields for kind, fields in lines if kind == 'reflector']
    check([f['seq'] for f in senders] == list(range(1000)),
          'the sender packets are not sequence 0 to 999 in order')
    check({f['S'] for f in senders} == {0, 1}, 'the sender packets are not with and without S')
    check(len(reflectors) > 0, 'no reflector packets')
    for fields in senders:
        check_written_sender(fields)
    for index, fields in enumerate(reflectors):
        check_written_reflector(fields, index)
    return len(senders), len(reflectors)


def timestamp(raw):
    """The value that makes scapy's timestamp field hold the 64 bits raw, exactly."""
    return Fraction(raw, 1 << 32)


def random_estimate(rng):
    return {'S': rng.randrange(2), 'Z': 0, 'scale': rng.randrange(64),
            'multiplier': rng.randrange(1, 256)}


def scapy_sender(rng, seq, ssid):
    expected = {'seq': seq, 'ts': rng.getrandbits(64), 'ssid': ssid, **random_estimate(rng)}
    packet = Sender(seq=seq, ts=timestamp(expected['ts']), ssid=ssid,
                    err_estimate=ErrorEstimate(**{k: expected[k] for k in ESTIMATE_KEYS}))
    return bytes(packet), expected


def scapy_reflector(rng, seq, ssid):
    ours = random_estimate(rng)
    theirs = random_estimate(rng)
    expected = {'seq': seq, 'ts': rng.getrandbits(64), 'ssid': ssid, 'ts_rx': rng.getrandbits(64),
                'seq_sender': rng.getrandbits(32), 'ts_sender': rng.getrandbits(64),
                'ttl_sender': rng.randrange(256), **ours,
                **{'sender_' + key: value for key, value in theirs.items()}}
    packet = Reflector(seq=seq, ts=timestamp(expected['ts']), ssid=ssid,
                       err_estimate=ErrorEstimate(**ours), ts_rx=timestamp(expected['ts_rx']),
                       seq_sender=expected['seq_sender'],
                       ts_sender=timestamp(expected['ts_sender']),
                       err_estimate_sender=ErrorEstimate(**theirs),
                       ttl_sender=expected['ttl_sender'])
    return bytes(packet), expected


def the_library_reads_what_scapy_builds(tool):
    rng = random.Random(862)
    cases = []  # (kind, bytes, form expected, fields expected)
    for seq in (0, 1, 0xFFFFFFFF, *(rng.getrandbits(32) for _ in range(20))):
        data, expected = scapy_sender(rng, seq, rng.choice((0, 0, rng.getrandbits(16))))
        check(len(data) == FIXED_SIZE, f'scapy built a sender packet of {len(data)} octets')
        cases.append(('sender', data, 'sender', expected))
        cases.append(('sender', data + bytes(rng.randrange(1, 40)), 'sender', expected))
        cases.append(('sender', data[:FIXED_SIZE - 1], 'none', {}))
    for seq in (0, 0xFFFFFFFF, *(rng.getrandbits(32) for _ in range(20))):
        data, expected = scapy_reflector(rng, seq, rng.choice((0, 0, rng.getrandbits(16))))
        check(len(data) == FIXED_SIZE, f'scapy built a reflector packet of {len(data)} octets')
        noise = bytes(rng.randrange(1, 256) for _ in range(20))
        cases += [
            ('reflector', data, 'stamp', expected),
            ('reflector', data + bytes(rng.randrange(1, 30)), 'stamp', expected),
            ('reflector', data[:41], 'twamp-light', expected),
            ('reflector', data[:42], 'twamp-light', expected),
            ('reflector', data[:43], 'twamp-light', expected),
            ('reflector', data[:41] + noise, 'twamp-light', expected),
            ('reflector', data[:40], 'none', {}),
        ]
    text = ''.join(f'{kind} {data.hex()}\n' for kind, data, _, _ in cases)
    lines = run_tool(tool, 'read', text)
    if not check(len(lines) == len(cases), f'{len(lines)} lines read for {len(cases)} packets'):
        return len(cases)
    for (kind, data, form, expected), (read_kind, got) in zip(cases, lines):
        what = f'{kind} packet of {len(data)} octets {data.hex()}'
        check(read_kind == kind, f'{what}: read as {read_kind}')
        check(got['form'] == form, f'{what}: form {got["form"]}, expected {form}')
        compare(what, expected, got)
    return len(cases)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tool = sys.argv[1]
    senders, reflectors = scapy_decodes_what_the_library_writes(tool)
    built = the_library_reads_what_scapy_builds(tool)
    if failures:
        print(f'{len(failures)} check(s) failed', flush=True)
        sys.exit(1)
    print(f'scapy decoded {senders} sender and {reflectors} reflector packets of the library; '
          f'the library read {built} packets that scapy built', flush=True)


if __name__ == '__main__':
    main()
