#!/usr/bin/env python3
"""End-to-end tests of the running program: starts morvane (natively) or morvane.exe (under Wine
on a private Xvfb display) as a child process and talks UDP to 127.0.0.1:8001.

  morvane_e2e.py echo       PROGRAM [--wine PREFIX --artifacts DIR] [--with-stamp] [--ipv6]
  morvane_e2e.py resets     PROGRAM --preload LIBRARY   (native only)
  morvane_e2e.py port-taken PROGRAM [--wine PREFIX]
  morvane_e2e.py no-sockets PROGRAM --preload LIBRARY   (native only)

echo:       the banner reaches standard output; one table of datagram cases, every reply 512 bytes
            from 127.0.0.1:8001 to the socket that sent; clients with closed ports do not hold up
            the next one; a reply leaves from the address its datagram was sent to (127.0.0.5),
            so that a client with a connected socket gets it. Under Wine also the window, read
            from X, and a screenshot. With --with-stamp the same, with the program's
            Session-Reflector on a free high port beside the echo service (--stamp-port), which
            must answer a test packet as well. With --ipv6 the program is started with --ipv6,
            and the same table and the closed clients go over [::1]:8001 as over 127.0.0.1:8001
            (every reply byte for byte the same), a connected IPv6 client gets its reply, the
            IPv4 cases are unchanged beside IPv6, and with --with-stamp the reflector answers
            at [::1] too.
resets:     echo, with LIBRARY (preloaded) failing the receive after every reply, as Windows does
            when the client's port is closed: the service answers the next client at once.
port-taken: with 8001 held by the test, the bind message appears and the program waits without
            spinning a processor.
no-sockets: when no socket can be made (LIBRARY, preloaded, refuses every socket()), the not-open
            message comes about once a second and the program does not spin.

Every process the test starts is ended by its PID; under Wine also the Wine server of the test's
own prefix. Traffic goes to 127.0.0.1, 127.0.0.5 and ::1 only.
"""

import argparse
import os
import socket
import subprocess
import sys
import time

from morvane_process import (BANNER_START, BIND_MESSAGE, NOT_OPEN_MESSAGE, OPEN_MESSAGE, PORT,
                             REPLY_SIZE, SERVER, SERVER6, check, client, expected_reply, failures,
                             family_of, finish, free_udp_port, note, pattern, port_in_use,
                             receive_reply, start, wait_until_serving)



def ensure_port_free():
    """Fails the test at once, saying why, when another program holds UDP port 8001."""
    taken = port_in_use(PORT)
    if taken:
        print(f'FAIL: {taken}; these tests need it free. Stop that program and run them again.',
              flush=True)
        sys.exit(1)


# ---- Processes ---------------------------------------------------------------------------------

# ---- UDP clients -------------------------------------------------------------------------------

# The datagram cases: what is sent, and the text that the reply must hold.
DATAGRAM_CASES = [
    ('hello', b'hello', b'hello'),
    ('zero as third byte', b'ab\x00cd', b'ab'),
    ('percent signs are text', b'%s%n%x%%', b'%s%n%x%%'),
    ('bytes above 127', b'\xff\x80\x01', b'\xff\x80\x01'),
    ('493 bytes: whole, with line feed', pattern(493), pattern(493)),
    ('494 bytes: whole, no line feed', pattern(494), pattern(494)),
    ('600 bytes: cut to 494', pattern(600), pattern(494)),
    ('65,507 bytes: cut to 494', pattern(65507), pattern(494)),
]


def check_reply(name, data, sender, text, server=SERVER):
    if not check(data is not None, f'{name}: no reply'):
        return
    check(len(data) == REPLY_SIZE, f'{name}: reply of {len(data)} bytes, not {REPLY_SIZE}')
    # An IPv6 sender comes with its flow information and scope: the address and port count.
    check(sender[:2] == server, f'{name}: reply from {sender}, not {server}')
    want = expected_reply(text)
    if data != want:
        at = next((i for i in range(min(len(data), len(want))) if data[i] != want[i]),
                  min(len(data), len(want)))
        check(False, f'{name}: reply differs from the expected one at byte {at}: '
                     f'{data[max(0, at - 8):at + 8]!r} instead of {want[max(0, at - 8):at + 8]!r}')


