#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a virtual display with no tray: it opens its window at start; then an X11
# tray (trayer) starts, as a panel does after the app at login, and the app's icon docks into it.
set -euo pipefail
app=$1
. "$(dirname "$0")/session.sh" trayer xwininfo

dbus-run-session -- bash -s "$app" "$work" <<'INNER'
set -u
app=$1; work=$2
"$app" >"$work/app.log" 2>&1 &
pid=$!
fail() { echo "FAILED: $1"; echo "--- windows:"; xwininfo -root -tree; echo "--- app log:"; cat "$work/app.log"; kill "$pid" 2>/dev/null; exit 1; }

# No tray at start: the window is the way in.
for _ in $(seq 300); do
  xwininfo -root -tree 2>/dev/null | grep -q '"VekBackup": ("vekbackup" "VekBackup")  640x460' && break
  sleep 0.1
done
xwininfo -root -tree | grep -q '"VekBackup": ("vekbackup" "VekBackup")  640x460' || fail "no window at a start without a tray"

trayer >"$work/trayer.log" 2>&1 &
trayer=$!
docked=
for _ in $(seq 300); do
  sleep 0.1
  panel=$(xwininfo -root -tree 2>/dev/null | awk '/"panel": \("panel" "trayer"\)/ {print $1; exit}')
  [ -n "$panel" ] || continue
  if xwininfo -tree -id "$panel" 2>/dev/null | grep -q '("vekbackup" "VekBackup")'; then docked=1; break; fi
done
[ -n "$docked" ] || fail "the icon did not dock into the tray that started after the app"
kill "$pid" "$trayer" 2>/dev/null; wait "$pid" 2>/dev/null
echo "the icon docked into a tray that started after the app"
INNER
