#!/usr/bin/env python3
"""Benchmark: a long day on a page that never rests (bench/www/churn.html: every second it adds and removes
thousands of nodes and posts a round of channel messages). Every candidate runs the page at the same time, each
in a fresh profile, and the PSS of its whole process tree is taken after load and at 1, 5 and 10 minutes (those
up to --minutes, and at --minutes). Run by bench/long-day inside tests/e2e/session-run:

    long_day.py PORT ANCHORS_WWW MINUTES MESSAGES POSTS NAME=PROGRAM [NAME=PROGRAM ...]

POSTS 0 keeps the page from posting channel messages.

Running side by side (each on a session bus of its own) means every candidate sees the same machine load for
the whole day; PSS splits the pages of libraries two candidates both map, so USS (which does not) is printed too.
A benchmark, not a test."""

import os
import statistics
import sys
import tempfile
import time
import urllib.parse

import desk_bench
from desk_bench import Candidate, Site


def main():
    port, anchors_www, minutes, messages = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    posts = sys.argv[5]
    specs = desk_bench.parse_candidates(sys.argv[6:])
    desk_bench.start_site(port, anchors_www)
    scratch = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
    marks = sorted({m for m in (1, 5, 10) if m < minutes} | {minutes})
    candidates = [Candidate(name, kind, program, scratch) for name, kind, program in specs]
    samples = {c.name: [] for c in candidates}
    loads = []
    try:
        for c in candidates:
            c.open(f'/bench/churn.html?tag={urllib.parse.quote(c.name, safe="")}&messages={messages}&posts={posts}')
        for c in candidates:
            desk_bench.wait_until(lambda: Site.ready_count(c.name) >= 1, 90, f'{c.name}: the page loaded')
            if c.process.poll() is not None:
                raise SystemExit(f'{c.name} ended ({c.process.returncode}): its page is not in its own process')
        start = time.monotonic()
        time.sleep(15)
        for c in candidates:
            samples[c.name].append((0.25, c.memory(), Site.last_report(c.name)))
        for mark in marks:
            time.sleep(max(0, start + mark * 60 - time.monotonic()))
            loads.append(os.getloadavg()[0])
            for c in candidates:
                samples[c.name].append((mark, c.memory(), Site.last_report(c.name)))
                mem, page = samples[c.name][-1][1], samples[c.name][-1][2] or {}
                print(f'{mark:g} min {c.name}: PSS {mem["pss"]:.0f} MiB (app {mem["app"]:.0f}, web {mem["web"]:.0f},'
                      f' other {mem["other"]:.0f}), USS {mem["uss"]:.0f}; page: {page.get("ticks")} ticks, '
                      f'{page.get("nodes")} elements, {page.get("replied")} replies, {page.get("refused")} refused; '
                      f'a batch {page.get("tickMs") or 0:.0f} ms, {page.get("fps") or 0:.0f} frames/s;'
                      f' load {loads[-1]:.2f}', file=sys.stderr, flush=True)
    finally:
        for c in candidates:
            c.stop()

    print(f'\nA page churning for {minutes:g} minutes ({messages} messages of about 11 nodes added and removed a '
          f'second, 6 channel posts a second); candidates side by side; 1-minute load average '
          f'{min(loads):.2f}..{max(loads):.2f} on {os.cpu_count()} CPUs. PSS of the whole process tree, MiB '
          f'(app / web / other processes), and USS:\n')
    print('| candidate | ' + ' | '.join(f'{m:g} min' for m, _, _ in samples[candidates[0].name]) +
          ' | growth first..last | USS first..last | page ticks, channels | batch ms, frames/s at the end |')
    print('|---|' + '---|' * (len(samples[candidates[0].name]) + 4))
    for c in candidates:
        rows = samples[c.name]
        cells = [f'{mem["pss"]:.0f} ({mem["app"]:.0f}/{mem["web"]:.0f}/{mem["other"]:.0f})' for _, mem, _ in rows]
        first, last = rows[0][1], rows[-1][1]
        page = rows[-1][2] or {}
        print(f'| {c.name} | ' + ' | '.join(cells) + f' | {last["pss"] - first["pss"]:+.0f} '
              f'| {first["uss"]:.0f}..{last["uss"]:.0f} | {page.get("ticks")}, {page.get("channels")} '
              f'| {page.get("tickMs") or 0:.0f}, {page.get("fps") or 0:.0f} |')
    for c in candidates:
        errors = (samples[c.name][-1][2] or {}).get('errors')
        if errors:
            print(f'\n{c.name}: refused channel posts by channel, request and error: {errors}')
    if 'chromium' in samples:
        base = samples['chromium']
        print('\nRatios to chromium --app (PSS) at each mark:')
        for c in candidates:
            if c.name != 'chromium':
                ratios = [mem['pss'] / b['pss'] for (_, mem, _), (_, b, _) in zip(samples[c.name], base)]
                print(f'  {c.name}: ' + ', '.join(f'{m:g} min {r:.2f}' for (m, _, _), r in zip(base, ratios)))


if __name__ == '__main__':
    main()
