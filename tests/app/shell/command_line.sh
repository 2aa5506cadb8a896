#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program's command line: --help and --version answer and end it, in the language the
# window would use; anything it does not know ends it with status 2 and the help, before any window.
# (What --autostart starts is tested in login_start.sh.)
set -uo pipefail
app=$1 version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
failed=0
launch=()

# expect NAME STATUS PATTERN-IN-STDOUT PATTERN-IN-STDERR -- ARGUMENTS...
expect() {
  local name=$1 status=$2 out_pattern=$3 err_pattern=$4
  shift 5
  local got
  "${launch[@]}" "$app" "$@" >"$work/out" 2>"$work/err"
  got=$?
  if [ "$got" != "$status" ] || { [ -n "$out_pattern" ] && ! grep -qF -- "$out_pattern" "$work/out"; } ||
     { [ -n "$err_pattern" ] && ! grep -qF -- "$err_pattern" "$work/err"; }; then
    echo "FAILED: $name: status $got (expected $status)"
    echo "--- stdout:"; cat "$work/out"; echo "--- stderr:"; cat "$work/err"
    failed=1
  fi
}

expect "version" 0 "VekBackup $version" "" -- --version
expect "version, short" 0 "VekBackup $version" "" -- -v
LANGUAGE=en expect "help in English, from the table built into the program" 0 "Shows this help and exits." "" -- --help
LANGUAGE=vi expect "help in Vietnamese" 0 "Hiện hướng dẫn này rồi thoát." "" -- -h
LANGUAGE=en expect "unknown option" 2 "" "Unknown option “--frobnicate”." -- --frobnicate
LANGUAGE=en expect "the help follows the mistake" 2 "" "-v, --version" -- --frobnicate
LANGUAGE=en expect "an argument" 2 "" "The program takes no arguments: “/tmp”." -- /tmp
expect "Qt's own options are Qt's" 0 "VekBackup $version" "" -- -platform offscreen --version
LANGUAGE=en expect "the help names the option of a start at login" 0 "--autostart" "" -- --help
LANGUAGE=en expect "help wins over a start at login" 0 "Shows this help and exits." "" -- --autostart --help
LANGUAGE=en expect "a start at login takes no argument either" 2 "" "The program takes no arguments: “/tmp”." -- --autostart /tmp
# The commands asked of the running program (see remote_commands.sh) are in the help, and their
# options are checked before anything is asked.
LANGUAGE=en expect "the help names the commands" 0 "--status" "" -- --help
LANGUAGE=en expect "the help names the restore's path" 0 "--restore <path>" "" -- --help
LANGUAGE=en expect "the help gives the exit statuses" 0 "3  VekBackup is not running" "" -- --help
LANGUAGE=en expect "--json alone" 2 "" "--json goes with --status only." -- --json
LANGUAGE=en expect "--wait alone" 2 "" "--wait goes with --run only." -- --wait
LANGUAGE=en expect "--deleted alone" 2 "" "--deleted goes with --restore only." -- --deleted
LANGUAGE=en expect "two commands at once" 2 "" "Use only one of --restore, --status and --run at a time." -- --status --run x
LANGUAGE=en expect "--run without its job" 2 "" "Missing value after '--run'." -- --run

# Where no display can be reached (a terminal over ssh, a script), the same answers: the command
# line is answered before anything needs one. Qt's own options, in each of the ways Qt takes them,
# are passed over.
launch=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
expect "version without a display" 0 "VekBackup $version" "" -- --version
LANGUAGE=en expect "help without a display, naming the program" 0 "Usage: $app" "" -- --help
LANGUAGE=vi expect "help without a display, in Vietnamese" 0 "Hiện hướng dẫn này rồi thoát." "" -- -h
LANGUAGE=en expect "unknown option without a display" 2 "" "Unknown option “--frobnicate”." -- --frobnicate
LANGUAGE=en expect "an argument without a display" 2 "" "The program takes no arguments: “/tmp”." -- /tmp
expect "Qt's option and its value" 0 "VekBackup $version" "" -- -platform xcb --version
expect "Qt's option with two dashes" 0 "VekBackup $version" "" -- --display :0 --version
expect "Qt's option with its value written in" 0 "VekBackup $version" "" -- -style=fusion --version
expect "Qt's option without a value" 0 "VekBackup $version" "" -- -reverse --version
LANGUAGE=en expect "a value given to a Qt option that takes none" 2 "" "Unknown option" -- -reverse=1 --version
launch=()

# The language stored by the window's menu wins over the desktop's.
mkdir -p "$XDG_CONFIG_HOME/VekBackup"
printf '[General]\nVekLanguage=en\nQtLanguage=en\n' >"$XDG_CONFIG_HOME/VekBackup/VekBackup.ini"
LANGUAGE=vi expect "help in the language chosen in the window" 0 "Shows this help and exits." "" -- --help
# ... also from a settings file an earlier release wrote, under the key it used then.
printf '[General]\nVekLanguage=en\nAppleLanguages=en\n' >"$XDG_CONFIG_HOME/VekBackup/VekBackup.ini"
LANGUAGE=vi expect "help in the language chosen before the key was renamed" 0 "Shows this help and exits." "" -- --help

[ ! -e "$XDG_DATA_HOME/VekBackup" ] || { echo "FAILED: answering the command line touched the job list"; failed=1; }
[ "$failed" = 0 ] && echo "the command line is answered before the application starts"
exit "$failed"
