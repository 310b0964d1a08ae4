#!/usr/bin/env python3
"""End-to-end test of the responsive window: starts morvane.exe --responsive under Wine on a
private Xvfb display and works its window from X, as a user would.

  morvane_window_e2e.py PROGRAM --wine PREFIX --artifacts DIR

- The count of datagrams answered changes after traffic, and only then: of three screenshots of
  the window, two before the traffic with time for redraws between them and one after it, the
  line of that count is the same in the first two and differs in the third (all kept in DIR).
  The other lines change with time alone (the rate over the last seconds, the bandwidth now), so
  they are left out of the comparison.
- The About dialog opens through the Help menu, Alt+? and Alt+/ (a window titled "About Morvane"
  appears, and its OK closes it), while the service keeps answering.
- File > Exit ends the process with status 0; so does the close box (the window manager's
  WM_DELETE_WINDOW message, sent here from X since Xvfb has no window manager).

Every process the test starts is ended by its PID, and the Wine server of the test's own prefix.
Traffic goes to 127.0.0.1 only.
"""

import argparse
import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

from morvane_process import (PORT, SERVER, check, client, end_wine_server, finish, note,
                             port_in_use, receive_reply, start, wait_until_serving)

START_WAIT = 120
# The client area's text, in window coordinates: below the menu bar, the seven lines of counters,
# and the first of them alone, "Datagrams answered: N  (dropped by the limit: M)".
COUNTER_REGION = '460x150+0+28'
ANSWERED_REGION = '460x15+0+30'


