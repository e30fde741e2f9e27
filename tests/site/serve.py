#!/usr/bin/env python3
"""The local test workspace: an HTTPS site for *.pelmir.test behind a CONNECT proxy, nothing leaves the machine.
Two identity providers' sites of their own, *.idp-example.test and *.second-idp.test, are served the same way: a
company's sign-in goes to another site than the workspace's.

Usage: serve.py --state-dir DIR [--www DIR]

At start it makes a fresh self-signed certificate (DIR/cert.pem, DIR/key.pem) for *.pelmir.test, the providers'
sites and the named test hosts, starts a TLS HTTP/1.1 server and an HTTP proxy on 127.0.0.1 (random ports), and when both listen it
writes DIR/env, shell lines to source:

    https_proxy=http://127.0.0.1:PORT   http_proxy=(same)   PELMIR_TEST_PROXY=(same)   no_proxy=localhost,...
    PELMIR_TEST_CERTIFICATE=DIR/cert.pem   PELMIR_TEST_HOSTS="workspace.pelmir.test www.pelmir.test ..."
    PELMIR_TEST_TLS_PORT=PORT (the TLS server itself, for clients that resolve the hosts to 127.0.0.1)

The proxy tunnels CONNECT to any port (443, 8443, ...; the page sees that port in its origin) of a host under
pelmir.test or a provider's site to the TLS server, serves absolute-form http:// requests for those hosts itself,
and refuses every other host with 403.
PELMIR_SITE_FORWARD="HOST:PORT=LOCALPORT ..." in its environment sends CONNECT HOST:PORT to 127.0.0.1:LOCALPORT
instead (a benchmark's own server for a test host, reached through the same proxy as the site).

Logs, one JSON object a line, appended and flushed per line:
    DIR/requests.log  every request the site answered: host, port, scheme, method, path, headers, time
    DIR/reports.log   every POST /__report: host, origin (the Origin header), body (parsed JSON), time
    DIR/proxy.log     every request the proxy saw: method, host, port, allowed, time

Routes (on every host):
    /, /Chat, /fixtures/x ...  files from --www: PATH, PATH.html, or DIR/index.html; other.pelmir.test,
                               idp.pelmir.test and the providers' sites look in www/other/ first
    POST /__report             record the JSON body, answer 204 with permissive CORS
    /__download?name=X&type=T&size=N&disposition=attachment|inline|none   N bytes of a fixed pattern
                               (&sent=M: declares N, sends the first M and closes the connection)
    /__redirect?to=URL&code=302
    /__status?code=N&type=none  an HTML page with that status; type=none: with no Content-Type
    /__slow?ms=N               answers after N milliseconds (at most 60000)
    /__echo                    the request (method, host, port, path, headers, body) as JSON

SIGTERM or SIGINT ends it cleanly and removes DIR/env.
"""
import argparse, http.server, json, os, select, shlex, signal, socket, ssl, subprocess, sys, tempfile
import threading, time, urllib.parse

# The sites of the stand-in identity providers, each a registrable domain of its own (the engine counts a load
# from the workspace to them as cross-site), and their hosts the engine is told to trust.
PROVIDER_SITES = ('idp-example.test', 'second-idp.test')
PROVIDER_HOSTS = ('login.idp-example.test', 'accounts.idp-example.test', 'sso.second-idp.test')
NAMED_HOSTS = ('workspace.pelmir.test', 'www.pelmir.test', 'login.pelmir.test', 'api.pelmir.test',
               'files.pelmir.test', 'other.pelmir.test', 'idp.pelmir.test') + PROVIDER_HOSTS
OUTSIDE_HOSTS = ('other.pelmir.test', 'idp.pelmir.test')
TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
         '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml',
         '.png': 'image/png', '.txt': 'text/plain; charset=utf-8', '.ico': 'image/x-icon'}
DOWNLOAD_PATTERN = b'Pelmir test download 0123456789\n'
MAX_DOWNLOAD = 1 << 32
MAX_BODY = 64 << 20


def under(host, site):
    return host == site or (host.endswith('.' + site) and len(host) > len(site) + 1)


def is_provider_host(host):
    return any(under(host, site) for site in PROVIDER_SITES)


def is_test_host(host):
    return under(host, 'pelmir.test') or is_provider_host(host)


