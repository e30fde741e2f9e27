#!/usr/bin/env python3
"""Benchmark: the page reading a 250 MB shared file through "read" on pelmirIncomingShares in the real app and
engine, next to the same page fetching the same bytes over https from nginx, in one interleaved run; and what one
chunk costs at each stage. Run by bench/read-bench inside tests/e2e/session-run:

    read_bench.py READ_STAGES ROUNDS NAME=APP [NAME=APP ...]

With PELMIR_BENCH_APP_CPUS=LIST (bench/read-bench --cpus LIST, say 0,1) the apps and read_stages run on those
CPUs only, as on a small machine, while nginx and the proxy, which stand in for the server and the network, run
where they like.

nginx listens on 127.0.0.1 with the site's certificate. The app's proxy is tinyproxy (C, from Debian), which
sends every CONNECT on to the site's proxy except those to 127.0.0.1, which it makes itself: the page's fetch of
https://127.0.0.1:PORT/ goes the page's own way (the engine's network process, a CONNECT proxy, TLS) without the
site's Python relay, and the engine trusts the site's certificate for 127.0.0.1 too (PELMIR_TEST_HOSTS, in the
app's environment only). curl fetches the same bytes the same way first, to show the anchor's path alone.
Times are the page's own (performance.now()): for "read" from the first request
to the joined bytes, for the fetch from the request to the received bytes. Every round starts each app afresh,
in turn, and alternates whether the fetch or the read goes first. A benchmark, not a test: it fails only when
the bytes differ or a step reports an error.

The app's main loop is watched too (PELMIR_TEST_STALL_LOG, testing builds: platform/gtk/windows/GtkStallProbe.h): the
longest gap between its 1 ms ticks and the 99th percentile, while the file is handed over and saved, while the
page reads it, and, in a run of its own, while the page lists the largest container a listing reads (LIST_SHARES
shares whose manifests hold LIST_BYTES in all). The goal is 16 ms at most."""

import hashlib
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
from e2e_support import stop  # noqa: E402

