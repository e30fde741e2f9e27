#!/usr/bin/env python3
"""Benchmark: how long the page takes to read a 250 MB shared file through "read" on pelmirIncomingShares in the
real app and engine, next to the same page fetching the same bytes over https from the test server in the same
run. Run inside tests/e2e/session-run:

    tests/e2e/session-run -- python3 tests/e2e/bridges/read_benchmark.py BUILD/main/pelmir [ROUNDS]

Prints one line per round and the ratio of the medians. Times are the page's own (performance.now()): for "read"
from the first request to the joined bytes, for the fetch from the request to the received bytes. A benchmark,
not a test: it fails only when the bytes differ or a step reports an error."""

import hashlib
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

SITE = os.environ['PELMIR_TEST_SITE_DIR']
SIZE = 262_144_000
# The test server's download pattern, so both paths carry the same bytes.
PATTERN = b'Pelmir test download 0123456789\n'


def pattern_bytes(size):
    chunk = PATTERN * (65536 // len(PATTERN) + 1)
    chunk = chunk[:65536 - 65536 % len(PATTERN)]
    whole, left = bytearray(), size
    while left > 0:
        piece = chunk[:left]
        whole += piece
        left -= len(piece)
    return bytes(whole)


def reports(start):
    path = os.path.join(SITE, 'reports.log')
    if not os.path.exists(path):
        return []
    with open(path, 'rb') as f:
        f.seek(start)
        lines = f.read().decode().splitlines()
    return [json.loads(line)['body'] for line in lines if line.strip()]


def wait_report(start, label, timeout=600):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for body in reports(start):
            if isinstance(body, dict) and body.get('label') == label:
                return body
        time.sleep(0.1)
    raise SystemExit(f'no report {label!r} within {timeout} s')


def main():
    app = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    scratch = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
    data = pattern_bytes(SIZE)
    digest = hashlib.sha256(data).hexdigest()
    source = os.path.join(scratch, 'big.bin')
    with open(source, 'wb') as f:
        f.write(data)
    del data
    log = os.path.join(SITE, 'reports.log')
    start = os.path.getsize(log) if os.path.exists(log) else 0
    steps = []
    for n in range(rounds):
        # Alternate which path goes first, so neither always runs on a warmer engine.
        fetch = {'fetch': f'/__download?size={SIZE}&disposition=none&round={n}', 'label': f'fetch-{n}'}
        read = [{'waitFor': 'focus'}, {'readShares': True, 'acknowledge': True, 'label': f'read-{n}'}]
        steps += ([fetch] + read) if n % 2 == 0 else (read + [fetch])
    link = 'pelmir://app/fixtures/bridge-probe?steps=' + urllib.parse.quote(json.dumps(steps))
    env = dict(os.environ, PELMIR_TEST_DIALOGS=scratch)
    app_process = subprocess.Popen([app, link], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fetches, reads = [], []
    try:
        for n in range(rounds):
            if n % 2 == 0:
                fetched = wait_report(start, f'fetch-{n}')
            # Hand the file over: the app stores it as a share and signals the page, which reads it.
            subprocess.run([app, source], env=env, check=True, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            read = wait_report(start, f'read-{n}')
            if n % 2 == 1:
                fetched = wait_report(start, f'fetch-{n}')
            files = [f for share in read.get('shares', []) for f in share['files']]
            if len(files) != 1 or files[0]['sha256'] != digest or files[0]['error']:
                raise SystemExit(f'round {n}: the page read something else: {read}')
            if fetched.get('sha256') != digest or fetched.get('bytes') != SIZE:
                raise SystemExit(f'round {n}: the fetch gave something else: {fetched}')
            reads.append(files[0]['readMs'])
            fetches.append(fetched['ms'])
            print(f'round {n}: read {files[0]["readMs"]:.0f} ms in {files[0]["readsWithData"]} chunks, '
                  f'https fetch {fetched["ms"]:.0f} ms', flush=True)
    finally:
        app_process.send_signal(signal.SIGTERM)
        try:
            app_process.wait(10)
        except subprocess.TimeoutExpired:
            app_process.kill()
        subprocess.run(['rm', '-rf', scratch])
    read_ms, fetch_ms = statistics.median(reads), statistics.median(fetches)
    print(f'250 MB: read through the channel {read_ms:.0f} ms (median of {rounds}), '
          f'https fetch {fetch_ms:.0f} ms; ratio read/fetch {read_ms / fetch_ms:.2f}')


if __name__ == '__main__':
    main()
