#!/usr/bin/env python3
"""End-to-end tests of the probe's metrics for Prometheus: morvane-probe (natively, or
morvane-probe.exe under Wine) with --metrics and --metrics-file against morvane on free ports,
its endpoint scraped over HTTP while it probes.

  probe_metrics_e2e.py scrape     PROBE SERVICE --promtool PROMTOOL [--wine PREFIX]
  probe_metrics_e2e.py end        PROBE SERVICE --promtool PROMTOOL              (native)
  probe_metrics_e2e.py refusals   PROBE [--wine PREFIX]
  probe_metrics_e2e.py prometheus PROBE SERVICE --prometheus BINARY              (native)

scrape:     a run of 1,600 datagrams, scraped in both formats every 50 ms: at every scrape
            sent = answered + lost + wrong, the histogram's count is answered, no count goes
            back; meanwhile scrapers that connect and send nothing and scrapers that flood the
            endpoint cost no datagram (every one answered, none lost). The metrics file is
            replaced whole while the run goes on (every read complete, a new file each time),
            promtool accepts it, and its last text equals the run's JSON object.
end:        a run without a count, one datagram every 2 s, ended by one Ctrl-C (SIGINT) right
            after a scrape that shows a round just concluded: the run ends with nothing more
            sent, so that scrape equals the JSON object; promtool accepts it in both formats.
refusals:   a bad --metrics value, a port that cannot be listened on and a metrics file that
            cannot be written: one line on standard error each, exit status 2, nothing sent.
            With --json - the "metrics at" line goes to standard error.
prometheus: a Prometheus server of the test's own scrapes the probe and a service in one
            configuration; the values of its query API equal the probe's JSON object of the same
            run, and the service's own counters.

The tests take a list of targets (one service answers them all, on as many ports); the JSON
object is read as one target's or as {"targets": [...]}. Every process started here is ended by
its PID; under Wine also the Wine server of the test's own prefix. Traffic goes to 127.0.0.1.
"""

import argparse
import json
import os
import re
import signal
import socket
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
for sub in ('app', 'metrics', 'support'):
    sys.path.insert(0, os.path.join(TESTS, sub))

from morvane_process import (Program, check, end_process, end_wine_server, finish,  # noqa: E402
                             free_udp_port, note, prepare_wine_prefix, start, wait_until_serving)
from morvane_metrics_e2e import Abuse  # noqa: E402
from prometheus_server import PrometheusServer  # noqa: E402
from probe_e2e import Probe  # noqa: E402
import promtool_check  # noqa: E402

METRICS_LINE = re.compile(r'morvane-probe: metrics at http://127\.0\.0\.1:(\d+)/metrics\r?\n')
SERVICE_LINE = re.compile(r'morvane: metrics at http://127\.0\.0\.1:(\d+)/metrics\n')
OPENMETRICS = 'application/openmetrics-text; version=1.0.0'
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')
COUNTS = ('sent', 'answered', 'lost', 'wrong', 'late', 'duplicated', 'reordered')


# ---- The exposition ------------------------------------------------------------------------------

def parse(text):
    """The samples of an exposition: (name, target, le) -> value, and target -> form."""
    values, forms = {}, {}
    for line in text.splitlines():
        if not line or line.startswith('#'):
            continue
        m = SAMPLE.match(line)
        if not check(m is not None, f'a sample line that does not read: {line!r}'):
            continue
        labels = dict(LABEL.findall(m.group(2) or ''))
        target = labels.get('target')
        if target is not None:
            forms[target] = labels.get('form')
        values[(m.group(1), target, labels.get('le'))] = float(m.group(3))
    return values, forms


def target_figures(values, target):
    """One target's figures of a parsed exposition, by short name."""
    got = {name: values.get((f'morvane_probe_{name}_total', target, None)) for name in COUNTS}
    got['count'] = values.get(('morvane_probe_round_trip_seconds_count', target, None))
    got['sum'] = values.get(('morvane_probe_round_trip_seconds_sum', target, None))
    got['inf'] = values.get(('morvane_probe_round_trip_seconds_bucket', target, '+Inf'))
    got['buckets'] = [v for (name, t, le), v in values.items()
                      if name == 'morvane_probe_round_trip_seconds_bucket' and t == target]
    got['jitter'] = values.get(('morvane_probe_jitter_seconds', target, None))
    got['up'] = values.get(('morvane_probe_up', target, None))
    return got


