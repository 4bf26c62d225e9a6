#!/usr/bin/env bash
# The terminal views in a real terminal (tmux): `corvantis monitor` and `corvantis run --show`
# take the alternate screen, fit it, follow keys and resizes, and leave the scrollback clean.
#   tests/tools/console/terminal.sh TOOL RIG SHOW
set -euo pipefail
tool=$1 rig=$2 show=$3
. "$(dirname "$0")/tmux.sh"

# ---- monitor -----------------------------------------------------------------------------------
tmux new-session -d -s "$session" -x 80 -y 24 "$tool monitor $rig; echo monitor-exited-\$?; sleep 30"
wait_for 'dmx/0 -> art  1/2  percent  [0-9.]+ passes/s'
[ "$(query '#{alternate_on}')" = 1 ] || fail "monitor is not on the alternate screen"
lines=$(screen | sed '/^ *$/d' | wc -l)
[ "$lines" -le 24 ] || fail "monitor uses $lines lines of 24"
screen | awk 'length > 80 { exit 1 }' || fail "a line is wider than 80 columns"
wait_for '^505 '                       # all 512 slots: rows of 24, the last from 505
wait_for '^  1  FL|^  1 +[0-9]+ '       # slot values as percent
tmux send-keys -t "$session" m
wait_for '  decimal  '
tmux send-keys -t "$session" m
wait_for '  hex  '
tmux send-keys -t "$session" u
wait_for 'dmx/1 -> kinet  2/2'
tmux send-keys -t "$session" Left
wait_for 'dmx/0 -> art  1/2'
tmux resize-window -t "$session" -x 132 -y 40
wait_for '^ 33 '                       # rows of 32 once the window is wide enough
screen | grep -Eq '^ 25 ' && fail "rows of 24 after widening"
tmux resize-window -t "$session" -x 80 -y 24
wait_for '^505 '
tmux send-keys -t "$session" q
wait_for 'monitor-exited-0'
[ "$(query '#{alternate_on}')" = 0 ] || fail "monitor left the alternate screen on"
[ "$(query '#{history_size}')" = 0 ] || fail "monitor wrote into the scrollback"
tmux kill-session -t "$session"

# ---- run --show --------------------------------------------------------------------------------
tmux new-session -d -s "$session" -x 120 -y 40 "$tool run $rig --show $show --seconds 60; echo run-exited-\$?; sleep 30"
wait_for '> main +OVERWRITE +cue 1 \(preset\).*next 2'
[ "$(query '#{alternate_on}')" = 1 ] || fail "run --show is not on the alternate screen"
tmux send-keys -t "$session" s
wait_for '> main +OVERWRITE +cue 1 \(preset\) .*stopped'
tmux send-keys -t "$session" g
wait_for '> main +OVERWRITE +cue 2 \(warm\).*next 3'
tmux send-keys -t "$session" s
wait_for '> main +OVERWRITE +cue 2 \(warm\) .*stopped'
tmux send-keys -t "$session" s
wait_for '> main +OVERWRITE +no cue .*released'
tmux send-keys -t "$session" g
wait_for '> main +OVERWRITE +cue 1 \(preset\).*next 2'
tmux send-keys -t "$session" q
wait_for 'run-exited-0'
[ "$(query '#{alternate_on}')" = 0 ] || fail "run left the alternate screen on"
screen | grep -q 'stopped after [0-9]* passes' || fail "no summary after the run"
echo "terminal views: all checks passed"
