#!/usr/bin/env python3
"""Benchmark: where a cold start's time goes, from the launch to the page's load event, for builds of the app and
for chromium --app on the same page (the shared anchors page), in interleaved rounds, each in a fresh profile. Run
by bench/start-phases inside tests/e2e/session-run:

    start_phases.py PORT ANCHORS_WWW ROUNDS NAME=PROGRAM [NAME=PROGRAM ...]

Seen from outside, so that no build needs trace points of its own:
- page process: the start of the first page process (WebKitWebProcess, chromium's renderer), from /proc;
- navigation: when the page's navigation started, from the page itself (its load event's performance.now());
- request: when the page's own request reached the server (through the proxy and TLS);
- ready: when the load event's beacon reached the server (HTML, CSS and JS loaded and run);
- first frame: when the page's first frame was on the screen (its header bar's colour in the display's pixels,
  bench/screen_watch.py).
A benchmark, not a test."""

import os
import statistics
import sys
import tempfile
import time
import urllib.parse

import desk_bench
import screen_watch
from desk_bench import Candidate, Site

TICKS = os.sysconf('SC_CLK_TCK')


def started(pid):
    """The process's start, in seconds on the boot-time clock (the resolution of a clock tick)."""
    with open(f'/proc/{pid}/stat') as f:
        return int(f.read().rsplit(')', 1)[1].split()[19]) / TICKS


def run(name, kind, program, scratch, round_):
    candidate = Candidate(name, kind, program, scratch)
    tag = f'{name}-{round_}'
    frame = screen_watch.FirstFrame()
    try:
        launched, booted = time.monotonic(), time.clock_gettime(time.CLOCK_BOOTTIME)
        candidate.open('/?tag=' + urllib.parse.quote(tag, safe=''))
        desk_bench.wait_until(lambda: Site.ready_count(tag) >= 1, 60, f'{tag}: the page loaded')
        if frame.wait(30) is None:
            raise SystemExit(f'{tag}: the page never reached the screen')
        with Site.lock:
            ready, _, page_ms = next(r for r in Site.ready if r[1] == tag)
            request = next(t for t, t_tag in Site.documents if t_tag == tag)
        pages = []
        for pid in candidate.pids():
            if desk_bench.role(pid, candidate.process.pid) == 'web':
                try:
                    pages.append(started(pid) - booted)
                except OSError:
                    pass
        return {'page process': min(pages) if pages else float('nan'),
                'navigation': ready - launched - page_ms / 1000 if page_ms is not None else float('nan'),
                'request': request - launched, 'ready': ready - launched, 'first frame': frame.seen - launched}
    finally:
        frame.stop()
        candidate.stop()
        time.sleep(1)


PHASES = ('page process', 'navigation', 'request', 'ready', 'first frame')


def main():
    port, anchors_www, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    candidates = desk_bench.parse_candidates(sys.argv[4:])
    desk_bench.start_site(port, anchors_www)
    scratch = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
    results, loads = desk_bench.run_rounds(
        candidates, rounds, lambda round_, name, kind, program: run(name, kind, program, scratch, round_),
        lambda round_, name, r: ', '.join(f'{p} {r[p]:.3f}' for p in PHASES) + ' s')

    print(f'\nSeconds from the launch, medians of {rounds} cold starts (fresh profile each); 1-minute load average '
          f'{min(loads):.2f}..{max(loads):.2f} on {os.cpu_count()} CPUs\n')
    print('| candidate | first page process started | page\'s navigation started | page\'s request at the server '
          '| load event (ready) | request to ready | first frame on the screen |')
    print('|---|---|---|---|---|---|---|')
    medians = {}
    for name, runs in results.items():
        m = {p: statistics.median(r[p] for r in runs) for p in PHASES}
        m['rest'] = statistics.median(r['ready'] - r['request'] for r in runs)
        medians[name] = m
        print(f'| {name} | {m["page process"]:.3f} | {m["navigation"]:.3f} | {m["request"]:.3f} | {m["ready"]:.3f} '
              f'| {m["rest"]:.3f} | {m["first frame"]:.3f} |')
    if 'chromium' in medians:
        base = medians['chromium']
        print('\nRatios to chromium --app in the same run:')
        for name, m in medians.items():
            if name != 'chromium':
                print(f'  {name}: ready {m["ready"] / base["ready"]:.2f}, first frame {m["first frame"] / base["first frame"]:.2f}, '
                      f'request {m["request"] / base["request"]:.2f}, request to ready {m["rest"] / base["rest"]:.2f}')


if __name__ == '__main__':
    main()
