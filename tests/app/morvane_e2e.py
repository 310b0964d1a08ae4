#!/usr/bin/env python3
"""End-to-end tests of the running program: starts morvane (natively) or morvane.exe (under Wine
on a private Xvfb display) as a child process and talks UDP to 127.0.0.1:8001.

  morvane_e2e.py echo       PROGRAM [--wine PREFIX --artifacts DIR]
  morvane_e2e.py resets     PROGRAM --preload LIBRARY   (native only)
  morvane_e2e.py port-taken PROGRAM [--wine PREFIX]
  morvane_e2e.py no-sockets PROGRAM --preload LIBRARY   (native only)

echo:       the banner reaches standard output; one table of datagram cases, every reply 512 bytes
            from 127.0.0.1:8001 to the socket that sent; clients with closed ports do not hold up
            the next one. Under Wine also the window, read from X, and a screenshot.
resets:     echo, with LIBRARY (preloaded) failing the receive after every reply, as Windows does
            when the client's port is closed: the service answers the next client at once.
port-taken: with 8001 held by the test, the bind message appears and the program waits without
            spinning a processor.
no-sockets: when no socket can be made (LIBRARY, preloaded, refuses every socket()), the not-open
            message comes about once a second and the program does not spin.

Every process the test starts is ended by its PID; under Wine also the Wine server of the test's
own prefix. Traffic goes to 127.0.0.1 only.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(TOP, 'cmake', 'wine-run')

PORT = 8001
SERVER = ('127.0.0.1', PORT)
REPLY_SIZE = 512
PREFIX = b'SERVER RECEIVED: '
BANNER_START = 'NAVRIL 1.0 (JUNE 06 2006) [MICROSOFT WINDOWS THREAD VERSION] - [COMPILED '
BIND_MESSAGE = 'NAVRILnet_udp_c::init: Cannot bind local address.\n'
OPEN_MESSAGE = 'NAVRILnet_udp_c::init: cannot open datagram socket.\n'
NOT_OPEN_MESSAGE = 'NAVRILnet_udp_c::receive: This connection is not open.\n'

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print('FAIL: ' + message, flush=True)
    return condition


def note(message):
    print(message, flush=True)


def pattern(length):
    """length bytes of letters, none of them zero, so that cuts show where they fall."""
    return bytes(0x41 + i % 26 for i in range(length))


def expected_reply(text):
    """The reply to a datagram whose text is text: the line cut to 511 bytes, then zeros."""
    line = (PREFIX + text + b'\n')[:REPLY_SIZE - 1]
    return line + bytes(REPLY_SIZE - len(line))


def ensure_port_free():
    """Fails the test at once, saying why, when another program holds UDP port 8001."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(('0.0.0.0', PORT))
    except OSError as error:
        print(f'FAIL: UDP port {PORT} is already in use by another program ({error}); '
              'these tests need it free. Stop that program and run them again.', flush=True)
        sys.exit(1)
    finally:
        probe.close()


# ---- Processes ---------------------------------------------------------------------------------

