#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a virtual display, its instance stopped (SIGSTOP): a new launch can neither
# run nor hand over, and says so, naming the process, on standard error and in a message box; once
# the box is answered it ends with a failure status. The instance, continued, answers launches again.
set -euo pipefail
app=$1
. "$(dirname "$0")/session.sh" xdotool

dbus-run-session -- bash -s "$app" "$work" <<'INNER'
set -u
app=$1; work=$2
"$app" >"$work/instance.log" 2>&1 &
instance=$!
late=
fail() {
  echo "FAILED: $1"
  echo "--- windows:"; xwininfo -root -tree
  echo "--- instance:"; cat "$work/instance.log"; echo "--- late launch:"; cat "$work/late.log"
  kill -CONT "$instance" 2>/dev/null; kill "$instance" $late 2>/dev/null
  exit 1
}
shown() { xdotool search --onlyvisible --pid "$1" 2>/dev/null; }
wait_for() { for _ in $(seq "$1"); do eval "$2" && return 0; sleep 0.1; done; return 1; }
# Gone, or ended and waiting to be reaped.
ended() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null); [ -z "$state" ] || [[ $state == Z* ]]; }
touch "$work/late.log"
wait_for 300 '[ -n "$(shown "$instance")" ]' || fail "the instance did not show its window"

kill -STOP "$instance"
"$app" >"$work/late.log" 2>&1 &
late=$!
wait_for 300 'grep -q "không trả lời" "$work/late.log"' || fail "the late launch did not say why it cannot start"
grep -qF "tiến trình $instance" "$work/late.log" || fail "the late launch did not name the stopped process"
wait_for 300 '[ -n "$(shown "$late")" ]' || fail "the late launch showed no message box"
xdotool windowfocus --sync "$(shown "$late" | head -1)" key Return
wait_for 300 'ended "$late"' || fail "the late launch did not end when its box was answered"
wait "$late"
status=$?
late=
[ "$status" -ne 0 ] || fail "the late launch ended with success"

# Continued, the instance answers the next launch again.
kill -CONT "$instance"
"$app" >"$work/late.log" 2>&1 || fail "a launch after the instance went on did not hand over"
kill -0 "$instance" 2>/dev/null || fail "the instance ended"
kill "$instance"; wait "$instance" 2>/dev/null
echo "a launch facing a stopped instance said so and failed; the instance answered once it went on"
INNER
