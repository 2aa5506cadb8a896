#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The commands a later launch asks of the running program: --status (table and JSON), --run JOB
# [--wait] and --restore PATH, against the real program on a virtual display, and against none.
# The job's source folder has a name that is not UTF-8, so a path that reached the program other
# than byte for byte would find no job.
set -uo pipefail
app=$1
. "$(dirname "$0")/session.sh" xwininfo python3

src=$work/src/$'caf\xe9'
mkdir -p "$src/Tài liệu" "$work/dst" "$work/links"
printf 'one\n' >"$src/Tài liệu/a.txt"
ln -s "$src" "$work/links/docs"
cat >"$XDG_DATA_HOME/VekBackup/jobs.json" <<JSON
[{"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file://$work/src/caf%E9/","destination":"file://$work/dst/","schedule":"manual","mirrorDeletions":false}]
JSON
copy=$work/dst/$'caf\xe9'

dbus-run-session -- bash -s "$app" "$work" "$src" "$copy" <<'INNER'
set -u
app=$1; work=$2; src=$3; copy=$4
failed=0 pid=
fail() { echo "FAILED: $1"; echo "--- stdout:"; cat "$work/out"; echo "--- stderr:"; cat "$work/err"; failed=1; }
# expect NAME STATUS PATTERN-IN-STDOUT PATTERN-IN-STDERR -- ARGUMENTS...
expect() {
  local name=$1 status=$2 out_pattern=$3 err_pattern=$4
  shift 5
  "$app" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" != "$status" ] || { [ -n "$out_pattern" ] && ! grep -qF -- "$out_pattern" "$work/out"; } ||
     { [ -n "$err_pattern" ] && ! grep -qF -- "$err_pattern" "$work/err"; }; then
    fail "$name: status $got (expected $status)"
  fi
}
restore_window() { xwininfo -root -tree 2>/dev/null | grep -c 'Khôi phục từ caf'; }
windows_before=0
opened() {  # a new restore window (or the same one brought forward) within 10 s
  for _ in $(seq 100); do [ "$(restore_window)" -gt 0 ] && return 0; sleep 0.1; done
  return 1
}

# No instance: --status and --run say so (3), without a display too; nothing was started.
expect "status, nothing running" 3 "" "VekBackup không chạy" -- --status
DISPLAY= expect "status without a display, nothing running" 3 "" "VekBackup không chạy" -- --status --json
expect "run, nothing running" 3 "" "VekBackup không chạy" -- --run "$(basename "$src")"
expect "options that do not go together" 2 "" "--json" -- --run x --json
expect "restore without its path" 2 "" "--restore" -- --restore
[ -e "$copy" ] && fail "a command with nothing running made a backup"

# --restore with nothing running starts the program, which answers it: there is no copy yet, which
# its window says.
"$app" --restore "$src/Tài liệu/a.txt" >"$work/app.log" 2>&1 &
pid=$!
for _ in $(seq 100); do "$app" --status >/dev/null 2>&1 && break; sleep 0.1; done
expect "restore before any backup" 1 "" "Không thấy bản sao của caf" -- --restore "$src/Tài liệu/a.txt"
[ "$(restore_window)" -eq 0 ] || fail "a restore window opened over a copy that is not there"

expect "status table" 0 "$(printf 'caf\xef\xbf\xbd')" "" -- --status
LANGUAGE=en expect "status table in English" 0 "Last backup" "" -- --status
# Answered without a display: the asking launch needs none.
DISPLAY= expect "status JSON without a display" 0 '"drivePresent": true' "" -- --status --json
python3 -c 'import json,sys; j=json.load(open(sys.argv[1]))["jobs"][0]; assert j["lastBackup"] is None and j["running"] is False' "$work/out" ||
  fail "status JSON before any run"

expect "run by name, waited for" 0 "" "" -- --run "$(basename "$src")" --wait
cmp -s "$src/Tài liệu/a.txt" "$copy/Tài liệu/a.txt" || fail "--run --wait returned before the copy was made"
expect "run by id" 0 "" "" -- --run 6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b --wait
expect "run of no job" 1 "" "Không có việc sao lưu nào" -- --run "Không có"
expect "status JSON after the run" 0 '"lastSuccess": true' "" -- --status --json
python3 -c 'import json,sys; j=json.load(open(sys.argv[1]))["jobs"][0]; assert j["lastBackup"].endswith("Z") and j["overdue"] is False and j["schedule"] == "manual"' "$work/out" ||
  fail "status JSON after the run"

# --restore through the running instance: at a path in the source, through a link, in the copy and
# among its older versions, relative to the working folder; a path in no job says so.
expect "restore a file in the source" 0 "" "" -- --restore "$src/Tài liệu/a.txt"
opened || fail "--restore opened no restore window"
expect "restore through a link to the source" 0 "" "" -- --restore "$work/links/docs/Tài liệu"
expect "restore a file that is gone" 0 "" "" -- --restore "$src/Tài liệu/deleted.txt"
expect "restore from the copy" 0 "" "" -- --restore "$copy/Tài liệu/a.txt"
expect "a folder's deleted files" 0 "" "" -- --restore "$src/Tài liệu" --deleted
# A copy no job here names (a drive from another computer): its own window, "Restore to…" alone.
mkdir -p "$work/other drive" && cp -a "$copy" "$work/other drive/brought"
expect "restore from a copy no job names" 0 "" "" -- --restore "$work/other drive/brought/Tài liệu/a.txt"
for _ in $(seq 50); do xwininfo -root -tree | grep -q 'Khôi phục từ brought' && break; sleep 0.1; done
xwininfo -root -tree | grep -q 'Khôi phục từ brought' || fail "no restore window for the copy no job names"
(cd "$src" && "$app" --restore "Tài liệu/a.txt" >"$work/out" 2>"$work/err") || fail "restore of a relative path"
expect "restore of a path in no job" 1 "" "không nằm trong thư mục gốc" -- --restore "$work"
LANGUAGE=en expect "restore of a path in no job, in English" 1 "" "is not inside the source folder" -- --restore /
[ "$(restore_window)" -gt 0 ] || fail "no restore window is open"
[ "$(xwininfo -root -tree | grep -c 'Khôi phục từ caf')" -le 1 ] || fail "the same copy opened in two windows"

kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
# With the copy there, --restore with nothing running starts the program, which opens the window at the path.
for _ in $(seq 50); do [ "$(restore_window)" -eq 0 ] && break; sleep 0.1; done
"$app" --restore "$src/Tài liệu/a.txt" >"$work/app.log" 2>&1 &
pid=$!
opened || fail "--restore with nothing running opened no restore window"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
# An instance that runs without a display answers too.
QT_QPA_PLATFORM=offscreen DISPLAY= "$app" >"$work/app2.log" 2>&1 &
pid=$!
for _ in $(seq 50); do "$app" --status >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY= expect "status of an instance without a display" 0 '"name"' "" -- --status --json
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

[ "$failed" = 0 ] && echo "--status, --run and --restore were answered by the running program, and said so without one"
exit "$failed"
INNER
