#!/usr/bin/env python3
"""Benchmark: a long day on a page that never rests (bench/www/churn.html: every second it adds and removes
thousands of nodes and posts a round of channel messages, as a workspace posts them). Every candidate runs the
page at the same time, each in a fresh profile; the memory of its whole process tree is read every 20 seconds.
Run by bench/long-day inside tests/e2e/session-run:

    long_day.py PORT ANCHORS_WWW MINUTES MESSAGES POSTS RUNS NAME=PROGRAM [NAME=PROGRAM ...]

POSTS 0 keeps the page from posting channel messages. $LONG_DAY_BALLAST (MiB) gives every page that much more
live data to hold, as a heavier workspace page does; a variant's own LONG_DAY_BALLAST wins. RUNS days are run one
after the other. $LONG_DAY_ENV, a JSON object {name: {variable: value}}, adds variables to a candidate's
environment (a setting to weigh).

One reading is noise: the engines collect garbage and hand memory back in steps, so a reading can sit tens of MiB
above or below its neighbours. So a mark (1, 5, 10, 30, 60 minutes, those up to MINUTES, and MINUTES) is the
median of the readings in the minute before it, and growth is a mark's median less the reading after load
(15 s) and, to leave out the page's warming up, less the 1-minute mark. The page's batch time and frame rate are
the medians of its ten-second reports after the first minute.

Running side by side (each on a session bus of its own) means every candidate sees the same machine load for
the whole day; PSS splits the pages of libraries two candidates both map, so USS (which does not) is printed too.
A benchmark, not a test."""

import json
import os
import re
import statistics
import sys
import tempfile
import time
import urllib.parse

import desk_bench
from desk_bench import Candidate, Site

EVERY = 20  # seconds between readings


class Browser(Candidate):
    """Candidate, and WebKitGTK's own MiniBrowser (the bare engine: its settings as they come) for the name
    MiniBrowser."""

    def argv(self, path):
        if self.kind != 'minibrowser':
            return super().argv(path)
        return [self.program, f'--proxy={os.environ["https_proxy"]}', '--ignore-tls-errors',
                f'https://{desk_bench.HOST}{path}']


def rollup(pid):
    with open(f'/proc/{pid}/smaps_rollup') as f:
        return {k: int(v.split()[0]) for k, v in (line.split(':', 1) for line in f if 'kB' in line)}


def memory(c):
    """MiB: PSS and USS of the tree and of each role (app, web, other)."""
    total = {f'{k}{r}': 0.0 for k in ('pss', 'uss') for r in ('', '.app', '.web', '.other')}
    root = c.process.pid
    for pid in c.pids():
        try:
            fields = rollup(pid)
        except (OSError, ValueError):
            continue
        role = desk_bench.role(pid, root)
        pss, uss = fields['Pss'] / 1024, (fields['Private_Clean'] + fields['Private_Dirty']) / 1024
        for key in ('', '.' + role):
            total['pss' + key] += pss
            total['uss' + key] += uss
    return total


def mappings(c, which):
    """KiB of PSS and private pages of the tree's `which` processes (app or web) by mapping: its file's name, or
    the kind of anonymous memory ([heap], [anon], [stack], memfd:…)."""
    found = {}
    root = c.process.pid
    for pid in c.pids():
        if desk_bench.role(pid, root) != which:
            continue
        name = None
        try:
            with open(f'/proc/{pid}/smaps') as f:
                for line in f:
                    field = line.split(maxsplit=5)
                    if re.fullmatch(r'[0-9a-f]+-[0-9a-f]+', field[0]):
                        name = field[5].strip() if len(field) > 5 else '[anon]'
                        name = re.sub(r' \(deleted\)$', '', os.path.basename(name) if name.startswith('/') else name)
                    elif field[0] in ('Pss:', 'Private_Clean:', 'Private_Dirty:'):
                        pss, private = found.setdefault(name, [0, 0])
                        if field[0] == 'Pss:':
                            found[name][0] += int(field[1])
                        else:
                            found[name][1] += int(field[1])
        except OSError:
            pass
    return found


def mapping_growth(before, after, top=8):
    rows = []
    for name in set(before) | set(after):
        b, a = before.get(name, [0, 0]), after.get(name, [0, 0])
        rows.append((a[1] - b[1], a[0] - b[0], name, a[0]))
    rows.sort(key=lambda r: -abs(r[0]))
    return ', '.join(f'{name} {d_private / 1024:+.1f} (PSS {d_pss / 1024:+.1f}, now {now / 1024:.0f})'
                     for d_private, d_pss, name, now in rows[:top])


