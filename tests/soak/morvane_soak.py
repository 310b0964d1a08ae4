#!/usr/bin/env python3
"""Soak and fault tests of the running echo service: morvane natively, morvane.exe under Wine on a
private Xvfb display. They check correctness and the stability of the server's resources, never
its speed; each prints what it held.

  morvane_soak.py ping-pong        PROGRAM [--wine PREFIX] [--count N] [--sockets K]
  morvane_soak.py random-datagrams PROGRAM [--wine PREFIX] [--count N] [--seed S]
  morvane_soak.py closed-clients   PROGRAM [--wine PREFIX] [--count N] [--preload LIBRARY]
  morvane_soak.py second-instance  PROGRAM [--wine PREFIX] [--count N]

ping-pong:        N datagrams from K client sockets, one outstanding on each; every reply checked
                  (512 bytes, the text of its own datagram, from 127.0.0.1:8001), none lost; the
                  server's resident memory and open descriptors at the end as after the first
                  thousand.
random-datagrams: N datagrams of seeded random bytes and lengths 0 to 65,507 (boundary lengths and
                  short ones among them); each reply checked against the rules, worked out here;
                  an empty datagram gets no reply.
closed-clients:   N clients that close their port before their reply comes, in bursts, between
                  the datagrams of a client that stays: each of those is answered within its
                  time-out, none lost, so the service never rests after a closed port. Natively
                  the receive refusal that Windows reports after such a reply comes from LIBRARY,
                  preloaded (Linux reports nothing for an unconnected socket).
second-instance:  a second instance started while the first serves 8001 prints the bind message,
                  stays up and uses almost no processor time, while the first answers N datagrams.

Memory and descriptors are those of the server process: VmRSS of /proc/PID/status and the entries
of /proc/PID/fd. Under Wine that process is the Wine process running morvane.exe (the Wine server
holds descriptors of its own, not counted). Every process started here is ended by its PID, and
under Wine the Wine server of the test's own prefix. Traffic goes to 127.0.0.1 only, bounded in
count and time.
"""

import argparse
import os
import random
import select
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'app'))

from morvane_process import (BIND_MESSAGE, PORT, SERVER, Program,  # noqa: E402
                             check, client, expected_reply, failures, finish, note, port_in_use,
                             receive_reply, reply_for_datagram, start, wait_until_serving)



class Limits:
    """Time-outs and tolerances, native or under Wine."""

    def __init__(self, wine):
        self.start = 120 if wine else 20           # seconds until the service answers
        self.reply = 5.0 if wine else 1.0          # a datagram unanswered this long is lost
        self.run = 600 if wine else 300            # seconds one test may run at most
        # Resident memory may move by a few pages (the stack, the run-time's buffers); under
        # Wine its loader and libraries page in and out more.
        self.resident_kib = 256 if wine else 128
        # Natively none; under Wine the Wine process keeps the same descriptors too.
        self.descriptors = 0


class Resources:
    """Resident memory and descriptors of the server, sampled at chosen moments."""

    def __init__(self, program):
        self.program = program
        self.samples = []

    def sample(self, label):
        kib, fds = self.program.resident_kib(), self.program.descriptors()
        self.samples.append((label, kib, fds))
        note(f'  {label}: resident {kib} KiB, {fds} descriptors')
        return kib, fds

    def check_same(self, limits):
        (first, kib0, fds0), (last, kib1, fds1) = self.samples[0], self.samples[-1]
        note(f'memory: {kib0} KiB ({first}) -> {kib1} KiB ({last}), {kib1 - kib0:+d} KiB; '
             f'descriptors: {fds0} -> {fds1}')
        check(kib1 - kib0 <= limits.resident_kib,
              f'resident memory grew by {kib1 - kib0} KiB (tolerance {limits.resident_kib})')
        check(abs(fds1 - fds0) <= limits.descriptors,
              f'open descriptors went from {fds0} to {fds1}')


class Tally:
    def __init__(self):
        self.sent = self.answered = self.wrong = self.lost = 0

    def report(self, what):
        note(f'{what}: sent {self.sent}, answered {self.answered}, wrong {self.wrong}, '
             f'lost {self.lost}')


def stop(display, program, end_wine=True):
    output = program.output.text()
    program.stop(end_wine=end_wine)
    if display:
        display.stop()
    if failures:
        note('--- program output (end) ---\n' + output[-3000:])


def describe(data):
    return f'{len(data)} bytes {data[:40]!r}...' if data is not None else 'nothing'


