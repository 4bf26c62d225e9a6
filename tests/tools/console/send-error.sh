#!/usr/bin/env bash
# The live view of `corvantis run` says per interface whether its packets leave: in a network
# namespace of the test's own where 127.0.0.2 cannot be reached (a routing rule ahead of the local
# table), the sACN interface that unicasts to it shows the send error with its reason while the
# Art-Net interface beside it shows its rate; the summary after the run says the same.
#   tests/tools/console/send-error.sh TOOL RIG   (the rig: tools/tests/send-error-rig.json)
set -euo pipefail
tool=$1 rig=$2
if ! unshare -n true 2>/dev/null; then
  echo "SKIP: cannot create a network namespace here"
  exit 77
fi
. "$(dirname "$0")/tmux.sh"

unroutable="ip link set lo up && ip rule add pref 1 lookup local && ip rule del pref 0 lookup local &&
            ip rule add pref 0 to 127.0.0.2 unreachable"
tmux new-session -d -s "$session" -x 80 -y 24 \
  "unshare -n sh -c '$unroutable && exec $tool run $rig --seconds 60'; echo run-exited-\$?; sleep 30"
wait_for '^  dmx/sacn  SEND ERROR: Network is unreachable \(0 sent, [1-9][0-9,]* failed\)$'
wait_for '^  dmx/art  sending [0-9.]+ per second \([1-9][0-9,]* sent, 0 failed\)$'
wait_for '^      from 127\.0\.0\.1: unicast to 127\.0\.0\.2, priority 100$'
screen | awk 'length > 80 { exit 1 }' || fail "a line is wider than 80 columns"
tmux send-keys -t "$session" q
wait_for 'run-exited-0'
wait_for '^  dmx/sacn: 0 sent, [1-9][0-9]* failed \(last: Network is unreachable\); from'
tmux kill-session -t "$session"

# The monitor says it in its header.
tmux new-session -d -s "$session" -x 80 -y 24 "unshare -n sh -c '$unroutable && exec $tool monitor $rig'; sleep 30"
wait_for '^dmx/0 -> art, sacn  1/1  percent  [0-9.]+ passes/s  sacn: Network is unreachable'
tmux send-keys -t "$session" q
echo "send errors in the live view: all checks passed"
