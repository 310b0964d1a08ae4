"""Starting and stopping the programs that serve UDP, natively or under Wine on a private Xvfb
display, and the client side of talking to them; shared by the end-to-end tests, the soak tests
and scripts/bench.

Every process started here is ended by its PID; under Wine also the Wine server of the caller's
own prefix, and nothing else. Traffic goes to 127.0.0.1 and ::1 only.
"""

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
# The same port over IPv6 loopback (morvane --ipv6).
SERVER6 = ('::1', PORT)
REPLY_SIZE = 512
PREFIX = b'SERVER RECEIVED: '
BANNER_START = 'NAVRIL 1.0 (JUNE 06 2006) [MICROSOFT WINDOWS THREAD VERSION] - [COMPILED '
BIND_MESSAGE = 'NAVRILnet_udp_c::init: Cannot bind local address.\n'
OPEN_MESSAGE = 'NAVRILnet_udp_c::init: cannot open datagram socket.\n'
NOT_OPEN_MESSAGE = 'NAVRILnet_udp_c::receive: This connection is not open.\n'


# ---- Checks ------------------------------------------------------------------------------------

failures = []


def free_udp_port():
    """A UDP port that nothing holds on any address now, never the echo port or the reflector's
    port of 862, for a program the test starts on a port of its own."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(('0.0.0.0', 0))
            port = s.getsockname()[1]
        if port not in (PORT, 862):
            return port


def check(condition, message):
    """Records a failed check and says so at once; gives back the condition."""
    if not condition:
        failures.append(message)
        print('FAIL: ' + message, flush=True)
    return condition


def finish(summary='all checks passed'):
    """Ends a test script: status 1 when a check failed, else the summary."""
    if failures:
        print(f'{len(failures)} check(s) failed', flush=True)
        sys.exit(1)
    print(summary, flush=True)


def note(message):
    print(message, flush=True)


# ---- What the service answers ------------------------------------------------------------------

def pattern(length):
    """length bytes of letters, none of them zero, so that cuts show where they fall."""
    return bytes(0x41 + i % 26 for i in range(length))


def expected_reply(text):
    """The reply to a datagram whose text is text: the line cut to 511 bytes, then zeros."""
    line = (PREFIX + text + b'\n')[:REPLY_SIZE - 1]
    return line + bytes(REPLY_SIZE - len(line))


def reply_for_datagram(datagram):
    """The reply the service owes a datagram, worked out here from the rules, not from the
    program: its first 512 bytes are received, the text ends before the first zero byte; None
    for an empty datagram, which gets no reply."""
    if not datagram:
        return None
    received = datagram[:REPLY_SIZE]
    zero = received.find(0)
    return expected_reply(received if zero < 0 else received[:zero])


def port_in_use(port=PORT):
    """None when UDP port is free on every local address; else why it is not."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(('0.0.0.0', port))
    except OSError as error:
        return f'UDP port {port} is already in use by another program ({error})'
    finally:
        probe.close()
    return None


# ---- Processes ---------------------------------------------------------------------------------

