#!/usr/bin/env python3
"""Benchmark: the memory each workspace window adds. Every candidate opens the same page (the shared anchors
page) in 1, then 2, then 4 windows; after each step, once every window's page has loaded and a settling time has
passed, the PSS of its whole process tree is taken, and the memory the tree holds (its distinct pages, which
other programs mapping the same libraries do not move; as root). Candidates run one at a time, in interleaved rounds (the
order turns each round), each in a fresh profile. Run by bench/windows-bench inside tests/e2e/session-run:

    windows_bench.py PORT ANCHORS_WWW ROUNDS SETTLE NAME=PROGRAM [NAME=PROGRAM ...]

NAME 'chromium' is the browser's app window (a second `chromium --app=URL` on the same profile opens one more
window in the running browser); any other NAME is a build of the app (a second `pelmir pelmir://app/...` hands
the link to the running app, which opens a window for it). A benchmark, not a test."""

import os
import statistics
import sys
import tempfile
import time
import urllib.parse

import desk_bench
from desk_bench import Candidate, Site

STEPS = (1, 2, 4)


def run(name, kind, program, scratch, round_, settle):
    """One candidate from start to 4 windows: PSS after each step, and seconds from asking to the page's beacon."""
    candidate = Candidate(name, kind, program, scratch)
    tag = f'{name}-{round_}'
    out = {}
    try:
        opened = 0
        for windows in STEPS:
            asked = time.monotonic()
            while opened < windows:
                opened += 1
                candidate.open('/?tag=' + urllib.parse.quote(tag, safe=''))
            desk_bench.wait_until(lambda: Site.ready_count(tag) >= windows, 90, f'{tag}: {windows} pages loaded')
            out[f'ready{windows}'] = time.monotonic() - asked
            if candidate.process.poll() is not None:
                raise SystemExit(f'{tag} ended ({candidate.process.returncode}): its pages are not in its own process')
            time.sleep(settle)
            out[windows] = candidate.memory()
            out[windows]['held'] = candidate.held()
        out['processes'] = candidate.describe()
    finally:
        candidate.stop()
    return out


def med(values):
    return statistics.median(values) if values else float('nan')


def main():
    port, anchors_www, rounds, settle = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    candidates = desk_bench.parse_candidates(sys.argv[5:])
    desk_bench.start_site(port, anchors_www)
    scratch = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
    def describe(round_, name, r):
        line = 'PSS MiB ' + ', '.join(f'{w} window{"s" if w > 1 else ""} {r[w]["pss"]:.0f}' for w in STEPS)
        if r[1]['held'] is not None:
            line += '; held MiB ' + ', '.join(f'{r[w]["held"]:.0f}' for w in STEPS)
        if round_ == rounds - 1:
            line += (f'\n  {name}\'s processes at 4 windows (pid, role, name, PSS MiB): '
                     + '; '.join(r['processes']))
        return line

    results, loads = desk_bench.run_rounds(
        candidates, rounds, lambda round_, name, kind, program: run(name, kind, program, scratch, round_, settle),
        describe)

    print(f'\nPSS of the whole process tree (MiB), medians of {rounds} rounds, {settle:.0f} s after the last page '
          f'of each step loaded; 1-minute load average {min(loads):.2f}..{max(loads):.2f} on {os.cpu_count()} CPUs\n')
    print('| candidate | 1 window | 2 windows | 4 windows | added by window 2 | added per window 3-4 | USS 1 / 4 '
          '| app / web / other at 1 | app / web / other at 4 | processes at 4 | page ready: first / second / 3+4 (s) |')
    print('|---|---|---|---|---|---|---|---|---|---|---|')
    summary = {}
    for name, runs in results.items():
        m = {w: med([r[w]['pss'] for r in runs]) for w in STEPS}
        uss = {w: med([r[w]['uss'] for r in runs]) for w in STEPS}
        roles1 = {k: med([r[1][k] for r in runs]) for k in ('app', 'web', 'other')}
        roles = {k: med([r[4][k] for r in runs]) for k in ('app', 'web', 'other')}
        added2 = med([r[2]['pss'] - r[1]['pss'] for r in runs])
        added34 = med([(r[4]['pss'] - r[2]['pss']) / 2 for r in runs])
        ready = [med([r[f'ready{w}'] for r in runs]) for w in STEPS]
        summary[name] = (m, added2, added34)
        print(f'| {name} | {m[1]:.0f} | {m[2]:.0f} | {m[4]:.0f} | {added2:.0f} | {added34:.0f} '
              f'| {uss[1]:.0f} / {uss[4]:.0f} '
              f'| {roles1["app"]:.0f} / {roles1["web"]:.0f} / {roles1["other"]:.0f} | {roles["app"]:.0f} / {roles["web"]:.0f} / {roles["other"]:.0f} '
              f'| {med([r[4]["procs"] for r in runs]):.0f} | {ready[0]:.2f} / {ready[1]:.2f} / {ready[2]:.2f} |')
    held = {}
    if all(r[1]['held'] is not None for runs in results.values() for r in runs):
        print('\nMemory the process tree holds (MiB of distinct pages, whoever else maps them), medians:\n')
        print('| candidate | 1 window | 2 windows | 4 windows | added by window 2 | added per window 3-4 |')
        print('|---|---|---|---|---|---|')
        for name, runs in results.items():
            m = {w: med([r[w]['held'] for r in runs]) for w in STEPS}
            added2 = med([r[2]['held'] - r[1]['held'] for r in runs])
            added34 = med([(r[4]['held'] - r[2]['held']) / 2 for r in runs])
            held[name] = (m, added2, added34)
            print(f'| {name} | {m[1]:.0f} | {m[2]:.0f} | {m[4]:.0f} | {added2:.0f} | {added34:.0f} |')
    for title, figures in (('PSS', summary), ('memory held', held)):
        if 'chromium' not in figures:
            continue
        base, b2, b34 = figures['chromium']
        print(f'\nRatios to chromium --app in the same run ({title}):')
        for name, (m, a2, a34) in figures.items():
            if name != 'chromium':
                print(f'  {name}: 1 window {m[1] / base[1]:.2f}, 2 windows {m[2] / base[2]:.2f}, '
                      f'4 windows {m[4] / base[4]:.2f}; added by window 2 {a2 / b2:.2f}, '
                      f'per window 3-4 {a34 / b34:.2f}')


if __name__ == '__main__':
    main()