def check_consistent(name, values, targets):
    """Every target's counts agree among themselves: a datagram counts once, when it ends."""
    for t in targets:
        f = target_figures(values, t)
        if not check(None not in (f['sent'], f['answered'], f['count'], f['inf']),
                     f'{name}: {t} is missing from the exposition: {f}'):
            continue
        check(f['sent'] == f['answered'] + f['lost'] + f['wrong'],
              f'{name}: {t}: sent {f["sent"]} is not answered + lost + wrong: {f}')
        check(f['count'] == f['answered'] == f['inf'],
              f'{name}: {t}: the histogram counts {f["count"]}, answered {f["answered"]}')
        check(f['buckets'] == sorted(f['buckets']) and len(f['buckets']) == 22,
              f'{name}: {t}: the buckets are not 22 cumulative counts: {f["buckets"]}')
    check(values.get(('morvane_probe_foreign_total', None, None)) is not None,
          f'{name}: no morvane_probe_foreign_total')


def reports(report):
    """The JSON object's per-target objects, by target."""
    objects = report.get('targets', [report])
    return {o.get('target'): o for o in objects}


def check_equals_json(name, values, report, targets):
    """The exposition's figures equal the JSON object's: counts exactly, the histogram's count and
    sum and the jitter as closely as the JSON's three decimals of milliseconds allow."""
    by_target = reports(report)
    foreign = 0
    for t in targets:
        o = by_target.get(t)
        if not check(o is not None, f'{name}: no JSON object for {t}: {report}'):
            continue
        foreign += o['foreign']
        f = target_figures(values, t)
        for key in COUNTS:
            check(f[key] == o[key], f'{name}: {t}: {key} is {f[key]}, the JSON says {o[key]}')
        check(f['count'] == o['answered'], f'{name}: {t}: the histogram counts {f["count"]}')
        if o['answered']:
            want = o['rtt_ms']['avg'] * o['answered'] / 1000
            check(abs(f['sum'] - want) <= 0.0005e-3 * o['answered'] + 1e-9,
                  f'{name}: {t}: round trips sum to {f["sum"]} s, the JSON to {want}')
            check(abs(f['jitter'] - o['jitter_ms'] / 1000) <= 0.0005e-3 + 1e-12,
                  f'{name}: {t}: jitter {f["jitter"]} s, the JSON says {o["jitter_ms"]} ms')
    got = values.get(('morvane_probe_foreign_total', None, None))
    check(got == foreign, f'{name}: foreign {got}, the JSON says {foreign}')


def scrape(port, accept=None, timeout=10):
    """(content type, text) of GET /metrics."""
    request = urllib.request.Request(f'http://127.0.0.1:{port}/metrics')
    if accept:
        request.add_header('Accept', accept)
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return reply.headers.get('Content-Type'), reply.read().decode('utf-8')


def promtool_accepts(name, promtool, texts, work):
    """promtool_check's checks on an exposition in both formats (the same moment's)."""
    try:
        promtool_check.check_texts(promtool, texts, work)
        return True
    except SystemExit:
        return check(False, f'{name}: promtool does not accept the exposition')


# ---- The programs --------------------------------------------------------------------------------

