#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a virtual display, quit with Ctrl+Q while its run is stuck on a drive whose
# FUSE driver stopped (SIGSTOP) in the middle of the run: the window goes, a new launch starts and
# shows its window although the old process may still be held by the kernel, and once the driver
# goes on, every file of the copy is whole (or not there yet) and the old process ends.
set -euo pipefail
app=$1
for tool in losetup mkfs.exfat mount.exfat-fuse xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "skipped: mounting a drive image needs root"; exit 77; }
[ -w /dev/fuse ] || { echo "skipped: the kernel offers no FUSE here (/dev/fuse)"; exit 77; }
. "$(dirname "$0")/session.sh"

# The source: big enough that the run is still writing when the driver is stopped.
mkdir -p "$work/Ảnh" "$work/drive"
for i in $(seq -w 1 64); do head -c 4194304 /dev/urandom >"$work/Ảnh/$i.bin"; done
truncate -s 512M "$work/drive.img"
mkfs.exfat "$work/drive.img" >/dev/null
device=$(losetup --find --show "$work/drive.img")
mount.exfat-fuse -d "$device" "$work/drive" >/dev/null 2>&1 &
driver=$!
for _ in $(seq 100); do mountpoint -q "$work/drive" && break; sleep 0.1; done
drive_cleanup() {
  kill -CONT "$driver" 2>/dev/null || true
  umount "$work/drive" 2>/dev/null || umount -l "$work/drive" 2>/dev/null || true
  losetup -d "$device" 2>/dev/null || true
  cleanup
}
trap drive_cleanup EXIT
mountpoint -q "$work/drive" || { echo "skipped: exfat-fuse could not mount the image"; exit 77; }
cat >"$XDG_DATA_HOME/VekBackup/jobs.json" <<JSON
[{"id":"5A1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file://$work/%E1%BA%A2nh/","destination":"file://$work/drive/","schedule":"daily","mirrorDeletions":false}]
JSON

dbus-run-session -- bash -s "$app" "$work" "$driver" <<'INNER'
set -u
app=$1; work=$2; driver=$3
pids=()
fail() {
  echo "FAILED: $1"
  echo "--- windows:"; xwininfo -root -tree
  for log in "$work"/app*.log; do echo "--- $log:"; cat "$log"; done
  kill -CONT "$driver" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  exit 1
}
# The process's windows on screen (mapped), by its _NET_WM_PID.
shown() { xdotool search --onlyvisible --pid "$1" 2>/dev/null; }
wait_for() { for _ in $(seq "$1"); do eval "$2" && return 0; sleep 0.1; done; return 1; }
# Gone, or ended and waiting to be reaped.
ended() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null); [ -z "$state" ] || [[ $state == Z* ]]; }

"$app" >"$work/app1.log" 2>&1 &
first=$!
pids+=("$first")
# No tray here: the window opens at start; the job is due and runs by itself soon after.
wait_for 300 '[ -n "$(shown "$first")" ]' || fail "the app did not show its window"
# Stopped once the run has put a first copy in place (temporary names start with a dot).
wait_for 600 '[ -n "$(ls "$work/drive/Ảnh" 2>/dev/null)" ]' || fail "the run put no copy in place"
kill -STOP "$driver"
grep -q '"lastResult"' "$XDG_DATA_HOME/VekBackup/jobs.json" && fail "the run ended before the driver stopped"

window=$(shown "$first" | head -1)
xdotool windowfocus --sync "$window" key ctrl+q
wait_for 200 '[ -z "$(shown "$first")" ]' || fail "the window stayed on screen after Ctrl+Q"

# A new launch is not refused, nor handed to the old process: it runs and shows its window.
"$app" >"$work/app2.log" 2>&1 &
second=$!
pids+=("$second")
wait_for 300 '[ -n "$(shown "$second")" ]' || fail "a launch after the quit did not show its window"
kill -0 "$second" 2>/dev/null || fail "the new launch ended"

# The driver goes on: the old process ends, and the copy holds whole files only.
kill "$second"
kill -CONT "$driver"
wait_for 600 'ended "$first"' || fail "the quit process did not end once the drive answered"
wait "$second" 2>/dev/null
shopt -s nullglob
for copy in "$work/drive/Ảnh"/*; do
  name=${copy##*/}  # temporary files start with a dot: not matched
  cmp -s "$copy" "$work/Ảnh/$name" || fail "the copy of $name is not whole after the quit"
done
echo "quit with a stopped drive: the window went, a new launch ran, the copy stayed whole"
INNER
