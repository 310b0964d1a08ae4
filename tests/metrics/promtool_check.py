#!/usr/bin/env python3
"""promtool on every exposition of the fixture program, in both formats.

  promtool_check.py PROMTOOL EXPOSITION_FIXTURE WORK_DIR

The Prometheus text format goes through `promtool check metrics`, which parses it and lints it
(names, suffixes, units, help): it must pass with nothing to say. That command reads the text
format alone; the OpenMetrics exposition goes through promtool's OpenMetrics parser, the one that
`promtool tsdb create-blocks-from openmetrics` reads with (which wants a timestamp on every
sample, so one is added to each sample line here): it must read every series. The samples of the
two formats must also be the same lines, the formats differing only in their metadata and end.
"""

import os
import shutil
import subprocess
import sys


def fail(message):
    print('promtool_check: ' + message)
    sys.exit(1)


def samples(text):
    return [line for line in text.splitlines() if line and not line.startswith('#')]


def main():
    if len(sys.argv) != 4:
        fail('usage: promtool_check.py PROMTOOL EXPOSITION_FIXTURE WORK_DIR')
    promtool, fixture, work = sys.argv[1:]
    texts = {}
    for form in ('prometheus', 'openmetrics'):
        run = subprocess.run([fixture, form], capture_output=True, text=True, timeout=30)
        if run.returncode != 0:
            fail('%s %s exited %d: %s' % (fixture, form, run.returncode, run.stderr))
        texts[form] = run.stdout
    check_texts(promtool, texts, work)


def check_texts(promtool, texts, work):
    """The checks above on one exposition in both formats (texts maps 'prometheus' and
    'openmetrics' to its text), in the directory work; ends the script (SystemExit) at the first
    that fails."""
    check = subprocess.run([promtool, 'check', 'metrics'], input=texts['prometheus'],
                           capture_output=True, text=True, timeout=60)
    print('promtool check metrics: exit %d %s%s' % (check.returncode, check.stdout, check.stderr))
    if check.returncode != 0 or check.stdout.strip() or check.stderr.strip():
        fail('promtool check metrics does not accept the Prometheus text format exposition')

    openmetrics = texts['openmetrics']
    if not openmetrics.endswith('\n# EOF\n'):
        fail('the OpenMetrics exposition does not end with # EOF')
    stamped = ''.join(line + '\n' if line.startswith('#') else line + ' 1700000000\n'
                      for line in openmetrics.splitlines())
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, 'exposition.om')
    blocks = os.path.join(work, 'blocks')
    shutil.rmtree(blocks, ignore_errors=True)
    with open(source, 'w', encoding='utf-8') as f:
        f.write(stamped)
    read = subprocess.run([promtool, 'tsdb', 'create-blocks-from', 'openmetrics', source, blocks],
                          capture_output=True, text=True, timeout=60)
    print('promtool tsdb create-blocks-from openmetrics: exit %d\n%s%s'
          % (read.returncode, read.stdout, read.stderr))
    if read.returncode != 0:
        fail("promtool's OpenMetrics parser does not accept the OpenMetrics exposition")
    # The block's line: ULID, min and max time, duration, samples, chunks, series, size.
    rows = [line.split() for line in read.stdout.splitlines()[1:] if line.strip()]
    series = sum(int(row[6]) for row in rows)
    expected = len(samples(texts['prometheus']))
    if series != expected:
        fail('promtool read %d series of the OpenMetrics exposition, not %d' % (series, expected))
    shutil.rmtree(blocks, ignore_errors=True)

    if samples(texts['prometheus']) != samples(openmetrics):
        fail('the two formats differ in their samples')
    print('promtool_check: both formats accepted, %d samples' % expected)


if __name__ == '__main__':
    main()
