#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program started at login (--autostart), on a virtual display with a real notification
# server. Without a tray (no X11 tray, no watcher on the session bus): no window, the program runs
# on, and one notification says so; a later login with the same settings says nothing again; a launch
# from the menu opens the window. With a tray (trayer): no window and no notification.
set -euo pipefail
app=$1
. "$(dirname "$0")/session.sh" dunst dunstctl trayer xwininfo

dbus-run-session -- bash -s "$app" "$work" <<'INNER'
set -u
app=$1; work=$2
window='"VekBackup": ("vekbackup" "VekBackup")  640x460'
notice='VekBackup vẫn đang chạy'
# The app waits 10 s for a panel's tray before it notifies; where nothing may come, the test waits
# that long and a margin before it looks.
past_patience=15
pid=
fail() {
  echo "FAILED: $1"
  echo "--- windows:"; xwininfo -root -tree
  echo "--- notifications:"; dunstctl history 2>/dev/null | head -60
  echo "--- app log:"; cat "$work/app.log"
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  exit 1
}
# How many notifications with the notice's title the server has had.
notices() {
  dunstctl close-all >/dev/null 2>&1
  dunstctl history 2>/dev/null | grep -A2 '"summary"' | grep -cF "\"$notice\""
}
window_shown() { xwininfo -root -tree 2>/dev/null | grep -qF "$window"; }
# A login: the runtime folder holds nothing of the app's, and the app is started as its autostart
# entry does.
login() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -f "$XDG_RUNTIME_DIR"/vekbackup-*
  "$app" --autostart >"$work/app.log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/vekbackup-$(id -u).socket" ] && break; sleep 0.1; done
  [ -S "$XDG_RUNTIME_DIR/vekbackup-$(id -u).socket" ] || fail "the app did not start"
}
# A launch from the menu hands over to the running app, which opens its window.
menu_launch_opens_the_window() {
  "$app" >"$work/menu.log" 2>&1 || fail "the launch from the menu did not hand over: $(cat "$work/menu.log")"
  for _ in $(seq 300); do window_shown && break; sleep 0.1; done
  window_shown || fail "a launch from the menu did not open the window"
}

dunst >/dev/null 2>&1 &
for _ in $(seq 100); do dunstctl is-paused >/dev/null 2>&1 && break; sleep 0.1; done
# dunstctl reads the history through busctl: a tool that fails says why, not "nothing arrived".
command -v busctl >/dev/null || { echo "FAILED: dunstctl needs busctl (Debian package systemd), which is missing"; exit 1; }
if ! dunstctl history >/dev/null 2>"$work/dunstctl.err"; then
  echo "FAILED: dunstctl cannot read the notification server's history: $(cat "$work/dunstctl.err")"
  exit 1
fi

# No tray: one notification, no window.
login
for _ in $(seq 600); do [ "$(notices)" -ge 1 ] && break; sleep 0.1; done
[ "$(notices)" = 1 ] || fail "expected one notification that the app runs without a tray, got $(notices)"
window_shown && fail "a start at login opened the window"
kill -0 "$pid" 2>/dev/null || fail "the app ended after its start at login"
menu_launch_opens_the_window

# The next login, same settings: nothing said again.
login
sleep "$past_patience"
[ "$(notices)" = 1 ] || fail "a second start at login notified again ($(notices) notifications)"
window_shown && fail "the second start at login opened the window"
kill -0 "$pid" 2>/dev/null || fail "the app ended after its second start at login"
menu_launch_opens_the_window
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=

# A tray, and settings that never said anything: the icon docks, no window, no notification.
rm -rf "$XDG_CONFIG_HOME/VekBackup"
trayer >"$work/trayer.log" 2>&1 &
trayer=$!
for _ in $(seq 300); do xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break; sleep 0.1; done
before=$(notices)
login
docked=
for _ in $(seq 300); do
  panel=$(xwininfo -root -tree 2>/dev/null | awk '/"panel": \("panel" "trayer"\)/ {print $1; exit}')
  if [ -n "$panel" ] && xwininfo -tree -id "$panel" 2>/dev/null | grep -q '("vekbackup" "VekBackup")'; then docked=1; break; fi
  sleep 0.1
done
[ -n "$docked" ] || fail "the icon did not dock into the tray"
sleep "$past_patience"
[ "$(notices)" = "$before" ] || fail "a start at login with a tray notified"
window_shown && fail "a start at login with a tray opened the window"
kill -0 "$pid" 2>/dev/null || fail "the app ended after its start at login with a tray"
kill "$pid" "$trayer" 2>/dev/null; wait "$pid" 2>/dev/null
echo "started at login: no window; without a tray one notification, once; a launch from the menu opens the window"
INNER
