#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a virtual display with no tray at start; then a stand-in for a desktop panel's
# watcher takes its name on the session bus, and the app registers its icon with it; the icon's
# tooltip tells the failed job's result.
set -euo pipefail
app=$1
watcher=$2
. "$(dirname "$0")/session.sh" xwininfo
mkdir -p "$work/Mail"
cat > "$XDG_DATA_HOME/VekBackup/jobs.json" <<JSON
[{"id":"0B6E1C2A-3E4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file://$work/Mail/","destination":"file://$work/gone/","schedule":"manual","mirrorDeletions":false,"lastRun":787000000,"lastResult":"Không thấy nơi lưu","lastSuccess":false}]
JSON

dbus-run-session -- bash -s "$app" "$watcher" "$work" <<'INNER'
set -u
app=$1; watcher=$2; work=$3
"$app" >"$work/app.log" 2>&1 &
pid=$!
fail() { echo "FAILED: $1"; echo "--- watcher:"; cat "$work/watcher.log"; echo "--- app log:"; cat "$work/app.log"; kill "$pid" 2>/dev/null; exit 1; }
touch "$work/watcher.log"

# Up and decided there is no tray: its window shows.
for _ in $(seq 300); do
  xwininfo -root -tree 2>/dev/null | grep -q '"VekBackup": ("vekbackup" "VekBackup")' && break
  sleep 0.1
done
xwininfo -root -tree | grep -q '"VekBackup": ("vekbackup" "VekBackup")' || fail "the app did not start"

"$watcher" >"$work/watcher.log" 2>&1 &
stand_in=$!
for _ in $(seq 300); do
  grep -q '^registered ' "$work/watcher.log" && break
  sleep 0.1
done
grep -q '^registered ' "$work/watcher.log" || fail "the app did not register its icon with the watcher"
# The item is the app's own: the bus connection that registered it belongs to the app's process.
item=$(awk '/^registered / {print $2; exit}' "$work/watcher.log")
owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID "string:${item%%/*}" | awk '/uint32/ {print $2}')
[ "$owner" = "$pid" ] || fail "the item $item belongs to process $owner, not to the app ($pid)"
kill "$stand_in" 2>/dev/null; wait "$stand_in" 2>/dev/null
dbus-send --session --print-reply --dest="${item%%/*}" /StatusNotifierItem org.freedesktop.DBus.Properties.Get \
  string:org.kde.StatusNotifierItem string:ToolTip >"$work/tooltip" 2>&1 || true
grep -q 'Mail: Không thấy nơi lưu' "$work/tooltip" || { cat "$work/tooltip"; fail "the tooltip does not tell the failed run"; }
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

# A panel whose watcher appears before its host registers: the app waits for the host, then shows.
"$app" >"$work/app.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  xwininfo -root -tree 2>/dev/null | grep -q '"VekBackup": ("vekbackup" "VekBackup")' && break
  sleep 0.1
done
: >"$work/watcher.log"
mkfifo "$work/host"
"$watcher" --host-later <"$work/host" >"$work/watcher.log" 2>&1 &
stand_in=$!
exec 7>"$work/host"
for _ in $(seq 300); do
  grep -q '^asked for a host' "$work/watcher.log" && break
  sleep 0.1
done
grep -q '^asked for a host' "$work/watcher.log" || fail "the app did not look at the second watcher"
grep -q '^registered ' "$work/watcher.log" && fail "the app registered with a watcher that has no host"
echo host >&7
for _ in $(seq 300); do
  grep -q '^registered ' "$work/watcher.log" && break
  sleep 0.1
done
grep -q '^registered ' "$work/watcher.log" || fail "the app did not register once the watcher had a host"
exec 7>&-
kill "$pid" "$stand_in" 2>/dev/null; wait "$pid" 2>/dev/null
echo "the icon registered with a watcher that appeared after the app, and waited for a host"
INNER