SITE = os.environ['PELMIR_TEST_SITE_DIR']
SIZE = 262_144_000
CHUNK = 524_288
STAGE_SAMPLES = 40
# A share's text near the largest its manifest may hold (16 MiB): every chunk's read reads that manifest.
LONG_TEXT = 15_000_000
PATTERN = b'Pelmir test download 0123456789\n'
# The largest container a listing reads: 100 manifests, 16 MiB of them in all (IncomingShareStore.h).
LIST_SHARES = 100
LIST_BYTES = 16 * 1_048_576
STALL_GOAL_MS = 16
NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {scratch}/nginx.pid;
error_log {scratch}/nginx-error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {scratch}/nginx-temp;
  proxy_temp_path {scratch}/nginx-temp;
  fastcgi_temp_path {scratch}/nginx-temp;
  uwsgi_temp_path {scratch}/nginx-temp;
  scgi_temp_path {scratch}/nginx-temp;
  sendfile on;
  types {{ application/octet-stream bin; }}
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {scratch}/www;
    location / {{
      add_header Access-Control-Allow-Origin * always;
      add_header Cache-Control no-store always;
    }}
  }}
}}
"""


def write_pattern(path, size):
    block = PATTERN * (1 << 16)
    with open(path, 'wb') as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= min(left, len(block))


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        while piece := f.read(1 << 20):
            digest.update(piece)
    return digest.hexdigest()


def reports(start):
    path = os.path.join(SITE, 'reports.log')
    if not os.path.exists(path):
        return []
    with open(path, 'rb') as f:
        f.seek(start)
        lines = f.read().decode().splitlines()
    return [json.loads(line)['body'] for line in lines if line.strip()]


def wait_report(start, label, timeout=180, poll=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for body in reports(start):
            if isinstance(body, dict) and body.get('label') == label:
                if 'error' in body:
                    raise SystemExit(f'{label}: {body["error"]}')
                return body
        time.sleep(poll)
    raise SystemExit(f'no report {label!r} within {timeout} s')


def start_nginx(scratch, port):
    cert = os.environ['PELMIR_TEST_CERTIFICATE']
    conf = os.path.join(scratch, 'nginx.conf')
    os.makedirs(os.path.join(scratch, 'nginx-temp'), exist_ok=True)
    with open(conf, 'w') as f:
        f.write(NGINX_CONF.format(scratch=scratch, port=port, cert=cert,
                                  key=os.path.join(os.path.dirname(cert), 'key.pem')))
    nginx = subprocess.Popen(['nginx', '-p', scratch, '-c', conf, '-e', os.path.join(scratch, 'nginx-error.log')],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return wait_listening(nginx, port, 'nginx', os.path.join(scratch, 'nginx-error.log'))


TINYPROXY_CONF = """Listen 127.0.0.1
Port {port}
Timeout 600
MaxClients 64
LogLevel Warning
Allow 127.0.0.1
DisableViaHeader Yes
ConnectPort 443
ConnectPort {nginx}
upstream http {site}
upstream none "127.0.0.1"
"""


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_listening(process, port, what, log):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(('127.0.0.1', port), timeout=1).close()
            return process
        except OSError:
            if process.poll() is not None:
                break
            time.sleep(0.05)
    stop(process)
    raise SystemExit(f'{what} did not start: ' + (open(log).read() if os.path.exists(log) else ''))


def start_tinyproxy(scratch, port, nginx_port):
    site = urllib.parse.urlsplit(os.environ['https_proxy']).netloc
    conf = os.path.join(scratch, 'tinyproxy.conf')
    # It writes nothing but its log on stderr, so as root it can run as nobody.
    user = 'User nobody\nGroup nogroup\n' if os.geteuid() == 0 else ''
    with open(conf, 'w') as f:
        f.write(TINYPROXY_CONF.format(port=port, nginx=nginx_port, site=site) + user)
    log = os.path.join(scratch, 'tinyproxy.log')
    with open(log, 'w') as out:
        proxy = subprocess.Popen(['tinyproxy', '-d', '-c', conf], stdout=out, stderr=out)
    return wait_listening(proxy, port, 'tinyproxy', log)


def curl_anchor(url, proxy):
    """The anchor's path alone: curl through the same proxy to the same nginx; MB/s. The certificate names no
    address, and what is measured is the path's speed: curl takes it unchecked (-k), on loopback, for our file."""
    out = subprocess.run(['curl', '-s', '-k', '-o', '/dev/null', '--proxy', proxy, '-w', '%{size_download} %{time_total}',
                          url], check=True, capture_output=True, text=True).stdout.split()
    size, seconds = int(out[0]), float(out[1])
    if size != SIZE:
        raise SystemExit(f'curl got {size} bytes from {url}')
    return size / seconds / 1e6


APP_CPUS = {int(c) for c in os.environ.get('PELMIR_BENCH_APP_CPUS', '').split(',') if c.strip()}


def on_app_cpus():
    if APP_CPUS:
        os.sched_setaffinity(0, APP_CPUS)


def stalls(log, since, until):
    """The main loop's gaps (ms) between its ticks that ended within [since, until] (time.monotonic())."""
    gaps = []
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and since * 1e6 <= int(parts[0]) <= until * 1e6:
                gaps.append(int(parts[1]) / 1000)
    if not gaps:
        raise SystemExit(f'the stall probe wrote nothing in {log}: is this a testing build?')
    return gaps


def over_goal(log, since, until):
    """Where the gaps over the goal ended, in ms after since, with their length: '+120 (216.0)'."""
    found = []
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and since * 1e6 <= int(parts[0]) <= until * 1e6 and int(parts[1]) > STALL_GOAL_MS * 1000:
                found.append(f'+{int(parts[0]) / 1000 - since * 1000:.0f} ({int(parts[1]) / 1000:.1f})')
    return ' '.join(found) or 'none'