class Services:
    """morvane on a free UDP port for each of count targets, with --metrics when asked for; or,
    with addresses above 1, one morvane whose port is that many targets, 127.0.0.2 up (bound to
    every address, it answers each from the address reached)."""

    def __init__(self, program, count, metrics=False, addresses=1):
        self.ports = [free_udp_port() for _ in range(count)]
        self.programs = []
        self.metrics_port = None
        for port in self.ports:
            extra = ('--metrics', '127.0.0.1:0') if metrics else ()
            self.programs.append(start(program, None, args=('--port', str(port), *extra))[1])
        for port, p in zip(self.ports, self.programs):
            if not wait_until_serving(20, ('127.0.0.1', port)):
                raise RuntimeError(f'morvane does not answer on {port}:\n{p.output.text()}')
        if metrics:
            p = self.programs[0]
            if not p.output.wait_for(lambda t: SERVICE_LINE.search(t), 10):
                raise RuntimeError('no "metrics at" line from morvane:\n' + p.output.text())
            self.metrics_port = int(SERVICE_LINE.search(p.output.text()).group(1))
        self.targets = [f'127.0.0.1:{port}' for port in self.ports] if addresses == 1 else \
            [f'127.0.0.{2 + i}:{port}' for port in self.ports for i in range(addresses)]

    def stop(self):
        for p in self.programs:
            p.stop()


class RunningProbe:
    """The probe started with args and the targets, its output through a pipe; its metrics port
    read from its "metrics at" line."""

    def __init__(self, args, probe_args, targets):
        self.wine = args.wine
        self.program = Program(args.probe, args.wine, None, None, (*probe_args, *targets),
                               terminal=False)
        self.port = None

    def wait_serving(self):
        found = self.program.output.wait_for(lambda t: METRICS_LINE.search(t),
                                             120 if self.wine else 20)
        if check(found, 'no "metrics at" line:\n' + self.program.output.text()):
            self.port = int(METRICS_LINE.search(self.program.output.text()).group(1))
        return found

    def wait_end(self, seconds):
        """The exit status once the probe has ended by itself; None when it has not in time."""
        try:
            status = self.program.process.wait(seconds)
        except Exception:
            return None
        self.program.output.wait_closed(10)
        return status

    def stop(self):
        self.program.stop(end_wine=False)


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


# ---- The cases -----------------------------------------------------------------------------------

class FileWatcher:
    """Reads the metrics file every few milliseconds on a thread of its own until stop(): every
    read must be a whole exposition; notes each new file (inode) and the texts read."""

    def __init__(self, path):
        self.path = path
        self.inodes = []
        self.reads = 0
        self.partial = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.done.is_set():
            try:
                with open(self.path, 'rb') as f:
                    inode = os.fstat(f.fileno()).st_ino
                    text = f.read().decode('utf-8')
            except OSError:
                time.sleep(0.005)
                continue
            self.reads += 1
            if not self.inodes or self.inodes[-1] != inode:
                self.inodes.append(inode)
            last = text.rstrip('\n').rsplit('\n', 1)[-1]
            if not (text.endswith('\n') and last.startswith('morvane_probe_up{')):
                self.partial.append(text[-200:])
            time.sleep(0.005)

    def stop(self):
        self.done.set()
        self.thread.join(10)


