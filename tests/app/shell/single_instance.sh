#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Several launches of the real program at the same moment, as autostart and a click can make: one
# instance keeps running, every other launch hands over to it and ends with success.
set -euo pipefail
app=$1
. "$(dirname "$0")/session.sh"

dbus-run-session -- bash -s "$app" "$work" <<'INNER'
set -u
app=$1; work=$2
pids=()
for i in 1 2 3 4 5 6; do
  "$app" >"$work/app$i.log" 2>&1 &
  pids+=($!)
done
alive() { local n=0; for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && n=$((n + 1)); done; echo "$n"; }
for _ in $(seq 300); do [ "$(alive)" -le 1 ] && break; sleep 0.1; done
left=$(alive)
status=0
for p in "${pids[@]}"; do
  if kill -0 "$p" 2>/dev/null; then survivor=$p; continue; fi
  wait "$p" || { echo "FAILED: a later launch ended with status $?"; status=1; }
done
if [ "$left" -ne 1 ]; then
  echo "FAILED: $left instances running after six launches at once"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  cat "$work"/app*.log
  exit 1
fi
# The survivor answers the next launch, which ends at once.
"$app" >"$work/late.log" 2>&1 || { echo "FAILED: a launch after the rush did not hand over"; status=1; }
kill -0 "$survivor" 2>/dev/null || { echo "FAILED: the instance ended"; status=1; }
kill "$survivor" 2>/dev/null; wait "$survivor" 2>/dev/null
[ "$status" -eq 0 ] && echo "one instance ran; five launches handed over to it"
exit "$status"
INNER
