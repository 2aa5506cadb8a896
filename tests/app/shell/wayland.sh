#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a Wayland session with no X server, under weston's headless backend: it runs
# as a native Wayland client and maps its window; a second launch, given an activation token as the
# desktop gives one, hands over to it and ends, and where the compositor offers xdg-activation the
# running instance raises its window with that token.
set -euo pipefail
app=$1
. "$(dirname "$0")/session.sh" weston
# No X server for this session: whatever runs must speak Wayland.
unset DISPLAY QT_QPA_PLATFORM
export WAYLAND_DISPLAY=vek-wayland

weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 >"$work/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break; sleep 0.1; done
if [ ! -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; then
  echo "FAILED: weston did not start"; cat "$work/weston.log"; exit 1
fi
activation=no
if command -v weston-info >/dev/null && weston-info 2>/dev/null | grep -q "'xdg_activation_v1'"; then activation=yes; fi

dbus-run-session -- bash -s "$app" "$work" "$activation" <<'INNER'
set -u
app=$1; work=$2; activation=$3
status=0
# The first start of a user with no jobs opens the window at once.
WAYLAND_DEBUG=client "$app" >"$work/app.log" 2>&1 &
pid=$!
for _ in $(seq 150); do grep -q 'xdg_toplevel@[0-9]*\.set_title("VekBackup")' "$work/app.log" && break; sleep 0.1; done
if ! grep -q 'xdg_toplevel@[0-9]*\.set_title("VekBackup")' "$work/app.log"; then
  echo "FAILED: no Wayland window titled VekBackup"; status=1
fi
kill -0 "$pid" 2>/dev/null || { echo "FAILED: the app ended on a Wayland session"; grep -v '^\[' "$work/app.log" | tail -20; exit 1; }
grep -q 'wl_surface@[0-9]*\.commit()' "$work/app.log" || { echo "FAILED: the window was never drawn"; status=1; }

XDG_ACTIVATION_TOKEN=vek-test-token "$app" >"$work/second.log" 2>&1 || { echo "FAILED: the second launch did not hand over"; status=1; }
kill -0 "$pid" 2>/dev/null || { echo "FAILED: the instance ended"; status=1; }
if [ "$activation" = yes ]; then
  for _ in $(seq 50); do grep -q 'xdg_activation_v1@[0-9]*\.activate("vek-test-token"' "$work/app.log" && break; sleep 0.1; done
  grep -q 'xdg_activation_v1@[0-9]*\.activate("vek-test-token"' "$work/app.log" ||
    { echo "FAILED: the window was not raised with the second launch's token"; status=1; }
else
  echo "note: this weston offers no xdg-activation; the token's use is not seen here"
fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
[ "$status" -eq 0 ] && echo "native Wayland window; a second launch handed over its token"
exit "$status"
INNER