class X:
    """The display's windows, through xdotool and ImageMagick."""

    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display.name)

    def windows(self, title, seconds=0.0):
        """Ids of the visible windows named title, waiting at most seconds for one."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name',
                                        f'^{title}$'], env=self.env, capture_output=True,
                                       text=True, timeout=10)
                ids = found.stdout.split()
            except subprocess.TimeoutExpired:
                # The X server answers no one while a client holds it (a grab).
                note(f'xdotool search for "{title}" did not finish')
                ids = []
            if ids or time.monotonic() >= deadline:
                return ids
            time.sleep(0.2)

    def gone(self, title, seconds):
        deadline = time.monotonic() + seconds
        while self.windows(title) and time.monotonic() < deadline:
            time.sleep(0.2)
        return not self.windows(title)

    def keys(self, window, *keys):
        for key in keys:
            subprocess.run(['xdotool', 'key', '--window', window, key], env=self.env,
                           capture_output=True, timeout=30)
            time.sleep(0.3)

    def screenshot(self, window, path):
        subprocess.run(['import', '-window', window, path], env=self.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return os.path.isfile(path) and os.path.getsize(path) > 0

    def differing_pixels(self, first, second, region):
        """The number of pixels that differ between two pictures within region (WxH+X+Y)."""
        crops = []
        for path in (first, second):
            crop = path[:-4] + '-region.png'
            subprocess.run(['convert', path, '-crop', region, '+repage', crop], timeout=60)
            crops.append(crop)
        done = subprocess.run(['compare', '-metric', 'AE', *crops, 'null:'], capture_output=True,
                              text=True, timeout=60)
        for crop in crops:
            os.remove(crop)
        try:
            return int(float(done.stderr.split()[0]))
        except (IndexError, ValueError):
            return -1

    def close_box(self, window):
        """What a window manager sends when the close box is clicked: WM_DELETE_WINDOW."""
        xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11') or 'libX11.so.6')
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                    ctypes.c_void_p]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),
                        ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                        ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                        ('format', ctypes.c_int), ('data', ctypes.c_long * 5),
                        ('pad', ctypes.c_long * 24)]

        display = xlib.XOpenDisplay(self.env['DISPLAY'].encode())
        if not display:
            return False
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = xlib.XInternAtom(display, b'WM_PROTOCOLS', 0)
        event.format = 32
        event.data[0] = xlib.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
        event.data[1] = 0  # CurrentTime
        sent = xlib.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        xlib.XFlush(display)
        xlib.XCloseDisplay(display)
        return sent != 0


def exit_status(program, seconds):
    try:
        return program.process.wait(seconds)
    except subprocess.TimeoutExpired:
        return None


def traffic(count):
    """count datagrams answered one after the other; the number answered."""
    answered = 0
    with client(5) as s:
        for i in range(count):
            s.sendto(b'traffic %d' % i, SERVER)
            data, _ = receive_reply(s)
            answered += data is not None
    return answered


def started_window(args):
    display, program = start(args.program, args.wine, args=('--responsive',))
    x = X(display)
    serving = wait_until_serving(START_WAIT)
    windows = x.windows('Morvane', 30)
    check(serving, f'no answer on port {PORT} within {START_WAIT} s')
    check(windows, 'no window named "Morvane" on the display')
    return display, program, x, windows[0] if windows and serving else None


def about_dialog_opens(x, window, how, *keys):
    x.keys(window, *keys)
    dialogs = x.windows('About Morvane', 10)
    if not check(dialogs, f'{how}: no window "About Morvane"'):
        return
    # The dialog is modal on the window's thread; the service answers on its own.
    check(traffic(3) == 3, f'{how}: the service did not answer while the dialog was open')
    x.keys(dialogs[0], 'Return')
    check(x.gone('About Morvane', 10), f'{how}: OK did not close the dialog')


def test_counters_about_and_exit(args):
    display, program, x, window = started_window(args)
    try:
        if window is None:
            return
        os.makedirs(args.artifacts, exist_ok=True)
        before = os.path.join(args.artifacts, 'morvane-responsive-before.png')
        still = os.path.join(args.artifacts, 'morvane-responsive-still.png')
        after = os.path.join(args.artifacts, 'morvane-responsive-after.png')
        time.sleep(0.6)  # a redraw after the probes
        check(x.screenshot(window, before), 'no screenshot before the traffic')
        time.sleep(1.0)  # at least four redraws, and no traffic
        check(x.screenshot(window, still), 'no second screenshot before the traffic')
        check(traffic(25) == 25, 'not every datagram was answered')
        time.sleep(1.0)  # at least four redraws
        check(x.screenshot(window, after), 'no screenshot after the traffic')
        timed = x.differing_pixels(before, still, COUNTER_REGION)
        quiet = x.differing_pixels(before, still, ANSWERED_REGION)
        changed = x.differing_pixels(still, after, ANSWERED_REGION)
        note(f'screenshots {before} and {still}, without traffic: {timed} pixels differ in the '
             f'counters, {quiet} in the answered count; {still} and {after}: {changed} differ '
             'in the answered count')
        check(quiet == 0, 'the answered count in the window changed without traffic')
        check(changed > 0, 'the answered count in the window did not change after traffic')

        about_dialog_opens(x, window, 'Help > About', 'alt+h', 'a')
        about_dialog_opens(x, window, 'Alt+?', 'alt+question')
        about_dialog_opens(x, window, 'Alt+/', 'alt+slash')

        x.keys(window, 'alt+f', 'x')
        status = exit_status(program, 20)
        check(status == 0, f'File > Exit: exit status {status}, not 0')
    finally:
        program.stop()
        display.stop()


def test_close_box(args):
    display, program, x, window = started_window(args)
    try:
        if window is None:
            return
        check(x.close_box(window), 'could not send WM_DELETE_WINDOW')
        status = exit_status(program, 20)
        check(status == 0, f'close box: exit status {status}, not 0')
    finally:
        program.stop()
        display.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('program')
    parser.add_argument('--wine', metavar='PREFIX', required=True)
    parser.add_argument('--artifacts', metavar='DIR', required=True)
    args = parser.parse_args()
    taken = port_in_use(PORT)
    if taken:
        print(f'FAIL: {taken}; this test needs it free.', flush=True)
        sys.exit(1)
    test_counters_about_and_exit(args)
    test_close_box(args)
    end_wine_server(args.wine)
    finish()


if __name__ == '__main__':
    main()