def forwards():
    """PELMIR_SITE_FORWARD: {(host, port): local port}, test hosts only."""
    table = {}
    for item in os.environ.get('PELMIR_SITE_FORWARD', '').split():
        target, _, local = item.partition('=')
        host, port = split_host_port(target, None)
        if is_test_host(host) and port is not None and local.isdigit():
            table[(host, port)] = int(local)
    return table


def split_host_port(text, default_port):
    """'Host:8443' -> ('host', 8443); no port -> default; a malformed port -> None."""
    host, sep, port = text.strip().rpartition(':')
    if not sep or ']' in port:
        return text.strip().lower(), default_port
    if not port.isdigit() or not 0 < int(port) < 65536:
        return host.lower(), None
    return host.lower(), int(port)


class JsonLog:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, 'a', encoding='utf-8')

    def write(self, record):
        line = json.dumps(record, ensure_ascii=False, separators=(',', ':')) + '\n'
        with self.lock:
            self.file.write(line)
            self.file.flush()


class Site:
    """What both listeners share: the files, the logs."""

    def __init__(self, www, state):
        self.www = os.path.realpath(www)
        self.requests = JsonLog(os.path.join(state, 'requests.log'))
        self.reports = JsonLog(os.path.join(state, 'reports.log'))
        self.proxy = JsonLog(os.path.join(state, 'proxy.log'))

    def resolve(self, host, path):
        """The file for a request path, never outside the www folder."""
        rel = urllib.parse.unquote(path)
        if '\0' in rel:
            return None
        if rel.endswith('/'):
            rel += 'index.html'
        roots = [os.path.join(self.www, 'other')] if host in OUTSIDE_HOSTS or is_provider_host(host) else []
        roots.append(self.www)
        for root in roots:
            for candidate in (rel, rel + '.html', rel + '/index.html'):
                full = os.path.realpath(os.path.join(root, candidate.lstrip('/')))
                if full.startswith(self.www + os.sep) and os.path.isfile(full):
                    return full
        return None


class SiteHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'PelmirTestSite/1'
    timeout = 300
    scheme = 'https'
    default_port = 443

    def version_string(self):
        return self.server_version

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve()

    do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_GET

    # The request target: Host header on the TLS server, the absolute URI on the proxy.
    def target(self):
        host, port = split_host_port(self.headers.get('Host', ''), self.default_port)
        return host, port, self.path

    def serve(self):
        host, port, path = self.target()
        if host is None:
            return
        self.site_host, self.site_port, self.site_path = host, port, path
        self.body = self.read_body()
        if self.body is None:
            return self.reply(400, b'Bad request body\n', 'text/plain')
        headers = {}
        for name, value in self.headers.items():
            headers[name] = headers[name] + ', ' + value if name in headers else value
        self.server.site.requests.write({'host': host, 'port': port, 'scheme': self.scheme,
                                         'method': self.command, 'path': path, 'headers': headers,
                                         'time': time.time()})
        parts = urllib.parse.urlsplit(path)
        query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        route = {'/__report': self.report, '/__download': self.download, '/__redirect': self.redirect,
                 '/__status': self.status, '/__slow': self.slow, '/__echo': self.echo}.get(parts.path)
        if self.command == 'OPTIONS':
            return self.reply(204, b'', None, self.cors())
        if route:
            return route(query)
        if self.command not in ('GET', 'HEAD'):
            return self.reply(405, b'Method not allowed\n', 'text/plain', {'Allow': 'GET, HEAD'})
        full = self.server.site.resolve(host, parts.path)
        if not full:
            return self.reply(404, b'<!doctype html><title>Not found</title><h1>Not found</h1>\n',
                              TYPES['.html'])
        with open(full, 'rb') as f:
            data = f.read()
        # ?cacheable=1: a page the engine may keep in its back/forward cache, which it never does with no-store.
        self.reply(200, data, TYPES.get(os.path.splitext(full)[1], 'application/octet-stream'),
                   cache='no-cache' if query.get('cacheable') == '1' else 'no-store')

    def read_body(self):
        if 'chunked' in self.headers.get('Transfer-Encoding', '').lower():
            out = b''
            while True:
                size = int(self.rfile.readline().split(b';')[0].strip() or b'0', 16)
                if size == 0:
                    while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
                if len(out) > MAX_BODY:
                    return None
        length = self.headers.get('Content-Length', '0').strip() or '0'
        if not length.isdigit() or int(length) > MAX_BODY:
            return None
        return self.rfile.read(int(length)) if int(length) else b''

    def cors(self):
        return {'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
                'Access-Control-Allow-Headers': '*', 'Access-Control-Max-Age': '600'}

    def reply(self, code, data, content_type, extra=None, cache='no-store'):
        self.send_response(code)
        if content_type:
            self.send_header('Content-Type', content_type)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.send_header('Cache-Control', cache)
        if code not in (204, 304):
            self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        if self.command != 'HEAD' and code not in (204, 304):
            self.wfile.write(data)

    def report(self, query):
        if self.command != 'POST':
            return self.reply(405, b'POST a JSON body\n', 'text/plain', dict(self.cors(), Allow='POST'))
        text = self.body.decode('utf-8', 'replace')
        try:
            body = json.loads(text)
        except ValueError:
            body = text
        self.server.site.reports.write({'host': self.site_host, 'origin': self.headers.get('Origin'),
                                        'body': body, 'time': time.time()})
        self.reply(204, b'', None, self.cors())

    def download(self, query):
        size = query.get('size', '1024')
        if not size.isdigit() or int(size) > MAX_DOWNLOAD:
            return self.reply(400, b'size must be 0..4294967296\n', 'text/plain')
        size = int(size)
        headers = {}
        disposition = query.get('disposition', 'attachment')
        if disposition != 'none':
            if not disposition.replace('-', '').isalpha():
                return self.reply(400, b'disposition must be a word or none\n', 'text/plain')
            name = query.get('name')
            if name:
                plain = ''.join(c if 32 <= ord(c) < 127 and c not in '"\\' else '_' for c in name)
                disposition += '; filename="%s"' % plain
                if plain != name:
                    disposition += "; filename*=UTF-8''" + urllib.parse.quote(name, safe='')
            headers['Content-Disposition'] = disposition
        headers['Content-Length'] = str(size)
        # &sent=M: a body cut short, as a server that gives up says it: the connection closes after M bytes.
        sent = query.get('sent', '')
        left = min(size, int(sent)) if sent.isdigit() else size
        if left < size:
            headers['Connection'] = 'close'
            self.close_connection = True
        self.send_response(200)
        self.send_header('Content-Type', query.get('type') or 'application/octet-stream')
        self.send_header('Cache-Control', 'no-store')
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command == 'HEAD':
            return
        chunk = DOWNLOAD_PATTERN * (65536 // len(DOWNLOAD_PATTERN) + 1)
        chunk = chunk[:65536 - 65536 % len(DOWNLOAD_PATTERN)]
        while left > 0:
            piece = chunk[:left]
            self.wfile.write(piece)
            left -= len(piece)

    def redirect(self, query):
        code = query.get('code', '302')
        if code not in ('301', '302', '303', '307', '308'):
            return self.reply(400, b'code must be 301, 302, 303, 307 or 308\n', 'text/plain')
        self.reply(int(code), b'Redirecting\n', 'text/plain', {'Location': query.get('to', '/')})

    def status(self, query):
        code = query.get('code', '200')
        if not code.isdigit() or not 200 <= int(code) <= 599:
            return self.reply(400, b'code must be 200..599\n', 'text/plain')
        self.reply(int(code), ('<!doctype html><title>Status %s</title><h1>Status %s</h1>\n' % (code, code))
                   .encode(), None if query.get('type') == 'none' else TYPES['.html'])

    def slow(self, query):
        ms = query.get('ms', '1000')
        if not ms.isdigit():
            return self.reply(400, b'ms must be a whole number\n', 'text/plain')
        ms = min(int(ms), 60000)
        time.sleep(ms / 1000)
        self.reply(200, ('<!doctype html><title>Slow page</title><h1>Answered after %d ms</h1>\n' % ms).encode(),
                   TYPES['.html'])

    def echo(self, query):
        headers = {}
        for name, value in self.headers.items():
            headers[name] = headers[name] + ', ' + value if name in headers else value
        data = json.dumps({'method': self.command, 'scheme': self.scheme, 'host': self.site_host,
                           'port': self.site_port, 'path': self.site_path, 'headers': headers,
                           'body': self.body.decode('utf-8', 'replace')}, indent=1).encode()
        self.reply(200, data, 'application/json', self.cors())


class TlsSiteHandler(SiteHandler):
    def setup(self):
        # The handshake runs here, in the connection's own thread, so a slow client holds up nobody.
        self.request.settimeout(30)
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()


class ProxyHandler(SiteHandler):
    scheme = 'http'
    default_port = 80
    # Unbuffered, so no byte a client sends right after CONNECT is left behind in a read buffer.
    rbufsize = 0

    def log_proxy(self, host, port, allowed):
        self.server.site.proxy.write({'method': self.command, 'host': host, 'port': port, 'allowed': allowed,
                                      'time': time.time()})

    def refuse(self):
        self.close_connection = True
        self.reply(403, b'Only the test sites are reachable through this proxy\n', 'text/plain',
                   {'Connection': 'close'})

    def do_CONNECT(self):
        host, port = split_host_port(self.path, None)
        allowed = is_test_host(host) and port is not None
        self.log_proxy(host, port, allowed)
        if not allowed:
            return self.refuse()
        try:
            upstream = socket.create_connection(
                ('127.0.0.1', self.server.forwards.get((host, port), self.server.tls_port)), timeout=10)
        except OSError:
            self.close_connection = True
            return self.reply(502, b'Test site unreachable\n', 'text/plain', {'Connection': 'close'})
        upstream.settimeout(None)
        self.send_response(200, 'Connection established')
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        pipe(self.connection, upstream)

    def target(self):
        parts = urllib.parse.urlsplit(self.path)
        host, port = (parts.hostname or '').lower(), None
        try:
            port = parts.port or 80
        except ValueError:
            pass
        allowed = parts.scheme == 'http' and is_test_host(host) and port is not None
        self.log_proxy(host, port, allowed)
        if not allowed:
            self.refuse()
            return None, None, None
        return host, port, urllib.parse.urlunsplit(('', '', parts.path or '/', parts.query, ''))


def pipe(a, b):
    """Copies both ways until either side closes."""
    a.settimeout(None)
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [])
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        b.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        kind = sys.exc_info()[0]
        if kind and issubclass(kind, (OSError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def make_certificate(state):
    cert, key = os.path.join(state, 'cert.pem'), os.path.join(state, 'key.pem')
    names = ['*.pelmir.test', 'pelmir.test'] + ['*.' + site for site in PROVIDER_SITES] + list(NAMED_HOSTS)
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '7', '-sha256',
                    '-subj', '/CN=workspace.pelmir.test',
                    '-addext', 'subjectAltName=' + ','.join('DNS:' + n for n in names),
                    '-addext', 'extendedKeyUsage=serverAuth',
                    '-keyout', key, '-out', cert], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.chmod(key, 0o600)
    return cert, key


def write_env(state, proxy_port, tls_port, cert):
    proxy = 'http://127.0.0.1:%d' % proxy_port
    lines = ['https_proxy=' + proxy, 'http_proxy=' + proxy, 'PELMIR_TEST_PROXY=' + proxy,
             'no_proxy=localhost,127.0.0.1,::1',
             'PELMIR_TEST_CERTIFICATE=' + shlex.quote(cert),
             'PELMIR_TEST_HOSTS="%s"' % ' '.join(NAMED_HOSTS),
             'PELMIR_TEST_TLS_PORT=%d' % tls_port]
    fd, temporary = tempfile.mkstemp(prefix='.env-', dir=state)
    with os.fdopen(fd, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    os.replace(temporary, os.path.join(state, 'env'))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--state-dir', required=True)
    parser.add_argument('--www', default=os.path.join(here, 'www'))
    args = parser.parse_args()
    state = os.path.abspath(args.state_dir)
    os.makedirs(state, exist_ok=True)
    env = os.path.join(state, 'env')
    if os.path.exists(env):
        os.remove(env)
    if not os.path.isdir(args.www):
        parser.error('no such folder: ' + args.www)

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())

    try:
        cert, key = make_certificate(state)
    except subprocess.CalledProcessError as error:
        sys.exit('openssl failed: ' + error.stderr.decode(errors='replace'))
    site = Site(args.www, state)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    tls.set_alpn_protocols(['http/1.1'])

    origin = Server(('127.0.0.1', 0), TlsSiteHandler)
    origin.site, origin.tls = site, tls
    proxy = Server(('127.0.0.1', 0), ProxyHandler)
    proxy.site, proxy.tls_port, proxy.forwards = site, origin.server_address[1], forwards()
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in (origin, proxy)]
    for t in threads:
        t.start()
    write_env(state, proxy.server_address[1], origin.server_address[1], cert)

    while not stop.wait(3600):
        pass
    try:
        os.remove(env)
    except OSError:
        pass
    for s in (proxy, origin):
        s.shutdown()
        s.server_close()


if __name__ == '__main__':
    main()