class Output:
    """Collects what a child writes to its terminal, from a reader thread."""

    def __init__(self, master_fd):
        self._fd = master_fd
        self._data = bytearray()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self._fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self._lock:
                self._data += chunk

    def text(self):
        with self._lock:
            data = bytes(self._data)
        return terminal_text(data)

    def wait_for(self, predicate, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if predicate(self.text()):
                return True
            time.sleep(0.05)
        return predicate(self.text())


# Wine draws a program's console output on a terminal with control sequences: the cursor hidden
# and shown around each character, a blank as "erase to end of line, one column right".
CURSOR_RIGHT = re.compile(rb'\x1b\[(\d*)C')
OTHER_CONTROL = re.compile(rb'\x1b\[[?0-9;]*[A-Za-z]')


def terminal_text(data):
    """The text that data shows on a terminal, lines ended by a line feed alone."""
    data = CURSOR_RIGHT.sub(lambda m: b' ' * int(m.group(1) or b'1'), data)
    data = OTHER_CONTROL.sub(b'', data)
    return data.replace(b'\r\n', b'\n').decode('latin-1')


class Display:
    """A private Xvfb display, ended by its PID."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-nolisten', 'tcp', '-screen', '0',
             '1024x768x24'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b''
        deadline = time.monotonic() + 30
        while not number.endswith(b'\n') and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1.0)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError('Xvfb did not start')
        self.name = ':' + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Program:
    """The program under test, its terminal output collected; natively or under Wine."""

    def __init__(self, path, wine_prefix=None, display=None, preload=None):
        self.wine_prefix = wine_prefix
        env = dict(os.environ)
        env.pop('NAVRIL_DEBUG', None)
        if preload:
            env['LD_PRELOAD'] = preload
            # A sanitizer runtime wants to be loaded first; here it is second, on purpose.
            env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS'),
                                                         'verify_asan_link_order=0']))
        if wine_prefix:
            env['MORVANE_WINEPREFIX'] = wine_prefix
            env['WINEPREFIX'] = wine_prefix
            env['DISPLAY'] = display.name
            command = [WINE_RUN, path]
        else:
            command = [path]
        self.env = env
        # A terminal, so that the program's standard output reaches us line by line (a pipe
        # would hold it in the run-time's buffer); raw, so that line feeds arrive as written.
        master, slave = pty.openpty()
        tty.setraw(slave)
        # Wide enough that no message wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 50, 1000, 0, 0))
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave,
                                        stderr=slave, env=env)
        os.close(slave)
        self.output = Output(master)
        self._master = master

    def alive(self):
        return self.process.poll() is None

    def cpu_seconds(self):
        """User and system time of the process so far (all its threads), from /proc."""
        with open(f'/proc/{self.process.pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        ticks = os.sysconf('SC_CLK_TCK')
        return (int(fields[11]) + int(fields[12])) / ticks

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.wine_prefix:
            # The Wine server and the helper processes of our own prefix, and nothing else.
            subprocess.run(['wineserver', '-k'], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            subprocess.run(['wineserver', '-w'], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        try:
            os.close(self._master)
        except OSError:
            pass


def prepare_wine_prefix(prefix):
    """Makes the test's own 32-bit Wine prefix once; later runs reuse it."""
    if os.path.exists(os.path.join(prefix, 'system.reg')):
        return
    note(f'preparing a Wine prefix for the end-to-end tests (once): {prefix}')
    env = dict(os.environ, MORVANE_WINEPREFIX=prefix, WINEPREFIX=prefix, WINEARCH='win32',
               WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
    env.pop('DISPLAY', None)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    subprocess.run(['wineboot', '--init'], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(['wineserver', '-w'], env=env, timeout=120)
    if not os.path.exists(os.path.join(prefix, 'system.reg')):
        raise RuntimeError('could not prepare the Wine prefix ' + prefix)


def start(args, preload=None):
    """Display (under Wine) and program, both to be stopped by the caller."""
    display = None
    if args.wine:
        prepare_wine_prefix(args.wine)
        display = Display()
    try:
        program = Program(args.program, args.wine, display, preload)
    except Exception:
        if display:
            display.stop()
        raise
    return display, program


# ---- UDP clients -------------------------------------------------------------------------------

def client(timeout):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', 0))
    s.settimeout(timeout)
    return s


def receive_reply(s):
    """(data, sender) of the next datagram, or (None, None) when none comes in time."""
    try:
        return s.recvfrom(70000)
    except socket.timeout:
        return None, None


def wait_until_serving(seconds):
    """Sends a probe every half second until the service answers; True once it does."""
    deadline = time.monotonic() + seconds
    with client(0.5) as s:
        while time.monotonic() < deadline:
            s.sendto(b'ready?', SERVER)
            data, _ = receive_reply(s)
            if data is not None:
                # A late answer to an earlier probe may follow; let it go with the socket.
                return True
    return False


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


def check_reply(name, data, sender, text):
    if not check(data is not None, f'{name}: no reply'):
        return
    check(len(data) == REPLY_SIZE, f'{name}: reply of {len(data)} bytes, not {REPLY_SIZE}')
    check(sender == SERVER, f'{name}: reply from {sender}, not {SERVER}')
    want = expected_reply(text)
    if data != want:
        at = next((i for i in range(min(len(data), len(want))) if data[i] != want[i]),
                  min(len(data), len(want)))
        check(False, f'{name}: reply differs from the expected one at byte {at}: '
                     f'{data[max(0, at - 8):at + 8]!r} instead of {want[max(0, at - 8):at + 8]!r}')


def datagram_cases(reply_wait):
    sockets = []
    try:
        for name, datagram, text in DATAGRAM_CASES:
            s = client(reply_wait)
            sockets.append(s)
            s.sendto(datagram, SERVER)
            data, sender = receive_reply(s)
            check_reply(name, data, sender, text)

        # An empty datagram gets no reply: the first reply this socket gets is the one to the
        # datagram it sends next (one datagram is served at a time, in order).
        s = client(reply_wait)
        sockets.append(s)
        s.sendto(b'', SERVER)
        s.sendto(b'after empty', SERVER)
        data, sender = receive_reply(s)
        check_reply('empty datagram, then "after empty"', data, sender, b'after empty')

        # A long datagram, then a short one from another socket: the second reply holds the
        # short text alone, nothing of the first datagram.
        first, second = client(reply_wait), client(reply_wait)
        sockets += [first, second]
        first.sendto(pattern(600), SERVER)
        data, sender = receive_reply(first)
        check_reply('long datagram', data, sender, pattern(494))
        second.sendto(b'hi', SERVER)
        data, sender = receive_reply(second)
        check_reply('short datagram after a long one from another socket', data, sender, b'hi')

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


def closed_clients_do_not_hold_up(reply_wait):
    """Clients that close their port before the reply comes must not delay the next client.

    Where the platform reports the closed port (Windows: the next receive fails with a reset), a
    loop that rested after that failure would keep the next client waiting a second per closed
    client; three of them would cost three seconds.
    """
    for _ in range(3):
        s = client(reply_wait)
        s.sendto(b'gone', SERVER)
        s.close()
    with client(reply_wait) as s:
        sent_at = time.monotonic()
        s.sendto(b'next', SERVER)
        data, sender = receive_reply(s)
        waited = time.monotonic() - sent_at
        check_reply('client after three closed ones', data, sender, b'next')
        check(waited < 2.0, f'client after three closed ones waited {waited:.1f} s for its reply')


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


def banner_seen(text):
    return any(line.startswith(BANNER_START) and line.endswith(']')
               for line in text.split('\n'))


# ---- The tests ---------------------------------------------------------------------------------

RESET_NOTE = '[preload: receive refused]\n'


def test_echo(args):
    start_wait = 120 if args.wine else 20
    reply_wait = 10 if args.wine else 5
    display, program = start(args, preload=args.preload)
    try:
        check(wait_until_serving(start_wait), f'no answer on port {PORT} within {start_wait} s')
        if args.wine:
            check_window(display, args.artifacts)
        check(program.output.wait_for(banner_seen, 10),
              'the banner did not reach standard output')
        datagram_cases(reply_wait)
        closed_clients_do_not_hold_up(reply_wait)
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
        display, program = start(args)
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
    display, program = start(args, preload=args.preload)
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
    args = parser.parse_args()
    needs_preload = args.test in ('resets', 'no-sockets')
    if needs_preload != bool(args.preload) or (args.preload and args.wine):
        parser.error('resets and no-sockets run natively only, with --preload; the others without')

    if args.test != 'no-sockets':  # that one never binds the port
        ensure_port_free()
    tests = {'echo': test_echo, 'resets': test_echo, 'port-taken': test_port_taken,
             'no-sockets': test_no_sockets}
    tests[args.test](args)
    if failures:
        print(f'{len(failures)} check(s) failed', flush=True)
        sys.exit(1)
    print('all checks passed', flush=True)


if __name__ == '__main__':
    main()
