"""What bench/windows_bench.py and bench/long_day.py share: a page server for the workspace host, the candidates
(builds of the app and the browser's app window) started on the same page, and their process trees' memory.

Runs inside tests/e2e/session-run, which gives the display, the session bus, the site's proxy and certificate.
The site's proxy sends CONNECT workspace.pelmir.test:443 to this server (PELMIR_SITE_FORWARD, set by the bench's
shell script), so the app sees its own workspace host (channels included) and the browser reaches the same page
the same way: the engine's network process or the browser's, the proxy, TLS."""

import http.server
import json
import os
import shutil
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH_WWW = os.path.join(HERE, 'www')
HOST = 'workspace.pelmir.test'
TEST_ONLY = ('LIBGL_ALWAYS_SOFTWARE', 'WEBKIT_DISABLE_DMABUF_RENDERER', 'NO_AT_BRIDGE', 'GTK_A11Y')
TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css'}


class Site:
    """Beacons and reports the pages sent, by page tag, with the time they arrived."""
    lock = threading.Lock()
    ready = []      # (monotonic time, tag, the page's own milliseconds from its navigation's start to load)
    reports = []    # (monotonic time, body)
    documents = []  # (monotonic time, tag): the page's own request reached the server

    @classmethod
    def ready_count(cls, tag):
        with cls.lock:
            return sum(1 for _, t, _ in cls.ready if t == tag)

    @classmethod
    def last_report(cls, tag):
        with cls.lock:
            found = [body for _, body in cls.reports if body.get('tag') == tag]
        return found[-1] if found else None


def make_handler(anchors_www):
    roots = {'/bench/': BENCH_WWW, '/': anchors_www}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *args):
            pass

        def answer(self, code, body=b'', kind='text/plain'):
            self.send_response(code)
            self.send_header('Content-Type', kind)
            self.send_header('Content-Length', str(len(body)))
            self.send_header('Cache-Control', 'no-store')
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
            if urllib.parse.urlsplit(self.path).path == '/bench/report':
                with Site.lock:
                    Site.reports.append((time.monotonic(), json.loads(body)))
            self.answer(204)

        def do_GET(self):
            parts = urllib.parse.urlsplit(self.path)
            if parts.path == '/ready':
                # The anchors page sends GET /ready?t=…; the page's own query names the window it is in.
                referer = urllib.parse.urlsplit(self.headers.get('Referer', ''))
                tag = dict(urllib.parse.parse_qsl(referer.query)).get('tag', '')
                page_ms = dict(urllib.parse.parse_qsl(parts.query)).get('t', '')
                with Site.lock:
                    Site.ready.append((time.monotonic(), tag, float(page_ms) if page_ms.isdigit() else None))
                return self.answer(204)
            if parts.path == '/bench/ready':
                tag = dict(urllib.parse.parse_qsl(parts.query)).get('tag', '')
                with Site.lock:
                    Site.ready.append((time.monotonic(), tag, None))
                return self.answer(204)
            if parts.path in ('/', '/index.html', '/bench/churn.html'):
                with Site.lock:
                    Site.documents.append((time.monotonic(), dict(urllib.parse.parse_qsl(parts.query)).get('tag', '')))
            prefix = next(p for p in roots if parts.path.startswith(p))
            root = roots[prefix]
            rel = parts.path[len(prefix):] or 'index.html'
            path = os.path.normpath(os.path.join(root, rel))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return self.answer(404)
            with open(path, 'rb') as f:
                self.answer(200, f.read(), TYPES.get(os.path.splitext(path)[1], 'application/octet-stream'))

    return Handler


def start_site(port, anchors_www):
    """HTTPS on 127.0.0.1:port with the session site's certificate (the proxy forwards the workspace host here)."""
    cert = os.environ['PELMIR_TEST_CERTIFICATE']
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), make_handler(anchors_www))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, os.path.join(os.path.dirname(cert), 'key.pem'))
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_rounds(candidates, rounds, run_one, describe):
    """Runs run_one(round, name, kind, program) for every candidate in interleaved rounds, the order turning each
    round, after a warm-up round -1 that is thrown away (the first start of each program pays for cold files).
    Prints describe(round, name, result) for each run. Returns the results by name and the load averages seen."""
    results = {name: [] for name, _, _ in candidates}
    loads = [os.getloadavg()[0]]
    for round_ in range(-1, rounds):
        for name, kind, program in (candidates if round_ % 2 == 0 else candidates[::-1]):
            r = run_one(round_, name, kind, program)
            loads.append(os.getloadavg()[0])
            print(f'round {round_} {name}: {describe(round_, name, r)}; load {loads[-1]:.2f}', file=sys.stderr,
                  flush=True)
            if round_ >= 0:
                results[name].append(r)
    return results, loads


