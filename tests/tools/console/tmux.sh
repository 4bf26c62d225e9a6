# Shared by the terminal tests (sourced): a tmux server of the test's own (its own socket, so
# other tmux users cannot disturb it), removed at exit, and waits on what its screen shows.
session="corvantis-terminal-$$"
tmux() { command tmux -L "$session" "$@"; }
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux capture-pane -p -t "$session" || true; exit 1; }
cleanup() { tmux kill-server 2>/dev/null || true; }
trap cleanup EXIT

screen() { tmux capture-pane -p -t "$session"; }
query() { tmux display-message -p -t "$session" "$1"; }
# Waits (bounded) until the screen matches an extended regular expression.
wait_for() {
  for _ in $(seq 1 100); do
    screen | grep -Eq -- "$1" && return 0
    sleep 0.05
  done
  fail "the screen never showed /$1/"
}