def test_scrape(args, directory):
    services = Services(args.service, 1)
    count = 1600
    json_path = os.path.join(directory, 'run.json')
    file_path = os.path.join(directory, 'probe.prom')
    probe = RunningProbe(args, ['-q', '-c', str(count), '-i', '0.005', '--metrics', '127.0.0.1:0',
                                '--metrics-file', file_path, '--json', json_path],
                         services.targets)
    abuse = None
    watcher = None
    try:
        if not probe.wait_serving():
            return
        watcher = FileWatcher(file_path)
        previous = {}
        scrapes = 0
        during = 0
        mid_text = None
        while probe.program.alive():
            accept = OPENMETRICS if scrapes % 2 else None
            try:
                kind, text = scrape(probe.port, accept)
            except OSError:
                break  # the run ended meanwhile
            scrapes += 1
            check(kind.startswith('application/openmetrics-text' if accept else 'text/plain'),
                  f'scrape {scrapes}: served as {kind}')
            values, _ = parse(text)
            check_consistent(f'scrape {scrapes}', values, services.targets)
            for t in services.targets:
                f = target_figures(values, t)
                for key in COUNTS:
                    check(f[key] is None or f[key] >= previous.get((t, key), 0),
                          f'scrape {scrapes}: {t}: {key} went back to {f[key]}')
                    previous[(t, key)] = f[key] or 0
                if 0 < (f['sent'] or 0) < count:
                    during += 1
                    if accept is None and mid_text is None and f['sent'] > 100:
                        mid_text = text
            if abuse is None and scrapes == 3:
                abuse = Abuse(probe.port, idle=8)
            time.sleep(0.05)
        status = probe.wait_end(120)
        if abuse:
            abuse.stop()
        watcher.stop()
        output = probe.program.output.text()
        note(f'{scrapes} scrapes, {during} during the run; scrapers: '
             f'{abuse.requests if abuse else 0} requests, {abuse.junk_bytes if abuse else 0} '
             f'bytes of flood; the file read {watcher.reads} times, {len(watcher.inodes)} files')
        check(status == 0, f'the probe exited {status}:\n{output}')
        check(during >= 10, f'only {during} scrapes during the run')
        check(abuse is not None and abuse.requests > 0 and abuse.junk_bytes > 0,
              'the scrapers did not get through')
        report = read_json(json_path)
        if not check(report is not None, f'no JSON object:\n{output}'):
            return
        for t, o in reports(report).items():
            check(o['sent'] == o['answered'] == count and o['lost'] == 0 and o['wrong'] == 0,
                  f'{t}: during the scrapers {o["answered"]} of {o["sent"]} answered, '
                  f'{o["lost"]} lost')
            bound = 1000 if args.wine else 250
            check(o['rtt_ms']['max'] < bound,
                  f'{t}: a round trip took {o["rtt_ms"]["max"]} ms, over {bound} ms')

        # The file: replaced whole (never a part read), a new file at the start, at least once
        # during the run and at the end; its last text is the JSON object's.
        check(not watcher.partial, f'a part of the metrics file was read: {watcher.partial[:2]}')
        check(len(watcher.inodes) >= 3, f'the metrics file was written {len(watcher.inodes)} '
                                        'times that the test saw, not at the start, during '
                                        'the run and at the end')
        check(not os.path.exists(file_path + '.tmp'), 'the new file is left beside the old')
        with open(file_path, encoding='utf-8') as f:
            final = f.read()
        values, forms = parse(final)
        check_equals_json('the last metrics file', values, report, services.targets)
        check(all(forms.get(t) == 'morvane' for t in services.targets), f'forms {forms}')
        # promtool reads the Prometheus text format alone: the file, and a scrape mid-run.
        for name, text in (('the metrics file', final), ('a scrape during the run', mid_text)):
            if check(text is not None, f'no {name}'):
                checked = promtool_check.subprocess.run(
                    [args.promtool, 'check', 'metrics'], input=text, capture_output=True,
                    text=True, timeout=60)
                check(checked.returncode == 0 and not checked.stdout.strip() and
                      not checked.stderr.strip(),
                      f'promtool check metrics on {name}: {checked.stdout}{checked.stderr}')
    finally:
        if abuse:
            abuse.stop()
        if watcher:
            watcher.stop()
        probe.stop()
        services.stop()


def wait_for_round(probe, targets, rounds):
    """Scrapes every 20 ms until every target has concluded rounds datagrams or more and the last
    scrape shows a round just concluded (every target's sent equal, and higher than the scrape
    before): the text of that scrape, or None when none comes within a minute."""
    deadline = time.monotonic() + 60
    before = None
    while time.monotonic() < deadline and probe.program.alive():
        _, text = scrape(probe.port)
        values, _ = parse(text)
        sent = [target_figures(values, t)['sent'] or 0 for t in targets]
        if before is not None and min(sent) >= rounds and len(set(sent)) == 1 and \
                sum(sent) > sum(before):
            return text
        before = sent
        time.sleep(0.02)
    return None


