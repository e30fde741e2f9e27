#!/usr/bin/env bash
# Checks the local test workspace from the outside with curl, then the session wrapper around it:
#   tests/site/selftest.sh        exit status 0 when every check passed; each failure is named on stderr.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=$(mktemp -d "${TMPDIR:-/tmp}/pelmir-site-selftest.XXXXXX") || exit 2
server=""
failures=0

cleanup() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$state"
}
trap cleanup EXIT

check() {  # check NAME COMMAND...: runs the command, counts a failure when it fails
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name" >&2
    failures=$((failures + 1))
  fi
}
contains() { grep -q -- "$2" <<<"$1"; }

for tool in curl openssl python3; do
  command -v "$tool" >/dev/null || { echo "selftest: $tool is missing" >&2; exit 2; }
done

python3 "$here/serve.py" --state-dir "$state/site" >"$state/server.log" 2>&1 &
server=$!
for _ in $(seq 200); do
  [ -f "$state/site/env" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$state/site/env" ]; then
  echo "selftest: the site did not start" >&2
  cat "$state/server.log" >&2
  exit 1
fi
# shellcheck source=/dev/null
. "$state/site/env"
site=(curl -sS --max-time 20 --proxy "$https_proxy" --cacert "$PELMIR_TEST_CERTIFICATE")
log=$state/site

check "env names the proxy, certificate and hosts" \
  test -n "${https_proxy:-}" -a "${http_proxy:-}" = "${https_proxy:-}" -a -f "${PELMIR_TEST_CERTIFICATE:-}" \
  -a "${PELMIR_TEST_HOSTS:-}" = "workspace.pelmir.test www.pelmir.test login.pelmir.test api.pelmir.test files.pelmir.test other.pelmir.test idp.pelmir.test login.idp-example.test accounts.idp-example.test sso.second-idp.test"

names=$(openssl x509 -in "$PELMIR_TEST_CERTIFICATE" -noout -ext subjectAltName)
for host in '*.pelmir.test' pelmir.test '*.idp-example.test' '*.second-idp.test' $PELMIR_TEST_HOSTS; do
  check "certificate names $host" grep -qxF -- "DNS:$host" <(tr ',' '\n' <<<"$names" | tr -d ' ')
done

page=$("${site[@]}" https://workspace.pelmir.test/Chat)
check "https://workspace.pelmir.test/Chat is the chat page" contains "$page" 'data-page="Chat"'
page=$("${site[@]}" https://workspace.pelmir.test/)
check "https://workspace.pelmir.test/ is the home page" contains "$page" 'data-page="Home"'
page=$("${site[@]}" https://www.pelmir.test/fixtures/channels.html)
check "fixtures are served on every host" contains "$page" 'runProbe'
page=$("${site[@]}" https://other.pelmir.test/)
check "other.pelmir.test has its own pages" contains "$page" 'Outside the workspace'
page=$("${site[@]}" https://idp.pelmir.test/authorize)
check "idp.pelmir.test has the sign-in page" contains "$page" 'Sign in to the workspace'
for host in login.idp-example.test accounts.idp-example.test sso.second-idp.test; do
  page=$("${site[@]}" "https://$host/authorize")
  check "the provider's site $host has the sign-in page" contains "$page" 'Sign in to the workspace'
done

echo_8443=$("${site[@]}" https://other.pelmir.test:8443/__echo)
check "a tunnel to port 8443 reaches the site, which sees that port" \
  python3 -c 'import json,sys; d=json.loads(sys.argv[1]); sys.exit(not (d["host"]=="other.pelmir.test" and d["port"]==8443 and d["scheme"]=="https"))' "$echo_8443"

check "a host of no test site (outside.test) is refused" \
  bash -c '! curl -sS --max-time 10 --proxy "$1" -k https://login.outside.test/ -o /dev/null 2>/dev/null' _ "$https_proxy"
check "https://example.com/ is refused" \
  bash -c '! curl -sS --max-time 10 --proxy "$1" -k https://example.com/ -o /dev/null 2>/dev/null' _ "$https_proxy"
code=$(curl -sS --max-time 10 --proxy "$https_proxy" -o /dev/null -w '%{http_code}' http://example.com/)
check "http://example.com/ is refused with 403" test "$code" = 403
check "the refusals are in proxy.log" \
  python3 -c 'import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; sys.exit(not [x for x in r if x["host"]=="example.com" and x["method"]=="CONNECT" and not x["allowed"]] or not [x for x in r if x["host"]=="example.com" and x["method"]=="GET" and not x["allowed"]])' "$log/proxy.log"

page=$(curl -sS --max-time 10 --proxy "$http_proxy" http://workspace.pelmir.test/Inbox)
check "http://workspace.pelmir.test/Inbox is served through the proxy" contains "$page" 'data-page="Inbox"'

headers=$("${site[@]}" -D - -o /dev/null -H 'Origin: https://other.pelmir.test' -H 'Content-Type: text/plain' \
  --data-binary '{"event":"focus","page":"/Chat"}' https://workspace.pelmir.test/__report)
check "POST /__report answers 204" contains "$headers" '^HTTP/1.1 204'
check "POST /__report allows every origin" contains "$headers" '^Access-Control-Allow-Origin: \*'
headers=$("${site[@]}" -D - -o /dev/null -X OPTIONS -H 'Origin: null' -H 'Access-Control-Request-Method: POST' \
  -H 'Access-Control-Request-Headers: content-type' https://other.pelmir.test/__report)
check "a CORS preflight is allowed" contains "$headers" '^Access-Control-Allow-Origin: \*'
check "reports.log holds the report with its origin" \
  python3 -c 'import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; sys.exit(r != [dict(r[0], host="workspace.pelmir.test", origin="https://other.pelmir.test", body={"event":"focus","page":"/Chat"})])' "$log/reports.log"

"${site[@]}" -D "$state/headers" -o "$state/download" \
  'https://files.pelmir.test/__download?name=r%C3%A9sum%C3%A9.pdf&type=application/pdf&size=1000003'
check "a download has the asked size" test "$(stat -c %s "$state/download")" = 1000003
check "a download is an attachment with the name" \
  grep -q "^Content-Disposition: attachment; filename=\"r_sum_.pdf\"; filename\*=UTF-8''r%C3%A9sum%C3%A9.pdf" "$state/headers"
check "a download has the asked type" grep -q '^Content-Type: application/pdf' "$state/headers"
headers=$("${site[@]}" -D - -o /dev/null 'https://workspace.pelmir.test/__download?size=10&disposition=inline&type=text/plain')
check "an inline download says inline" contains "$headers" '^Content-Disposition: inline'
headers=$("${site[@]}" -D - -o /dev/null 'https://workspace.pelmir.test/__download?size=10&disposition=none')
check "disposition=none sends no Content-Disposition" bash -c '! grep -qi "^Content-Disposition" <<<"$1"' _ "$headers"

headers=$("${site[@]}" -D - -o /dev/null 'https://workspace.pelmir.test/__redirect?to=https%3A%2F%2Foutside.example%2F&code=307')
check "a redirect has its code and target" \
  bash -c 'grep -q "^HTTP/1.1 307" <<<"$1" && grep -q "^Location: https://outside.example/" <<<"$1"' _ "$headers"
code=$("${site[@]}" -o /dev/null -w '%{http_code}' 'https://workspace.pelmir.test/__status?code=503')
check "/__status answers the asked code" test "$code" = 503
took=$("${site[@]}" -o /dev/null -w '%{time_total}' 'https://workspace.pelmir.test/__slow?ms=400')
check "/__slow waits" python3 -c 'import sys; sys.exit(float(sys.argv[1]) < 0.4)' "$took"
code=$("${site[@]}" -o /dev/null -w '%{http_code}' --path-as-is 'https://workspace.pelmir.test/../serve.py')
check "nothing outside www is served (..)" test "$code" = 404
code=$("${site[@]}" -o /dev/null -w '%{http_code}' 'https://workspace.pelmir.test/%2e%2e/serve.py')
check "nothing outside www is served (%2e%2e)" test "$code" = 404

pids=()
for i in $(seq 24); do
  "${site[@]}" -o "$state/parallel.$i" "https://workspace.pelmir.test/__slow?ms=300&n=$i" & pids+=($!)
done
parallel_ok=1
for pid in "${pids[@]}"; do wait "$pid" || parallel_ok=0; done
check "24 slow requests at once are all answered" test "$parallel_ok" = 1

check "requests.log has one line per request with every field" \
  python3 -c '
import json, sys
r = [json.loads(l) for l in open(sys.argv[1])]
need = {"host", "port", "scheme", "method", "path", "headers", "time"}
ok = all(need <= set(x) for x in r)
ok = ok and any(x["host"] == "other.pelmir.test" and x["port"] == 8443 and x["path"] == "/__echo" for x in r)
ok = ok and any(x["host"] == "workspace.pelmir.test" and x["port"] == 80 and x["scheme"] == "http" for x in r)
ok = ok and any(x["method"] == "POST" and x["headers"].get("Origin") == "https://other.pelmir.test" for x in r)
ok = ok and sum(1 for x in r if x["path"].startswith("/__slow?ms=300&n=")) == 24
sys.exit(not ok)' "$log/requests.log"

kill -TERM "$server"
stopped=0
for _ in $(seq 100); do
  kill -0 "$server" 2>/dev/null || { stopped=1; break; }
  sleep 0.1
done
wait "$server"
status=$?
server=""
check "SIGTERM ends the site cleanly" test "$stopped" = 1 -a "$status" = 0
check "the env file goes with it" test ! -e "$log/env"

# The session wrapper: a display, a private bus, the site, its variables, and the command's exit status.
session=$(cd "$here/../e2e" && pwd)/session-run
output=$("$session" -- bash -c '
  set -e
  test -S "/tmp/.X11-unix/X${DISPLAY#:}"
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames >/dev/null
  test "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700
  case "$HOME" in "$(dirname "$PELMIR_TEST_SITE_DIR")"/*) ;; *) exit 10 ;; esac
  curl -sS --max-time 20 --proxy "$https_proxy" --cacert "$PELMIR_TEST_CERTIFICATE" https://workspace.pelmir.test/Meet | grep -q "data-page=\"Meet\""
  test -s "$PELMIR_TEST_SITE_DIR/requests.log"
  echo "session=$(dirname "$PELMIR_TEST_SITE_DIR")"
  exit 7' 2>/dev/null)
status=$?
check "session-run gives the command a display, a bus and the site, and returns its status" test "$status" = 7
folder=${output#session=}
check "session-run removes its folder" test -n "$folder" -a ! -e "$folder"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
