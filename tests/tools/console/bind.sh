#!/usr/bin/env bash
# `corvantis serve --bind 0.0.0.0` prints a token and requires it, checked inside a network
# namespace of the test's own (only its loopback exists there, so nothing is reachable from
# outside). Needs root for the namespace.
#   tests/tools/console/bind.sh TOOL RIG
set -euo pipefail
tool=$1 rig=$2
exec unshare -n sh -s "$tool" "$rig" <<'INNER'
set -eu
tool=$1 rig=$2
ip link set lo up
out=$(mktemp)
"$tool" serve "$rig" --bind 0.0.0.0 --port 0 >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 1 100); do grep -q '^token: ' "$out" && break; sleep 0.05; done
port=$(sed -n 's|^console: http://0.0.0.0:\([0-9]*\)/?token=.*|\1|p' "$out")
token=$(sed -n 's|^token: \([0-9a-f]*\) .*|\1|p' "$out")
[ -n "$port" ] && [ ${#token} = 32 ] || { echo "FAIL: no address and token printed"; cat "$out"; exit 1; }
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code "http://127.0.0.1:$port/api/status")" = 401 ] || { echo "FAIL: answered without the token"; exit 1; }
[ "$(code -H "Authorization: Bearer ${token}x" "http://127.0.0.1:$port/api/status")" = 403 ] || { echo "FAIL: a wrong token passed"; exit 1; }
[ "$(code -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/status")" = 200 ] || { echo "FAIL: the token was refused"; exit 1; }
[ "$(code "http://127.0.0.1:$port/api/universe/0?token=$token")" = 200 ] || { echo "FAIL: ?token was refused"; exit 1; }
echo "serve off loopback: token required"
INNER