def datagram_cases(reply_wait, server=SERVER):
    """The table at server, over its family: the same cases and replies on both."""
    family = family_of(server)
    where = f' at {server[0]}' if server != SERVER else ''
    sockets = []
    try:
        for name, datagram, text in DATAGRAM_CASES:
            s = client(reply_wait, family)
            sockets.append(s)
            s.sendto(datagram, server)
            data, sender = receive_reply(s)
            check_reply(name + where, data, sender, text, server)

        # An empty datagram gets no reply: the first reply this socket gets is the one to the
        # datagram it sends next (one datagram is served at a time, in order).
        s = client(reply_wait, family)
        sockets.append(s)
        s.sendto(b'', server)
        s.sendto(b'after empty', server)
        data, sender = receive_reply(s)
        check_reply('empty datagram, then "after empty"' + where, data, sender, b'after empty',
                    server)

        # A long datagram, then a short one from another socket: the second reply holds the
        # short text alone, nothing of the first datagram.
        first, second = client(reply_wait, family), client(reply_wait, family)
        sockets += [first, second]
        first.sendto(pattern(600), server)
        data, sender = receive_reply(first)
        check_reply('long datagram' + where, data, sender, pattern(494), server)
        second.sendto(b'hi', server)
        data, sender = receive_reply(second)
        check_reply('short datagram after a long one from another socket' + where, data, sender,
                    b'hi', server)

        # Every reply went to the socket that sent, once: nothing else is waiting anywhere.
        time.sleep(0.2)
        for s in sockets:
            s.setblocking(False)
            try:
                extra, _ = s.recvfrom(70000)
                check(False, f'a socket got a datagram it was not owed: {extra[:40]!r}')
            except BlockingIOError:
                pass
    finally:
        for s in sockets:
            s.close()


def closed_clients_do_not_hold_up(reply_wait, server=SERVER):
    """Clients that close their port before the reply comes must not delay the next client.

    Where the platform reports the closed port (Windows: the next receive fails with a reset), a
    loop that rested after that failure would keep the next client waiting a second per closed
    client; three of them would cost three seconds.
    """
    for _ in range(3):
        s = client(reply_wait, family_of(server))
        s.sendto(b'gone', server)
        s.close()
    with client(reply_wait, family_of(server)) as s:
        sent_at = time.monotonic()
        s.sendto(b'next', server)
        data, sender = receive_reply(s)
        waited = time.monotonic() - sent_at
        check_reply('client after three closed ones', data, sender, b'next', server)
        check(waited < 2.0, f'client after three closed ones waited {waited:.1f} s for its reply')


# A second address of this host's, beside 127.0.0.1: the service is bound to every address.
OTHER_ADDRESS = '127.0.0.5'


def replies_from_the_address_written_to(reply_wait, wine):
    """A reply leaves from the address its datagram was sent to, not from the one the route back
    picks (127.0.0.1): so a client with a connected socket (connect, then send and recv, as most
    UDP clients work), which takes datagrams from its peer's address alone, gets its reply.

    Wine takes the control data of WSASendMsg and ignores it, so under Wine the reply may leave
    from 127.0.0.1; then the connected clients are not asked (they would wait in vain), and the
    test says so. A Wine that sends from the address asked gets the whole test.
    """
    other = (OTHER_ADDRESS, PORT)
    with client(reply_wait) as s:
        s.sendto(b'to the other address', other)
        data, sender = receive_reply(s)
    if not check(data is not None, f'no reply to a datagram sent to {other}'):
        return
    check(data == expected_reply(b'to the other address'), 'the reply from the other address '
          'is not the one owed')
    if wine and sender == SERVER:
        note(f'under Wine the reply to {other} came from {sender}: its WSASendMsg ignores the '
             'source address; connected clients not asked')
        return
    check(sender == other, f'the reply to {other} came from {sender}')

    for address in (OTHER_ADDRESS, SERVER[0]):
        name = f'connected client of {address}:{PORT}'
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(reply_wait)
            s.connect((address, PORT))
            s.send(b'connected')
            try:
                data = s.recv(70000)
            except socket.timeout:
                data = None
            # A connected socket takes datagrams from its peer alone.
            check_reply(name, data, (address, PORT), b'connected', server=(address, PORT))