def test_end(args, directory):
    services = Services(args.service, 1)
    json_path = os.path.join(directory, 'run.json')
    # A datagram every 2 s, answered within a millisecond: between the scrape that shows it and
    # the next send there is time for the interrupt. The time-out over the interval keeps up 1.
    probe = RunningProbe(args, ['-q', '-i', '2', '-t', '3', '--metrics', '127.0.0.1:0',
                                '--json', json_path], services.targets)
    try:
        if not probe.wait_serving():
            return
        text = wait_for_round(probe, services.targets, 2)
        if not check(text is not None, 'no round concluded:\n' + probe.program.output.text()):
            return
        # The same moment in OpenMetrics, before the interrupt ends the run.
        _, om = scrape(probe.port, OPENMETRICS)
        probe.program.process.send_signal(signal.SIGINT)
        status = probe.wait_end(30)
        output = probe.program.output.text()
        check(status == 0, f'the interrupted probe exited {status}:\n{output}')
        report = read_json(json_path)
        if not check(report is not None, f'no JSON object:\n{output}'):
            return
        values, _ = parse(text)
        check_equals_json('the last scrape', values, report, services.targets)
        for t in services.targets:
            check(target_figures(values, t)['up'] == 1, f'{t} is not up in the last scrape')
        note(f'the last scrape: {target_figures(values, services.targets[0])}')
        promtool_accepts('the last scrape', args.promtool, {'prometheus': text, 'openmetrics': om},
                         os.path.join(directory, 'promtool'))
    finally:
        probe.stop()
        services.stop()


def test_refusals(args, directory):
    # The target: a socket of the test's own, which must receive nothing.
    target = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target.bind(('127.0.0.1', 0))
    target.setblocking(False)
    address = f'127.0.0.1:{target.getsockname()[1]}'
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.bind(('127.0.0.1', 0))
    held.listen(1)
    taken = held.getsockname()[1]
    missing = os.path.join(directory, 'no-such-directory', 'probe.prom')
    cases = [
        (['--metrics', 'http'], "morvane-probe: --metrics: 'http' is not a port number from 0 to "
                                "65535"),
        (['--metrics', '1.2.3:9100'], "morvane-probe: --metrics: '1.2.3' is not a dotted IPv4 "
                                      "address (four numbers from 0 to 255)"),
        (['--metrics', ''], 'morvane-probe: --metrics: an empty value is no [ADDR:]PORT'),
        (['--metrics', f'127.0.0.1:{taken}'],
         re.compile(rf'morvane-probe: --metrics: cannot listen on 127\.0\.0\.1:{taken}: .+')),
        (['--metrics-file', missing],
         re.compile(r'morvane-probe: --metrics-file: cannot create ' + re.escape(missing) +
                    r'\.tmp: .+')),
    ]
    try:
        for extra, want in cases:
            name = ' '.join(extra)
            program = Program(args.probe, args.wine, None, None, (*extra, '-c', '3', address),
                              terminal=False)
            try:
                status = program.process.wait(120 if args.wine else 20)
            finally:
                end_process(program.process, 5)
            program.output.wait_closed(10)
            lines = program.output.text().splitlines()
            ok = len(lines) == 1 and (want.fullmatch(lines[0]) if isinstance(want, re.Pattern)
                                      else lines[0] == want)
            check(status == 2 and ok, f'{name}: status {status}, output {lines}, not {want!r}')
        try:
            sent = len(target.recv(70000))
        except BlockingIOError:
            sent = 0
        check(sent == 0, 'a refused command line sent a datagram')
    finally:
        target.close()
        held.close()

    # With the JSON object on standard output, the "metrics at" line goes to standard error.
    services = Services(args.service, 1)
    try:
        runner = Probe(args.probe, args.wine)
        status, out, err = runner.run(['-q', '-c', '2', '-i', '0.05', '--metrics', '127.0.0.1:0',
                                       '--json', '-', *services.targets])
        check(status == 0 and METRICS_LINE.search(err + '\n') is not None and
              json.loads(out).get('answered') == 2,
              f'--json -: status {status}, standard output {out!r}, standard error {err!r}')
    finally:
        services.stop()