def page_figures(name, since):
    with Site.lock:
        found = [(t, body) for t, body in Site.reports if body.get('tag') == name and t >= since]
    late = [body for t, body in found if t >= since + 60] or [body for _, body in found]
    batch = [b['tickMs'] for b in late if b.get('tickMs') is not None]
    fps = [b['fps'] for b in late if b.get('fps')]
    gaps = [b['longestGapMs'] for b in late if b.get('longestGapMs')]
    last = found[-1][1] if found else {}
    return {'batch': statistics.median(batch) if batch else 0, 'fps': statistics.median(fps) if fps else 0,
            'gap': max(gaps) if gaps else 0, 'gap median': statistics.median(gaps) if gaps else 0,
            'ticks': last.get('ticks'), 'replied': last.get('replied'), 'refused': last.get('refused'),
            'errors': last.get('errors'), 'channels': last.get('channels')}


def one_day(specs, extra_env, scratch, run, port_path, minutes):
    marks = sorted({m for m in (1, 5, 10, 30, 60) if m < minutes} | {minutes})
    candidates = [Browser(name, kind, program, scratch) for name, kind, program in specs]
    for c in candidates:
        c.env.update(extra_env.get(c.name, {}))
    readings = {c.name: [] for c in candidates}  # (minutes since load, memory)
    smaps = {c.name: {} for c in candidates}
    loads = []
    try:
        for c in candidates:
            c.open(port_path(c.name))
        for c in candidates:
            desk_bench.wait_until(lambda: Site.ready_count(c.name) >= run + 1, 90, f'{c.name}: the page loaded')
            if c.process.poll() is not None:
                raise SystemExit(f'{c.name} ended ({c.process.returncode}): its page is not in its own process')
        start = time.monotonic()
        time.sleep(15)
        for c in candidates:
            readings[c.name].append((0.25, memory(c)))
            smaps[c.name]['first'] = {w: mappings(c, w) for w in ('app', 'web')}
        n = 1
        while True:
            at = n * EVERY / 60
            if at > minutes + 1e-9:
                break
            time.sleep(max(0, start + n * EVERY - time.monotonic()))
            loads.append(os.getloadavg()[0])
            for c in candidates:
                readings[c.name].append((at, memory(c)))
            if any(abs(at - m) < 1e-9 for m in marks):
                for c in candidates:
                    mem = readings[c.name][-1][1]
                    page = page_figures(c.name, start)
                    print(f'run {run + 1} {at:g} min {c.name}: PSS {mem["pss"]:.0f} MiB (app {mem["pss.app"]:.0f},'
                          f' web {mem["pss.web"]:.0f}, other {mem["pss.other"]:.0f}), USS {mem["uss"]:.0f} (web '
                          f'{mem["uss.web"]:.0f}); page {page["ticks"]} ticks, {page["replied"]} replies, '
                          f'{page["refused"]} refused, batch {page["batch"]:.0f} ms, {page["fps"]:.0f} frames/s, '
                          f'longest frame gap {page["gap"]:.0f} ms (median of 10 s {page["gap median"]:.0f}); '
                          f'load {loads[-1]:.2f}', file=sys.stderr, flush=True)
            n += 1
        for c in candidates:
            smaps[c.name]['last'] = {w: mappings(c, w) for w in ('app', 'web')}
        pages = {c.name: page_figures(c.name, start) for c in candidates}
    finally:
        for c in candidates:
            c.stop()

    def at_mark(rows, mark, key):
        window = [mem[key] for at, mem in rows if mark - 1 < at <= mark + 1e-9 and at > 0.25]
        return statistics.median(window), min(window), max(window)

    result = {}
    for c in candidates:
        rows = readings[c.name]
        day = {'marks': {}, 'after_load': rows[0][1], 'page': pages[c.name], 'smaps': smaps[c.name]}
        for mark in marks:
            day['marks'][mark] = {key: at_mark(rows, mark, key) for key in rows[0][1]}
        result[c.name] = day
    return result, marks, loads