# ---- ping-pong -----------------------------------------------------------------------------------

LETTERS = bytes(range(0x41, 0x5b)) * 20


def text_of(socket_index, sequence):
    """The text of a datagram: which socket, which sequence number, and 0 to 96 letters, so that
    the replies differ in length as well as in content."""
    return b'%d-%d-' % (socket_index, sequence) + LETTERS[:sequence % 97]


def ping_pong(sockets, count, limits, tally, on_answer=None, deadline=None):
    """count datagrams from the client sockets, one outstanding on each, every reply checked.
    on_answer(answered) is called after each correct reply. Stops at the deadline."""
    poller = select.poll()
    by_fd = {}
    outstanding = {}  # socket index -> (sequence, sent at, expected reply)
    next_sequence = [0] * len(sockets)

    def send(i):
        sequence = next_sequence[i]
        next_sequence[i] += 1
        text = text_of(i, sequence)
        outstanding[i] = (sequence, time.monotonic(), expected_reply(text))
        sockets[i].sendto(text, SERVER)
        tally.sent += 1

    for i, s in enumerate(sockets):
        s.setblocking(False)
        poller.register(s.fileno(), select.POLLIN)
        by_fd[s.fileno()] = i
    for i in range(min(len(sockets), count)):
        send(i)
    to_send = count - min(len(sockets), count)
    wait_ms = int(limits.reply * 250)
    while outstanding:
        if deadline is not None and time.monotonic() > deadline:
            check(False, f'the run ran out of time with {tally.answered} of {count} answered')
            break
        for fd, _ in poller.poll(wait_ms):
            i = by_fd[fd]
            while True:
                try:
                    data, sender = sockets[i].recvfrom(70000)
                except BlockingIOError:
                    break
                waiting = outstanding.get(i)
                if waiting is None or data != waiting[2] or sender != SERVER:
                    tally.wrong += 1
                    if tally.wrong <= 5:
                        note(f'  wrong reply on socket {i} from {sender}: {describe(data)}')
                    continue
                del outstanding[i]
                tally.answered += 1
                if on_answer:
                    on_answer(tally.answered)
                if to_send > 0:
                    to_send -= 1
                    send(i)
        now = time.monotonic()
        for i, (sequence, sent_at, _) in list(outstanding.items()):
            if now - sent_at > limits.reply:
                tally.lost += 1
                if tally.lost <= 5:
                    note(f'  lost: socket {i}, datagram {sequence}')
                del outstanding[i]
                if to_send > 0:
                    to_send -= 1
                    send(i)