def connected_ipv6_client(reply_wait):
    """A client with a connected IPv6 socket, which takes datagrams from [::1]:8001 alone, gets
    its reply: it leaves from the address written to on IPv6 as on IPv4."""
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as s:
        s.settimeout(reply_wait)
        s.connect(SERVER6)
        s.send(b'connected over IPv6')
        try:
            data = s.recv(70000)
        except socket.timeout:
            data = None
        check_reply('connected client of [::1]:8001', data, SERVER6, b'connected over IPv6',
                    server=SERVER6)


def check_window(display, artifacts):
    """The main window from X: one titled "Morvane", mapped; and a screenshot of the display."""
    env = dict(os.environ, DISPLAY=display.name)
    windows = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not windows:
        found = subprocess.run(['xdotool', 'search', '--name', '^Morvane$'], env=env,
                               capture_output=True, text=True, timeout=30)
        windows = found.stdout.split()
        if not windows:
            time.sleep(0.5)
    if not check(windows, 'no window named "Morvane" on the display'):
        return
    viewable = False
    for window in windows:
        info = subprocess.run(['xwininfo', '-id', window], env=env, capture_output=True,
                              text=True, timeout=30).stdout
        if '"Morvane"' in info and 'Map State: IsViewable' in info:
            viewable = True
            size = [line.strip() for line in info.splitlines()
                    if line.strip().startswith(('Width:', 'Height:'))]
            note(f'window {window}: "Morvane", mapped, {", ".join(size)}')
    check(viewable, 'the window "Morvane" is not mapped')
    os.makedirs(artifacts, exist_ok=True)
    shot = os.path.join(artifacts, 'morvane-wine.png')
    subprocess.run(['import', '-window', 'root', shot], env=env, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if check(os.path.isfile(shot) and os.path.getsize(shot) > 0, 'no screenshot was written'):
        note('screenshot: ' + shot)




def reflector_answers(port, reply_wait, address='127.0.0.1'):
    """The reflector beside the echo service answers a sender packet of 44 octets with 44,
    its sequence number copied at octet 24."""
    packet = bytes.fromhex('0000abcd') + bytes(40)
    with client(reply_wait, family_of((address, port))) as s:
        s.sendto(packet, (address, port))
        data, sender = receive_reply(s)
    if not check(data is not None, f'the reflector at {address} port {port} did not answer'):
        return
    check(len(data) == 44 and data[24:28] == packet[:4] and sender[:2] == (address, port),
          f'the reflector answered {data[:44].hex()} from {sender}')


def banner_seen(text):
    return any(line.startswith(BANNER_START) and line.endswith(']')
               for line in text.split('\n'))


# ---- The tests ---------------------------------------------------------------------------------

RESET_NOTE = '[preload: receive refused]\n'


def test_echo(args):
    start_wait = 120 if args.wine else 20
    reply_wait = 10 if args.wine else 5
    stamp_port = free_udp_port() if args.with_stamp else None
    options = (('--stamp-port', str(stamp_port)) if stamp_port else ()) + (
        ('--ipv6',) if args.ipv6 else ())
    # Over IPv6 as over IPv4, the one table of cases.
    servers = [SERVER, SERVER6] if args.ipv6 else [SERVER]
    display, program = start(args.program, args.wine, args.preload, options)
    try:
        for server in servers:
            check(wait_until_serving(start_wait, server),
                  f'no answer at {server} within {start_wait} s')
        if args.wine:
            check_window(display, args.artifacts)
        check(program.output.wait_for(banner_seen, 10),
              'the banner did not reach standard output')
        for server in servers:
            datagram_cases(reply_wait, server)
            closed_clients_do_not_hold_up(reply_wait, server)
        replies_from_the_address_written_to(reply_wait, args.wine)
        if args.ipv6:
            connected_ipv6_client(reply_wait)
        if stamp_port:
            for server in servers:
                reflector_answers(stamp_port, reply_wait, server[0])
        check(program.alive(), 'the program ended')
        if args.test == 'resets':
            refused = program.output.text().count(RESET_NOTE)
            note(f'receives refused after a reply: {refused}')
            check(refused >= len(DATAGRAM_CASES), f'only {refused} receives were refused: the '
                  'preloaded library did not reach the program\'s receive')
    finally:
        output = program.output.text()
        program.stop()
        if display:
            display.stop()
    if failures:
        note('--- program output ---\n' + output[-4000:])


def measure_calm(program, seconds=3.0):
    """CPU seconds that the program used over a few seconds of waiting."""
    before = program.cpu_seconds()
    time.sleep(seconds)
    used = program.cpu_seconds() - before
    note(f'CPU time over {seconds:.0f} s: {used:.2f} s')
    return used


def test_port_taken(args):
    start_wait = 120 if args.wine else 20
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(('0.0.0.0', PORT))
    display = program = None
    try:
        display, program = start(args.program, args.wine)
        check(program.output.wait_for(lambda t: BIND_MESSAGE in t, start_wait),
              f'no bind message {BIND_MESSAGE!r} within {start_wait} s')
        # A spinning loop would use about as much CPU as time passes.
        used = measure_calm(program)
        check(used < 1.0, f'the program used {used:.2f} s of CPU in 3 s while it could not serve')
        check(program.alive(), 'the program ended')
    finally:
        output = program.output.text() if program else ''
        if program:
            program.stop()
        if display:
            display.stop()
        holder.close()
    if failures:
        note('--- program output ---\n' + output[-4000:])


def test_no_sockets(args):
    display, program = start(args.program, args.wine, args.preload)
    try:
        check(program.output.wait_for(lambda t: NOT_OPEN_MESSAGE in t, 20),
              f'no message {NOT_OPEN_MESSAGE!r} within 20 s')
        check(OPEN_MESSAGE in program.output.text(), f'no message {OPEN_MESSAGE!r}')
        count_before = program.output.text().count(NOT_OPEN_MESSAGE)
        used = measure_calm(program)
        # About one a second; a loop without its rest would print thousands.
        new = program.output.text().count(NOT_OPEN_MESSAGE) - count_before
        note(f'not-open messages over 3 s: {new}')
        check(1 <= new <= 8, f'{new} not-open messages in 3 s, expected about 3')
        check(used < 1.0, f'the program used {used:.2f} s of CPU in 3 s while it could not serve')
        check(program.alive(), 'the program ended')
    finally:
        output = program.output.text()
        program.stop()
    if failures:
        note('--- program output ---\n' + output[-4000:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('test', choices=['echo', 'resets', 'port-taken', 'no-sockets'])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', help='run the program under Wine in PREFIX')
    parser.add_argument('--artifacts', metavar='DIR', default='.', help='where the screenshot goes')
    parser.add_argument('--preload', metavar='LIBRARY',
                        help='resets, no-sockets: the library preloaded into the program')
    parser.add_argument('--with-stamp', action='store_true',
                        help='echo: with the Session-Reflector beside the echo service')
    parser.add_argument('--ipv6', action='store_true',
                        help='echo: morvane --ipv6, the cases over [::1] beside 127.0.0.1')
    args = parser.parse_args()
    needs_preload = args.test in ('resets', 'no-sockets')
    if needs_preload != bool(args.preload) or (args.preload and args.wine):
        parser.error('resets and no-sockets run natively only, with --preload; the others without')
    if (args.with_stamp or args.ipv6) and args.test != 'echo':
        parser.error('--with-stamp and --ipv6 go with echo only')

    if args.test != 'no-sockets':  # that one never binds the port
        ensure_port_free()
    tests = {'echo': test_echo, 'resets': test_echo, 'port-taken': test_port_taken,
             'no-sockets': test_no_sockets}
    tests[args.test](args)
    finish()


if __name__ == '__main__':
    main()