def test_prometheus(args, directory):
    # Two targets on one service: their sends 4 s apart, each every 8 s. Between the probe's
    # scrape that shows a round concluded for both and the next send, Prometheus scrapes both
    # programs and the test queries it.
    services = Services(args.service, 1, metrics=True, addresses=2)
    json_path = os.path.join(directory, 'run.json')
    probe = RunningProbe(args, ['-q', '-i', '8', '-t', '9', '--metrics', '127.0.0.1:0',
                                '--json', json_path], services.targets)
    try:
        if not probe.wait_serving():
            return
        jobs = {'morvane': [f'127.0.0.1:{services.metrics_port}'],
                'morvane-probe': [f'127.0.0.1:{probe.port}']}
        with PrometheusServer(args.prometheus, jobs) as server:
            text = wait_for_round(probe, services.targets, 2)
            if not check(text is not None, 'no round concluded'):
                return
            moment = time.time()
            for job in jobs:
                if not check(server.wait_for_scrape_after(moment, job, 30),
                             f'Prometheus did not scrape {job}:\n' + server.log()):
                    return
            queried = {}
            for t in services.targets:
                where = f'{{job="morvane-probe",target="{t}"}}'
                got = {key: server.value(f'morvane_probe_{key}_total{where}') for key in COUNTS}
                got['count'] = server.value(f'morvane_probe_round_trip_seconds_count{where}')
                got['sum'] = server.value(f'morvane_probe_round_trip_seconds_sum{where}')
                got['jitter'] = server.value(f'morvane_probe_jitter_seconds{where}')
                got['up'] = server.value(f'morvane_probe_up{where}')
                queried[t] = got
            foreign = server.value('morvane_probe_foreign_total{job="morvane-probe"}')
            service_answered = server.value('morvane_answered_total{job="morvane"}')
            _, service_text = scrape(services.metrics_port)
        probe.program.process.send_signal(signal.SIGINT)
        status = probe.wait_end(30)
        output = probe.program.output.text()
        check(status == 0, f'the interrupted probe exited {status}:\n{output}')
        report = read_json(json_path)
        if not check(report is not None, f'no JSON object:\n{output}'):
            return
        note(f'Prometheus gives {queried}, foreign {foreign}; the service answered '
             f'{service_answered}')
        # The query API's values as an exposition's, for the same comparison.
        values = {('morvane_probe_foreign_total', None, None): foreign}
        for t, got in queried.items():
            for key in COUNTS:
                values[(f'morvane_probe_{key}_total', t, None)] = got[key]
            values[('morvane_probe_round_trip_seconds_count', t, None)] = got['count']
            values[('morvane_probe_round_trip_seconds_sum', t, None)] = got['sum']
            values[('morvane_probe_jitter_seconds', t, None)] = got['jitter']
            check(got['up'] == 1, f'Prometheus says {t} is not up')
        check_equals_json('Prometheus', values, report, services.targets)
        own = re.search(r'^morvane_answered_total (\d+)$', service_text, re.M)
        answered = sum(o['answered'] for o in reports(report).values())
        check(own is not None and service_answered == float(own.group(1)) and
              service_answered >= answered,
              f'Prometheus says the service answered {service_answered}; the service says '
              f'{own.group(1) if own else None}, the probe got {answered} answers')
    finally:
        probe.stop()
        services.stop()


CASES = {'scrape': test_scrape, 'end': test_end, 'refusals': test_refusals,
         'prometheus': test_prometheus}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('case', choices=sorted(CASES))
    parser.add_argument('probe')
    parser.add_argument('service', nargs='?')
    parser.add_argument('--wine', metavar='PREFIX', help='the probe is a Windows program')
    parser.add_argument('--promtool', metavar='PROMTOOL')
    parser.add_argument('--prometheus', metavar='BINARY')
    args = parser.parse_args()
    if args.case in ('scrape', 'end') and not args.promtool:
        parser.error(f'{args.case} needs --promtool')
    if args.case == 'prometheus' and not args.prometheus:
        parser.error('prometheus needs --prometheus')
    if args.case != 'refusals' and not args.service:
        parser.error(f'{args.case} needs the service')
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