def test_ping_pong(args, limits):
    count = args.count or (1000000 if not args.wine else 50000)
    display, program = start(args.program, args.wine)
    sockets = []
    tally = Tally()
    try:
        check(wait_until_serving(limits.start), f'no answer on port {PORT}')
        resources = Resources(program)
        sockets = [client(limits.reply) for _ in range(args.sockets)]
        marks = {1000}
        step = max(count // 5, 1000)
        marks.update(range(step, count, step))
        started = time.monotonic()

        def on_answer(answered):
            if answered in marks:
                resources.sample(f'after {answered} answered')

        note(f'{count} datagrams from {len(sockets)} sockets in ping-pong')
        ping_pong(sockets, count, limits, tally, on_answer, started + limits.run)
        elapsed = time.monotonic() - started
        resources.sample(f'at the end, {tally.answered} answered')
        tally.report(f'ping-pong, {len(sockets)} sockets, {elapsed:.1f} s')
        check(tally.sent == count, f'sent {tally.sent} of {count}')
        check(tally.answered == count, f'{tally.answered} of {count} datagrams answered')
        check(tally.wrong == 0, f'{tally.wrong} wrong replies')
        check(tally.lost == 0, f'{tally.lost} datagrams lost')
        if len(resources.samples) >= 2:
            resources.check_same(limits)
        else:
            check(False, 'fewer than a thousand answers: no memory figures to compare')
        check(program.alive(), 'the program ended')
    finally:
        for s in sockets:
            s.close()
        stop(display, program)


# ---- random-datagrams --------------------------------------------------------------------------

BOUNDARY_LENGTHS = [0, 1, 2, 492, 493, 494, 495, 511, 512, 513, 600, 65506, 65507]


def random_datagram(rng, index):
    """The index-th datagram of the seeded run: the boundary lengths first, then lengths spread
    over the whole range, over 0 to 600 where the cuts fall, and texts without zero bytes."""
    if index < len(BOUNDARY_LENGTHS):
        length = BOUNDARY_LENGTHS[index]
        return bytes(rng.randrange(1, 256) for _ in range(length)) if index % 2 else \
            rng.randbytes(length)
    kind = index % 4
    if kind == 0:
        return rng.randbytes(rng.randint(0, 65507))
    if kind == 1:
        return rng.randbytes(rng.randint(0, 600))
    # No zero byte: the whole text counts, so the cut at 494 bytes shows.
    length = rng.randint(0, 65507) if kind == 2 else rng.randint(0, 600)
    return rng.randbytes(length).replace(b'\x00', b'\x01')


def test_random_datagrams(args, limits):
    count = args.count or (3000 if not args.wine else 400)
    rng = random.Random(args.seed)
    display, program = start(args.program, args.wine)
    sockets = []
    tally = Tally()
    empty = 0
    try:
        check(wait_until_serving(limits.start), f'no answer on port {PORT}')
        resources = Resources(program)
        resources.sample('at the start')
        sockets = [client(limits.reply) for _ in range(3)]
        deadline = time.monotonic() + limits.run
        note(f'{count} random datagrams, seed {args.seed}')
        for index in range(count):
            if time.monotonic() > deadline:
                check(False, f'the run ran out of time after {index} datagrams')
                break
            s = sockets[index % len(sockets)]
            datagram = random_datagram(rng, index)
            s.sendto(datagram, SERVER)
            tally.sent += 1
            want = reply_for_datagram(datagram)
            if want is None:
                # No reply to an empty datagram: the next reply on this socket answers the
                # marker sent after it.
                empty += 1
                marker = b'after empty %d' % index
                s.sendto(marker, SERVER)
                want = expected_reply(marker)
            data, sender = receive_reply(s)
            if data is None:
                tally.lost += 1
                check(False, f'datagram {index} ({len(datagram)} bytes): no reply')
                continue
            if data != want or sender != SERVER:
                tally.wrong += 1
                at = next((i for i in range(min(len(data), len(want))) if data[i] != want[i]),
                          min(len(data), len(want)))
                check(False, f'datagram {index} ({len(datagram)} bytes): reply of {len(data)} '
                             f'bytes from {sender} differs from the expected one at byte {at}')
                continue
            tally.answered += 1
        # Every reply was owed: nothing else is waiting on any socket.
        time.sleep(0.3)
        for s in sockets:
            s.setblocking(False)
            try:
                extra, _ = s.recvfrom(70000)
                tally.wrong += 1
                check(False, f'a socket got a datagram it was not owed: {describe(extra)}')
            except BlockingIOError:
                pass
        resources.sample('at the end')
        tally.report(f'random datagrams ({empty} empty, each followed by a marker)')
        check(tally.answered == count, f'{tally.answered} of {count} datagrams answered right')
        resources.check_same(limits)
        check(program.alive(), 'the program ended')
    finally:
        for s in sockets:
            s.close()
        stop(display, program)


# ---- closed-clients ----------------------------------------------------------------------------

REFUSED_NOTE = '[preload: receive refused]\n'


def test_closed_clients(args, limits):
    count = args.count or (2000 if not args.wine else 200)
    burst = 5
    display, program = start(args.program, args.wine, args.preload)
    tally = Tally()
    gone = 0
    slowest = 0.0
    stayer = None
    try:
        check(wait_until_serving(limits.start), f'no answer on port {PORT}')
        resources = Resources(program)
        resources.sample('at the start')
        stayer = client(limits.reply)
        deadline = time.monotonic() + limits.run
        note(f'{count} clients that close their port before the reply, in bursts of {burst}, '
             'each burst followed by a datagram of a client that stays')
        while gone < count and time.monotonic() < deadline:
            for _ in range(min(burst, count - gone)):
                with client(limits.reply) as s:
                    s.sendto(b'gone %d' % gone, SERVER)
                gone += 1
            text = b'stays %d' % tally.sent
            sent_at = time.monotonic()
            stayer.sendto(text, SERVER)
            tally.sent += 1
            # The replies to the closed clients go nowhere; the stayer's comes after them. A
            # service that rested after each closed port would keep it waiting a second per
            # client of the burst, longer than its time-out.
            data, sender = receive_reply(stayer)
            if data is None:
                tally.lost += 1
                check(False, f'no reply within {limits.reply} s after {gone} closed clients')
                continue
            slowest = max(slowest, time.monotonic() - sent_at)
            if data != expected_reply(text) or sender != SERVER:
                tally.wrong += 1
                check(False, f'wrong reply after {gone} closed clients: {describe(data)}')
                continue
            tally.answered += 1
        resources.sample('at the end')
        tally.report(f'closed clients: {gone} closed before their reply; the client that stays')
        note(f'slowest reply to the client that stays: {slowest * 1000:.1f} ms')
        if args.preload:
            refused = program.output.text().count(REFUSED_NOTE)
            note(f'receives refused after a reply (preloaded): {refused}')
            check(refused >= gone, f'only {refused} receives were refused: the preloaded library '
                  'did not reach the program\'s receive')
        check(gone == count, f'only {gone} of {count} closed clients in the time')
        check(tally.answered == tally.sent, f'{tally.answered} of {tally.sent} answered')
        resources.check_same(limits)
        check(program.alive(), 'the program ended')
    finally:
        if stayer:
            stayer.close()
        stop(display, program)


# ---- second-instance ---------------------------------------------------------------------------

def test_second_instance(args, limits):
    count = args.count or (2000 if not args.wine else 300)
    display, first = start(args.program, args.wine)
    second = None
    tally = Tally()
    sockets = []
    try:
        check(wait_until_serving(limits.start), f'no answer on port {PORT}')
        resources = Resources(first)
        resources.sample('first instance, at the start')
        second = Program(args.program, args.wine, display)
        seen = second.output.wait_for(lambda t: BIND_MESSAGE in t, limits.start)
        check(seen, f'the second instance printed no {BIND_MESSAGE!r}')
        sockets = [client(limits.reply) for _ in range(2)]
        # While the first answers, the second waits: a spinning loop would use about as much
        # processor time as passes.
        cpu_before, at_before = second.cpu_seconds(), time.monotonic()
        ping_pong(sockets, count, limits, tally, deadline=time.monotonic() + limits.run)
        if time.monotonic() - at_before < 3.0:
            time.sleep(3.0 - (time.monotonic() - at_before))
        used = second.cpu_seconds() - cpu_before
        waited = time.monotonic() - at_before
        resources.sample('first instance, at the end')
        tally.report('first instance while the second is up')
        note(f'second instance: {used:.2f} s of processor time over {waited:.1f} s, '
             f'{"up" if second.alive() else "ended"}')
        check(used < 1.0 and used < waited / 3,
              f'the second instance used {used:.2f} s of processor time in {waited:.1f} s')
        check(second.alive(), 'the second instance ended')
        check(first.alive(), 'the first instance ended')
        check(tally.answered == count and tally.wrong == 0 and tally.lost == 0,
              'the first instance did not answer every datagram right')
        resources.check_same(limits)
        # Whatever the second did, the port stays the first's: it answers on after the second
        # is gone.
        second.stop(end_wine=False)
        after = Tally()
        ping_pong(sockets[:1], 10, limits, after, deadline=time.monotonic() + limits.run)
        after.report('first instance after the second ended')
        check(after.answered == 10, 'the first instance stopped answering')
    finally:
        for s in sockets:
            s.close()
        if second:
            if failures:
                note('--- second instance output (end) ---\n' + second.output.text()[-2000:])
            second.stop(end_wine=False)
        stop(display, first)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('test', choices=['ping-pong', 'random-datagrams', 'closed-clients',
                                         'second-instance'])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', help='run the program under Wine in PREFIX')
    parser.add_argument('--count', type=int, help='datagrams or clients (default: per test)')
    parser.add_argument('--sockets', type=int, default=4, help='ping-pong: client sockets')
    parser.add_argument('--seed', type=int, default=20061, help='random-datagrams: the seed')
    parser.add_argument('--preload', metavar='LIBRARY',
                        help='closed-clients, native: refuses the receive after each reply')
    args = parser.parse_args()
    if args.preload and (args.wine or args.test != 'closed-clients'):
        parser.error('--preload is for closed-clients, natively')
    if args.count is not None and not 1 <= args.count <= 10000000:
        parser.error('--count 1 to 10,000,000')
    if not 1 <= args.sockets <= 64:
        parser.error('--sockets 1 to 64')

    taken = port_in_use(PORT)
    if taken:
        print(f'FAIL: {taken}; these tests need it free. Stop that program and run them again.',
              flush=True)
        sys.exit(1)
    limits = Limits(bool(args.wine))
    tests = {'ping-pong': test_ping_pong, 'random-datagrams': test_random_datagrams,
             'closed-clients': test_closed_clients, 'second-instance': test_second_instance}
    tests[args.test](args, limits)
    finish()


if __name__ == '__main__':
    main()