def end_process(process, seconds):
    """Ends a child process that still runs: SIGTERM, and SIGKILL when it has not ended within
    seconds; waits for it either way."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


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

    def lines(self):
        """The lines written so far that have ended: a line still being written (the console of
        Wine draws it a character at a time) is left out, so that no figure is read cut short."""
        return self.text().split('\n')[:-1]

    def wait_closed(self, seconds):
        """Waits at most seconds for the end of the output (every writer gone)."""
        self._thread.join(seconds)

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
        end_process(self.process, 10)


def wine_environment(prefix, display=None):
    """The environment of a Wine program in prefix (cmake/wine-run adds the rest)."""
    env = dict(os.environ, MORVANE_WINEPREFIX=prefix, WINEPREFIX=prefix)
    if display:
        env['DISPLAY'] = display.name
    return env


def end_wine_server(prefix):
    """Ends the Wine server of prefix and the helper processes it started, and waits for them."""
    env = wine_environment(prefix)
    for flag in ('-k', '-w'):
        subprocess.run(['wineserver', flag], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)


class Program:
    """A program under test, its output collected; natively or under Wine.

    Under Wine the process started is the Wine loader, which becomes the Windows program itself:
    its PID is the program's, and /proc shows the Wine process's memory and descriptors.

    The output comes through a terminal by default, so that the program writes it line by line.
    terminal=False gives it a pipe instead; a Windows console program under Wine needs that, as
    Wine's console on a terminal now and then leaves a write of the program hanging for good.
    """

    def __init__(self, path, wine_prefix=None, display=None, preload=None, args=(),
                 terminal=True):
        self.wine_prefix = wine_prefix
        env = dict(os.environ)
        env.pop('NAVRIL_DEBUG', None)
        if preload:
            env['LD_PRELOAD'] = preload
            # A sanitizer runtime wants to be loaded first; here it is second, on purpose.
            env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS'),
                                                         'verify_asan_link_order=0']))
        if wine_prefix:
            env.update(wine_environment(wine_prefix, display))
            command = [WINE_RUN, path, *args]
        else:
            command = [path, *args]
        self.env = env
        if terminal:
            # Line by line (a pipe would hold the output in the run-time's buffer); raw, so that
            # line feeds arrive as written; wide enough that no message wraps.
            reader, writer = pty.openpty()
            tty.setraw(writer)
            fcntl.ioctl(writer, termios.TIOCSWINSZ, struct.pack('HHHH', 50, 1000, 0, 0))
        else:
            reader, writer = os.pipe()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=writer,
                                        stderr=writer, env=env)
        os.close(writer)
        self.output = Output(reader)
        self._reader = reader

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def cpu_seconds(self):
        """User and system time of the process so far (all its threads), from /proc."""
        with open(f'/proc/{self.process.pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        ticks = os.sysconf('SC_CLK_TCK')
        return (int(fields[11]) + int(fields[12])) / ticks

    def resident_kib(self):
        """Resident memory of the process (VmRSS of /proc/PID/status), in KiB."""
        with open(f'/proc/{self.process.pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
        raise RuntimeError('no VmRSS for process %d' % self.process.pid)

    def descriptors(self):
        """The number of descriptors the process has open (entries of /proc/PID/fd)."""
        return len(os.listdir(f'/proc/{self.process.pid}/fd'))

    def stop(self, end_wine=True):
        """Ends the program; under Wine, unless end_wine is false, also the Wine server of its
        prefix (which ends every other program of that prefix)."""
        end_process(self.process, 5)
        if self.wine_prefix and end_wine:
            end_wine_server(self.wine_prefix)
        try:
            os.close(self._reader)
        except OSError:
            pass


def prepare_wine_prefix(prefix):
    """Makes a 32-bit Wine prefix once; later runs reuse it."""
    if os.path.exists(os.path.join(prefix, 'system.reg')):
        return
    note(f'preparing a Wine prefix (once): {prefix}')
    env = dict(wine_environment(prefix), WINEARCH='win32', WINEDEBUG='-all',
               WINEDLLOVERRIDES='mscoree,mshtml=')
    env.pop('DISPLAY', None)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    subprocess.run(['wineboot', '--init'], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(['wineserver', '-w'], env=env, timeout=120)
    if not os.path.exists(os.path.join(prefix, 'system.reg')):
        raise RuntimeError('could not prepare the Wine prefix ' + prefix)


def start(program_path, wine_prefix=None, preload=None, args=()):
    """The program started with args (under Wine in wine_prefix, on a private display), with that
    display or None: both to be stopped by the caller."""
    display = None
    if wine_prefix:
        prepare_wine_prefix(wine_prefix)
        display = Display()
    try:
        program = Program(program_path, wine_prefix, display, preload, args)
    except Exception:
        if display:
            display.stop()
        raise
    return display, program


# ---- UDP clients -------------------------------------------------------------------------------

def family_of(server):
    """The socket family of an (address, port): IPv6 for an address with a colon."""
    return socket.AF_INET6 if ':' in server[0] else socket.AF_INET


def client(timeout, family=socket.AF_INET):
    """A UDP client socket on loopback (127.0.0.1, or ::1 for AF_INET6)."""
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind(('::1' if family == socket.AF_INET6 else '127.0.0.1', 0))
    s.settimeout(timeout)
    return s


def receive_reply(s):
    """(data, sender) of the next datagram, or (None, None) when none comes in time."""
    try:
        return s.recvfrom(70000)
    except socket.timeout:
        return None, None


def wait_until_serving(seconds, server=SERVER):
    """Sends a probe every half second until the server answers; True once it does."""
    deadline = time.monotonic() + seconds
    with client(0.5, family_of(server)) as s:
        while time.monotonic() < deadline:
            s.sendto(b'ready?', server)
            data, _ = receive_reply(s)
            if data is not None:
                # A late answer to an earlier probe may follow; let it go with the socket.
                return True
    return False