def stall_summary(gaps):
    ordered = sorted(gaps)
    return ordered[-1], ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def run_list(app, tag, env, read_stages, scratch):
    """One app run with the largest container a listing reads: the page lists it once the app signals it; returns
    the main loop's gaps (ms) from the signal to the listing's report."""
    data = os.path.join(scratch, f'list-{tag}')
    env = dict(env, XDG_DATA_HOME=data)
    # Each manifest holds its text and some 200 bytes more: the texts leave room for them within LIST_BYTES.
    subprocess.run([read_stages, '--fill', str(LIST_SHARES), str(LIST_BYTES // LIST_SHARES - 1024)], env=env,
                   check=True)
    log = os.path.join(SITE, 'reports.log')
    start = os.path.getsize(log) if os.path.exists(log) else 0
    steps = [{'label': f'ready-{tag}'}, {'waitFor': 'focus'},
             {'post': 'pelmirIncomingShares', 'body': {'method': 'list'}, 'label': f'list-{tag}'}]
    link = 'pelmir://app/fixtures/bridge-probe?steps=' + urllib.parse.quote(json.dumps(steps))
    probe = os.path.join(scratch, f'stalls-{tag}.log')
    process = subprocess.Popen([app, link], env=dict(env, PELMIR_TEST_STALL_LOG=probe), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=on_app_cpus)
    try:
        wait_report(start, f'ready-{tag}')
        # A small file handed over is what signals the page (a focus event), as a share does.
        tiny = os.path.join(scratch, 'tiny.txt')
        with open(tiny, 'wb') as f:
            f.write(PATTERN)
        subprocess.run([app, tiny], env=env, check=True, timeout=120, preexec_fn=on_app_cpus,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        since = time.monotonic()
        # The listing's reply (16 MiB) is more than the fixture's report carries (a keepalive fetch): the step's
        # report is lost, and the end of the steps, reported after the reply came, marks the listing's end.
        deadline = since + 120
        while not any(isinstance(b, dict) and b.get('event') == 'done' for b in reports(start)):
            if time.monotonic() > deadline:
                raise SystemExit(f'{tag}: the listing did not end within 120 s')
            time.sleep(0.02)
        until = time.monotonic()
        time.sleep(0.3)
        gaps = stalls(probe, since, until)
        print(f'  {tag}: the list ended {(until - since) * 1000:.0f} ms after the handover of a small file; gaps over '
              f'{STALL_GOAL_MS} ms, ms after it (length): {over_goal(probe, since, until)}', flush=True)
    finally:
        stop(process)
    # What the page was listed: the shares, which a listing does not remove, and their manifests' bytes.
    manifests = [os.path.join(d, 'share.json') for d, _, names in os.walk(data) if 'share.json' in names]
    held = sum(os.path.getsize(m) for m in manifests)
    subprocess.run(['rm', '-rf', data])
    if len(manifests) < LIST_SHARES or held < LIST_BYTES - LIST_SHARES * 1024:
        raise SystemExit(f'{tag}: the store held {len(manifests)} manifests of {held} bytes, not the largest listing')
    return gaps


def run_app(app, source, digest, tag, fetch_first, env, nginx_port, scratch):
    """One app run: fetch and read (in the given order) plus the stage timings; returns their reports and the main
    loop's gaps (ms) while the file was handed over and saved and while the page read it."""
    log = os.path.join(SITE, 'reports.log')
    start = os.path.getsize(log) if os.path.exists(log) else 0
    fetch = {'fetch': f'https://127.0.0.1:{nginx_port}/big.bin?{tag}', 'label': f'fetch-{tag}'}
    read = [{'waitFor': 'focus', 'label': f'focus-{tag}'}, {'readStages': STAGE_SAMPLES, 'label': f'stages-{tag}'},
            {'readShares': True, 'acknowledge': True, 'label': f'read-{tag}'}]
    # The file is handed over once the page is there to see the app's signal.
    steps = [{'label': f'ready-{tag}'}] + ([fetch] + read if fetch_first else read + [fetch])
    link = 'pelmir://app/fixtures/bridge-probe?steps=' + urllib.parse.quote(json.dumps(steps))
    # Only the running app watches its loop: the second instance that hands the file over would write the same file.
    probe = os.path.join(scratch, f'stalls-{tag}.log')
    process = subprocess.Popen([app, link], env=dict(env, PELMIR_TEST_STALL_LOG=probe), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=on_app_cpus)
    try:
        wait_report(start, f'ready-{tag}')
        if fetch_first:
            fetched = wait_report(start, f'fetch-{tag}')
        # Hand the file over: the app stores it as a share and signals the page, which reads it. The app stores it
        # after the second instance has gone: the page's focus event, which comes once it is stored, ends the save.
        handed = time.monotonic()
        subprocess.run([app, source], env=env, check=True, timeout=120, preexec_fn=on_app_cpus,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_report(start, f'focus-{tag}', poll=0.005)
        saved = time.monotonic()
        stages = wait_report(start, f'stages-{tag}')
        read = wait_report(start, f'read-{tag}')
        was_read = time.monotonic()
        if not fetch_first:
            fetched = wait_report(start, f'fetch-{tag}')
        time.sleep(0.3)
        gaps = {'save': stalls(probe, handed, saved), 'read': stalls(probe, saved, was_read)}
        print(f'  {tag}: handed over and saved in {(saved - handed) * 1000:.0f} ms, gaps over {STALL_GOAL_MS} ms, ms '
              f'after the handover (length): {over_goal(probe, handed, saved)}; the page\'s reads (its stages, '
              f'the whole file, its acknowledgement) {(was_read - saved) * 1000:.0f} ms, gaps over {STALL_GOAL_MS} '
              f'ms after their start: {over_goal(probe, saved, was_read)}', flush=True)
    finally:
        stop(process)
    files = [f for share in read.get('shares', []) for f in share['files']]
    if len(files) != 1 or files[0]['sha256'] != digest or files[0]['error']:
        raise SystemExit(f'{tag}: the page read something else: {read}')
    if fetched.get('sha256') != digest or fetched.get('bytes') != SIZE:
        raise SystemExit(f'{tag}: the fetch gave something else: {fetched}')
    return files[0], fetched, stages, gaps


def main():
    read_stages, rounds = sys.argv[1], int(sys.argv[2])
    apps = [tuple(arg.split('=', 1)) for arg in sys.argv[3:]]
    scratch = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
    os.makedirs(os.path.join(scratch, 'www'))
    source = os.path.join(scratch, 'www', 'big.bin')
    write_pattern(source, SIZE)
    digest = sha256_file(source)
    nginx_port, proxy_port = free_port(), free_port()
    nginx = start_nginx(scratch, nginx_port)
    proxy = None
    proxy_url = f'http://127.0.0.1:{proxy_port}'
    env = dict(os.environ, PELMIR_TEST_DIALOGS=scratch, https_proxy=proxy_url, http_proxy=proxy_url,
               PELMIR_TEST_HOSTS=os.environ['PELMIR_TEST_HOSTS'] + ' 127.0.0.1')
    loads = [os.getloadavg()]
    results = {name: {'read': [], 'fetch': [], 'stages': [], 'save gaps': [], 'read gaps': [], 'list gaps': []}
               for name, _ in apps}
    curl = []
    try:
        proxy = start_tinyproxy(scratch, proxy_port, nginx_port)
        curl.append(curl_anchor(f'https://127.0.0.1:{nginx_port}/big.bin', proxy_url))
        app_stage = json.loads(subprocess.run([read_stages, source, os.path.join(scratch, 'stages')], check=True,
                                              preexec_fn=on_app_cpus,
                                              capture_output=True, text=True).stdout)
        long_text = json.loads(subprocess.run([read_stages, source, os.path.join(scratch, 'stages'), str(LONG_TEXT)],
                                              check=True, preexec_fn=on_app_cpus,
                                              capture_output=True, text=True).stdout)
        for n in range(rounds):
            order = apps if n % 2 == 0 else apps[::-1]
            for name, app in order:
                read, fetched, stages, gaps = run_app(app, source, digest, f'{name}-{n}', n % 2 == 0, env, nginx_port,
                                                      scratch)
                results[name]['read'].append(read['readMs'])
                results[name]['fetch'].append(fetched['ms'])
                results[name]['stages'].append(stages)
                results[name]['save gaps'] += gaps['save']
                results[name]['read gaps'] += gaps['read']
                listed = run_list(app, f'{name}-{n}', env, read_stages, scratch)
                results[name]['list gaps'] += listed
                print(f'round {n} {name}: read {read["readMs"]:.0f} ms in {read["readsWithData"]} chunks, '
                      f'fetch {fetched["ms"]:.0f} ms; longest main-loop gap: handover and save {max(gaps["save"]):.1f} ms, '
                      f'read {max(gaps["read"]):.1f} ms, list {max(listed):.1f} ms; load {os.getloadavg()[0]:.2f}', flush=True)
            loads.append(os.getloadavg())
        curl.append(curl_anchor(f'https://127.0.0.1:{nginx_port}/big.bin', proxy_url))
    finally:
        stop(proxy)
        stop(nginx)
        subprocess.run(['rm', '-rf', scratch])

    mb = SIZE / 1e6
    print(f'\n250 MB ({SIZE} bytes), {rounds} rounds, medians; 1-minute load average over the run: '
          f'{min(l[0] for l in loads):.2f}..{max(l[0] for l in loads):.2f} on {os.cpu_count()} CPUs; the apps on '
          + (f'CPUs {",".join(map(str, sorted(APP_CPUS)))} only' if APP_CPUS else 'any CPU'))
    print(f'the anchor\'s path alone: curl through tinyproxy to nginx (TLS) {min(curl):.0f}..{max(curl):.0f} MB/s '
          f'(before and after the rounds)')
    print('fetch: the page\'s fetch() from nginx (TLS, through tinyproxy); read: the same bytes through "read"')
    for name, r in results.items():
        read_ms, fetch_ms = statistics.median(r['read']), statistics.median(r['fetch'])
        print(f'{name}: read {read_ms:.0f} ms ({mb / read_ms * 1000:.0f} MB/s), fetch {fetch_ms:.0f} ms '
              f'({mb / fetch_ms * 1000:.0f} MB/s); read throughput / fetch throughput {fetch_ms / read_ms:.2f}')
    print(f'\nThe app\'s main loop (a 1 ms tick of the highest priority in the running app; its gaps, all rounds '
          f'together; goal: at most {STALL_GOAL_MS} ms):')
    for name, r in results.items():
        parts = []
        for what, label in (('save', 'handing over and saving the file'),
                            ('read', 'the page reading it (and acknowledging it)'),
                            ('list', f'a list of {LIST_SHARES} shares, {LIST_BYTES // 1_048_576} MiB of manifests')):
            longest, p99 = stall_summary(r[f'{what} gaps'])
            parts.append(f'{label}: longest {longest:.1f} ms, 99th percentile {p99:.1f} ms'
                         + (' (over the goal)' if longest > STALL_GOAL_MS else ''))
        print(f'  {name}: ' + '; '.join(parts))
    print(f'\nOne full chunk ({CHUNK} bytes, {(CHUNK + 2) // 3 * 4} Base64 characters), medians in ms:')
    print(f'  the app\'s part (read_stages, this tree): the "read" handler, from the call to its answer, {app_stage["medianMs"]:.2f} '
          f'(largest of {app_stage["chunks"]}: {app_stage["maxMs"]:.2f}); with the file dropped from the page cache '
          f'{app_stage["coldMedianMs"]:.2f} (largest of {app_stage["coldChunks"]}: {app_stage["coldMaxMs"]:.2f}); '
          f'of which the pread alone, on a file held open, {app_stage["preadMedianMs"]:.2f}')
    print(f'  of it, the main thread\'s own part (the rest is on the store\'s worker): {app_stage["mainMedianMs"]:.2f} '
          f'(largest: {app_stage["mainMaxMs"]:.2f})')
    print(f'  the same with a share whose text is {LONG_TEXT / 1e6:.0f} MB: {long_text["medianMs"]:.2f} (largest of '
          f'{long_text["chunks"]}: {long_text["maxMs"]:.2f}); the main thread\'s own part {long_text["mainMedianMs"]:.2f} '
          f'(largest: {long_text["mainMaxMs"]:.2f})')
    for name, r in results.items():
        med = {key: statistics.median(s[key] for s in r['stages'])
               for key in ('roundTripMs', 'emptyRoundTripMs', 'parseMs', 'decodeMs')}
        print(f'  {name}, in the page: round trip {med["roundTripMs"]:.2f} = an empty read\'s {med["emptyRoundTripMs"]:.2f} '
              f'+ the chunk\'s own {med["roundTripMs"] - med["emptyRoundTripMs"]:.2f} (the app\'s part, the message to '
              f'the web process, the reply made a page value); JSON.parse of the same text in the page '
              f'{med["parseMs"]:.2f}; the page\'s decode {med["decodeMs"]:.2f} ({r["stages"][0]["decoder"]})')


if __name__ == '__main__':
    main()