def start_bus(home):
    """A session bus of the candidate's own: the app is one instance per bus, so two builds on one bus would be
    one process. The bus and the services it starts are not counted (a desktop shares them between apps)."""
    read, write = os.pipe()
    bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', f'--print-address={write}'], pass_fds=(write,),
                           env=dict(os.environ, HOME=home, XDG_DATA_HOME=home + '/.local/share'),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        address = f.readline().strip()
    if not address:
        raise SystemExit('dbus-daemon did not start')
    # The accessibility bus and the desktop portal run on a desktop before any app starts (the session starts the
    # portal at login); started here, they are not part of a cold start. GTK asks the portal at start-up when no
    # session manager answers: a fresh bus would make that an activation of the portal, some 60-90 ms here.
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    subprocess.run(['dbus-send', '--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus',
                    'org.a11y.Bus.GetAddress'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30)
    subprocess.run(['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
                    'org.freedesktop.DBus.StartServiceByName', 'string:org.freedesktop.portal.Desktop', 'uint32:0'],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    return bus, address


class Candidate:
    """One program on the page, in a fresh profile and on a session bus of its own. `open(path)` starts it or,
    once it runs, asks it for one more window: both programs are single-instance, so the second launch hands
    over and exits."""

    def __init__(self, name, kind, program, scratch):
        self.name, self.kind, self.program = name, kind, program
        self.home = tempfile.mkdtemp(prefix='home-', dir=scratch)
        self.tag = 'BENCH_TAG_%d_%s' % (os.getpid(), os.path.basename(self.home))
        self.bus, address = start_bus(self.home)
        # Without what tests/e2e/session-run sets for the tests alone (software GL, no DMA-BUF renderer, no
        # accessibility bus): a candidate runs as on a user's desktop.
        desktop = {k: v for k, v in os.environ.items() if k not in TEST_ONLY}
        self.env = dict(desktop, HOME=self.home, XDG_CONFIG_HOME=self.home + '/.config',
                        XDG_CACHE_HOME=self.home + '/.cache', XDG_DATA_HOME=self.home + '/.local/share',
                        XDG_STATE_HOME=self.home + '/.local/state', BENCH_TAG=self.tag,
                        DBUS_SESSION_BUS_ADDRESS=address,
                        # The caches of system libraries stay warm from run to run, as on a desktop: only the
                        # programs' own profiles are cold.
                        MESA_SHADER_CACHE_DIR=os.path.join(scratch, 'mesa'),
                        GST_REGISTRY_1_0=os.path.join(scratch, 'gst-registry.bin'))
        self.process = None

    def argv(self, path):
        if self.kind == 'pelmir':
            return [self.program, 'pelmir://app' + path]
        proxy = os.environ['https_proxy']
        args = [self.program, f'--app=https://{HOST}{path}', f'--proxy-server={proxy}',
                '--ignore-certificate-errors', f'--user-data-dir={self.home}/chromium', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu']
        return args + (['--no-sandbox'] if os.geteuid() == 0 else [])

    def open(self, path):
        if self.process is None:
            self.process = subprocess.Popen(self.argv(path), env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(self.argv(path), env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)

    def pids(self):
        return tree(self.process.pid, self.tag.encode()) if self.process else set()

    def memory(self):
        return memory(self.pids(), self.process.pid)

    def held(self):
        return held(self.pids())

    def describe(self):
        return describe(self.pids(), self.process.pid)

    def stop(self):
        if self.process is not None:
            self.stop_tree()
        self.bus.terminate()
        self.bus.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def stop_tree(self):
        for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 2)):
            pids = self.pids()
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline and (self.process.poll() is None or self.pids()):
                time.sleep(0.1)
        self.process.poll()


def tree(root, tag):
    """The launched process, its descendants, and any process carrying the candidate's tag in its environment
    (helpers that were re-parented)."""
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    parents[int(entry)] = int(f.read().rsplit(')', 1)[1].split()[1])
            except (OSError, IndexError):
                pass
    children = {}
    for pid, ppid in parents.items():
        children.setdefault(ppid, []).append(pid)
    found, stack = set(), [root]
    while stack:
        pid = stack.pop()
        if pid in parents and pid not in found:
            found.add(pid)
            stack.extend(children.get(pid, []))
    for pid in parents:
        if pid not in found and pid != os.getpid():
            try:
                with open(f'/proc/{pid}/environ', 'rb') as f:
                    if tag in f.read():
                        found.add(pid)
            except OSError:
                pass
    return found


def role(pid, root):
    """app (the launched UI or browser process), web (a page's process), or other (network, GPU, helpers)."""
    if pid == root:
        return 'app'
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            line = f.read()
    except OSError:
        return 'other'
    # Chromium rewrites its command line into one space-separated string.
    if os.path.basename(line.split(b'\0')[0]) == b'WebKitWebProcess' or b'--type=renderer' in line:
        return 'web'
    return 'other'


def describe(pids, root):
    """One line per process: pid, role, name and PSS in MiB, largest first."""
    rows = []
    for pid in pids:
        try:
            with open(f'/proc/{pid}/comm') as f:
                name = f.read().strip()
            with open(f'/proc/{pid}/smaps_rollup') as f:
                pss = next(int(line.split()[1]) for line in f if line.startswith('Pss:'))
        except (OSError, StopIteration):
            continue
        rows.append((pss, f'{pid} {role(pid, root)} {name} {pss / 1024:.0f}'))
    return [text for _, text in sorted(rows, reverse=True)]


def memory(pids, root):
    """MiB: PSS and USS of the whole tree, PSS per role, and the number of processes."""
    total = {'pss': 0, 'uss': 0, 'app': 0, 'web': 0, 'other': 0, 'procs': 0}
    for pid in pids:
        try:
            with open(f'/proc/{pid}/smaps_rollup') as f:
                fields = {k: int(v.split()[0]) for k, v in (line.split(':', 1) for line in f if 'kB' in line)}
        except (OSError, ValueError):
            continue
        total['pss'] += fields['Pss']
        total['uss'] += fields['Private_Clean'] + fields['Private_Dirty']
        total[role(pid, root)] += fields['Pss']
        total['procs'] += 1
    return {k: (v / 1024 if k != 'procs' else v) for k, v in total.items()}


def held(pids):
    """MiB of distinct physical pages the processes map, read from /proc/PID/pagemap: what the tree holds, however
    many other programs map the same libraries (PSS splits those pages with them, so it drops while other programs
    run). Needs root to see page frames; None otherwise."""
    if os.geteuid() != 0:
        return None
    frames = set()
    for pid in pids:
        try:
            ranges, start = [], None
            with open(f'/proc/{pid}/smaps') as f:
                for line in f:
                    field = line.split(maxsplit=2)
                    if '-' in field[0] and ':' not in field[0]:
                        low, high = field[0].split('-')
                        start = (int(low, 16) // 4096, int(high, 16) // 4096)
                    elif field[0] == 'Rss:' and int(field[1]) > 0:
                        ranges.append(start)
            with open(f'/proc/{pid}/pagemap', 'rb') as pagemap:
                for low, high in ranges:
                    for chunk in range(low, high, 1 << 16):
                        pagemap.seek(chunk * 8)
                        data = pagemap.read(min(high - chunk, 1 << 16) * 8)
                        # Bit 63: present; bits 0-54: the page frame.
                        frames.update(entry & ((1 << 55) - 1) for (entry,) in struct.iter_unpack('<Q', data)
                                      if entry >> 63)
        except OSError:
            pass
    return len(frames) * 4096 / 1048576


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise SystemExit(f'{what} did not happen within {timeout} s')


def parse_candidates(args):
    """NAME=PATH pairs: (name, kind, program); the name 'chromium' is the browser's app window, any other a build
    of the app."""
    found = []
    for arg in args:
        name, _, program = arg.partition('=')
        found.append((name, 'chromium' if name == 'chromium' else 'pelmir', program))
    return found