def main():
    port, anchors_www, minutes, messages = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    posts, runs = sys.argv[5], int(sys.argv[6])
    specs = [(name, 'minibrowser' if name == 'MiniBrowser' else kind, program)
             for name, kind, program in desk_bench.parse_candidates(sys.argv[7:])]
    extra_env = json.loads(os.environ.get('LONG_DAY_ENV') or '{}')
    desk_bench.start_site(port, anchors_www)
    scratch = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
    names = [name for name, _, _ in specs]

    # A variant's LONG_DAY_POSTS=0 keeps its page from posting (to tell the channels' share beside the others).
    def page_path(name):
        own = extra_env.get(name, {}).get('LONG_DAY_POSTS', posts)
        ballast = extra_env.get(name, {}).get('LONG_DAY_BALLAST', os.environ.get('LONG_DAY_BALLAST', '0'))
        return (f'/bench/churn.html?tag={urllib.parse.quote(name, safe="")}&messages={messages}&posts={own}'
                f'&ballast={ballast}')

    days, loads = [], []
    for run in range(runs):
        day, marks, day_loads = one_day(specs, extra_env, scratch, run, page_path, minutes)
        days.append(day)
        loads += day_loads

    last = marks[-1]
    print(f'\nA page churning for {minutes:g} minutes ({messages} messages of about 11 nodes added and removed a '
          f'second, 6 channel posts a second), {runs} run(s), candidates side by side; 1-minute load average '
          f'{min(loads):.2f}..{max(loads):.2f} (median {statistics.median(loads):.2f}) on {os.cpu_count()} CPUs.'
          f' MiB; a mark is the median of the readings in the minute before it (every {EVERY} s).'
          f' Variants: {extra_env or "none"}.\n')
    for key, what in (('pss', 'PSS of the whole tree'), ('uss', 'USS of the whole tree'),
                      ('pss.web', 'PSS of the web processes'), ('pss.app', 'PSS of the app (UI) process')):
        print(f'{what}:\n')
        print('| run | candidate | after load | ' + ' | '.join(f'{m:g} min (min..max)' for m in marks) +
              f' | growth load..{last:g} | growth 1..{last:g} |')
        print('|---|---|---|' + '---|' * (len(marks) + 2))
        for run, day in enumerate(days):
            for name in names:
                d = day[name]
                cells = [f'{d["marks"][m][key][0]:.0f} ({d["marks"][m][key][1]:.0f}..{d["marks"][m][key][2]:.0f})'
                         for m in marks]
                end = d['marks'][last][key][0]
                print(f'| {run + 1} | {name} | {d["after_load"][key]:.0f} | ' + ' | '.join(cells) +
                      f' | {end - d["after_load"][key]:+.0f} | {end - d["marks"][marks[0]][key][0]:+.0f} |')
        print()

    def growth(name, key):
        return [day[name]['marks'][last][key][0] - day[name]['after_load'][key] for day in days]

    print('Median over the runs (growth from after load to the last mark; the page at the end):\n')
    print('| candidate | PSS at the end | PSS growth | USS at the end | USS growth | web PSS growth | batch ms |'
          ' frames/s | replies, refused |')
    print('|---|---|---|---|---|---|---|---|---|')
    for name in names:
        ends = {k: statistics.median(day[name]['marks'][last][k][0] for day in days) for k in ('pss', 'uss')}
        page = days[-1][name]['page']
        print(f'| {name} | {ends["pss"]:.0f} | {statistics.median(growth(name, "pss")):+.0f} | {ends["uss"]:.0f} | '
              f'{statistics.median(growth(name, "uss")):+.0f} | {statistics.median(growth(name, "pss.web")):+.0f} |'
              f' {statistics.median(d[name]["page"]["batch"] for d in days):.0f} |'
              f' {statistics.median(d[name]["page"]["fps"] for d in days):.0f} |'
              f' {page["replied"]}, {page["refused"]} |')
    for name in names:
        errors = days[-1][name]['page'].get('errors')
        if errors:
            print(f'\n{name}: refused channel posts by channel, request and error: {errors}')

    print('\nWhat grew in the last run, first reading to last, by mapping (private MiB, PSS, and PSS now):')
    for name in names:
        s = days[-1][name]['smaps']
        for which in ('web', 'app'):
            print(f'  {name} {which}: {mapping_growth(s["first"][which], s["last"][which])}')

    for anchor, label in (('chromium', 'chromium --app'), ('MiniBrowser', "WebKitGTK's MiniBrowser")):
        if anchor not in names:
            continue
        print(f'\nRatios to {label} (median over the runs):')
        for name in names:
            if name in ('chromium', 'MiniBrowser'):
                continue
            parts = []
            for key, what in (('pss', 'PSS'), ('uss', 'USS')):
                ratios = [statistics.median(day[name]['marks'][m][key][0] / day[anchor]['marks'][m][key][0]
                                            for day in days) for m in marks]
                parts.append(f'{what} ' + ', '.join(f'{m:g} min {r:.2f}' for m, r in zip(marks, ratios)))
            mine, theirs = statistics.median(growth(name, 'pss')), statistics.median(growth(anchor, 'pss'))
            umine, utheirs = statistics.median(growth(name, 'uss')), statistics.median(growth(anchor, 'uss'))
            parts.append(f'growth PSS {mine:+.0f} against {theirs:+.0f}, USS {umine:+.0f} against {utheirs:+.0f}')
            batch = [d[name]['page']['batch'] / d[anchor]['page']['batch'] for d in days if d[anchor]['page']['batch']]
            if batch:
                parts.append(f'batch time {statistics.median(batch):.2f}x')
            print(f'  {name}: ' + '; '.join(parts))

if __name__ == '__main__':
    main()
