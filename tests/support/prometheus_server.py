"""A Prometheus server of a test's own: started on a free loopback port with a configuration and a
data directory of its own (a temporary directory), scraping the targets it is given, and stopped
by its PID. Its HTTP query API is read for what it scraped.

    with PrometheusServer('prometheus', {'morvane': ['127.0.0.1:9100']}) as server:
        server.wait_for_scrape_after(time.time(), 'morvane', 30)
        value = server.value('morvane_answered_total{job="morvane"}')

Traffic goes to 127.0.0.1 only; every process started here is ended by its PID.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request


def free_tcp_port():
    """A TCP port of 127.0.0.1 that was free a moment ago (the system's choice)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class PrometheusServer:
    """The server, started at construction and ready (its /-/ready answers) when it returns.

    jobs maps a job's name to its targets ("HOST:PORT", each scraped at /metrics every
    interval_s seconds). Raises RuntimeError, with the server's log, when it does not come up.
    """

    def __init__(self, binary, jobs, interval_s=1, start_seconds=60):
        self.binary = binary
        self.process = None
        self.directory = tempfile.mkdtemp(prefix='morvane-prometheus-')
        self.log_path = os.path.join(self.directory, 'prometheus.log')
        config = os.path.join(self.directory, 'prometheus.yml')
        with open(config, 'w', encoding='utf-8') as f:
            f.write(self._config(jobs, interval_s))
        try:
            # A port found free can be taken before the server binds it: a few tries.
            for _ in range(3):
                self.port = free_tcp_port()
                if self._start(config, start_seconds):
                    return
            raise RuntimeError('prometheus did not start:\n' + self.log())
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def _config(jobs, interval_s):
        lines = ['global:', f'  scrape_interval: {interval_s}s', f'  scrape_timeout: {interval_s}s',
                 'scrape_configs:']
        for job, targets in jobs.items():
            lines += [f'  - job_name: {json.dumps(job)}',
                      '    static_configs:',
                      '      - targets: [' + ', '.join(json.dumps(t) for t in targets) + ']']
        return '\n'.join(lines) + '\n'

    def _start(self, config, seconds):
        """Starts the server on self.port; True once it is ready, False when it ended first."""
        data = os.path.join(self.directory, 'data')
        shutil.rmtree(data, ignore_errors=True)
        with open(self.log_path, 'ab') as log:
            self.process = subprocess.Popen(
                [self.binary, '--config.file=' + config, '--storage.tsdb.path=' + data,
                 f'--web.listen-address=127.0.0.1:{self.port}', '--log.level=warn'],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.directory)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.process = None
                return False
            try:
                with urllib.request.urlopen(self.url('/-/ready'), timeout=2) as reply:
                    if reply.status == 200:
                        return True
            except (urllib.error.URLError, OSError):
                pass
            time.sleep(0.2)
        raise RuntimeError(f'prometheus not ready within {seconds} s:\n' + self.log())

    def url(self, path):
        return f'http://127.0.0.1:{self.port}{path}'

    def log(self):
        try:
            with open(self.log_path, encoding='utf-8', errors='replace') as f:
                return f.read()
        except OSError:
            return ''

    def query(self, expression):
        """The instant vector of expression now: a list of (labels, value) pairs."""
        address = self.url('/api/v1/query?' + urllib.parse.urlencode({'query': expression}))
        try:
            with urllib.request.urlopen(address, timeout=10) as reply:
                answer = json.load(reply)
        except urllib.error.HTTPError as error:
            # The API says what is wrong with the query in the body of its refusal.
            raise RuntimeError(f'query {expression!r}: {error.code} {error.read()!r}') from None
        if answer.get('status') != 'success':
            raise RuntimeError(f'query {expression!r}: {answer}')
        return [(r['metric'], float(r['value'][1])) for r in answer['data']['result']]

    def value(self, expression):
        """The one value of expression now; None when it has no series, an error for several."""
        result = self.query(expression)
        if len(result) > 1:
            raise RuntimeError(f'query {expression!r} has {len(result)} series: {result}')
        return result[0][1] if result else None

    def wait_for_scrape_after(self, moment, job, seconds):
        """Waits until every target of job was scraped successfully (up is 1) by a scrape that
        began after moment (seconds since 1970); True then, False when seconds pass first."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ups = self.query(f'up{{job={json.dumps(job)}}}')
            stamps = self.query(f'timestamp(up{{job={json.dumps(job)}}})')
            if ups and all(v == 1 for _, v in ups) and all(v > moment for _, v in stamps):
                return True
            time.sleep(0.25)
        return False

    def stop(self):
        """Ends the server by its PID (SIGTERM, then SIGKILL after 10 s) and removes its
        directory. Safe to call twice."""
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        if self.directory:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
