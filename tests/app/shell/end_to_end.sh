#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a virtual display, with a private session bus and a real notification server:
# a job that is due runs by itself about ten seconds after start, its result lands in jobs.json, and
# the notification reaches the server; a due job whose drive (an sshfs folder, unmounted) is absent
# writes nothing into the empty folder and records nothing.
set -euo pipefail
app=$1

. "$(dirname "$0")/session.sh" dunst dunstctl
mkdir -p "$work/src/Tài liệu/sub" "$work/dst" "$work/remote" "$work/src/Ảnh"
printf 'photo\n' > "$work/src/Ảnh/1.jpg"
printf 'hello\n' > "$work/src/Tài liệu/a.txt"
printf 'world\n' > "$work/src/Tài liệu/sub/b.txt"
cat > "$XDG_DATA_HOME/VekBackup/jobs.json" <<JSON
[{"id":"0D1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file://$work/src/%E1%BA%A2nh/","destination":"file://$work/remote/","schedule":"hourly","mirrorDeletions":false,"lastRun":700000000,"lastResult":"xong","lastSuccess":true,"drive":{"uuid":"","source":"an@nas:/srv/backup","type":"fuse.sshfs","mountPoint":"$work/remote","within":""}},
 {"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file://$work/src/T%C3%A0i%20li%E1%BB%87u/","destination":"file://$work/dst/","schedule":"daily","mirrorDeletions":false}]
JSON

dbus-run-session -- bash -s "$app" "$work" <<'INNER'
set -u
app=$1; work=$2
dunst >/dev/null 2>&1 &
for _ in $(seq 100); do dunstctl is-paused >/dev/null 2>&1 && break; sleep 0.1; done
# dunstctl reads the history through busctl: a tool that fails says why, not "nothing arrived".
command -v busctl >/dev/null || { echo "FAILED: dunstctl needs busctl (Debian package systemd), which is missing"; exit 1; }
if ! dunstctl history >/dev/null 2>"$work/dunstctl.err"; then
  echo "FAILED: dunstctl cannot read the notification server's history: $(cat "$work/dunstctl.err")"
  exit 1
fi
"$app" >"$work/app.log" 2>&1 &
pid=$!
ok=
for _ in $(seq 300); do
  sleep 0.1
  [ -f "$work/dst/Tài liệu/sub/b.txt" ] || continue
  grep -q '"lastResult"' "$XDG_DATA_HOME/VekBackup/jobs.json" || continue
  dunstctl close-all >/dev/null 2>&1
  if dunstctl history 2>/dev/null | grep -q 'Đã sao lưu Tài liệu'; then ok=1; break; fi
done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
if [ -z "$ok" ]; then
  echo "FAILED: the due job did not run, record its result and notify within 30 s"
  echo "--- copy:"; find "$work/dst" -print
  echo "--- jobs.json:"; cat "$XDG_DATA_HOME/VekBackup/jobs.json"; echo
  echo "--- notifications:"; dunstctl history 2>/dev/null | head -40
  echo "--- app log:"; cat "$work/app.log"
  exit 1
fi
grep -q '"lastSuccess":true' "$XDG_DATA_HOME/VekBackup/jobs.json" || { echo "FAILED: run not recorded as a success"; exit 1; }
cmp "$work/src/Tài liệu/a.txt" "$work/dst/Tài liệu/a.txt" || exit 1
[ -z "$(ls -A "$work/remote")" ] || { echo "FAILED: written into the unmounted drive's folder"; find "$work/remote"; exit 1; }
grep -q '"lastResult":"xong"' "$XDG_DATA_HOME/VekBackup/jobs.json" || { echo "FAILED: the absent drive's job recorded a run"; cat "$XDG_DATA_HOME/VekBackup/jobs.json"; exit 1; }
echo "the due job ran, was recorded and notified; the one whose drive is absent did not"
INNER
