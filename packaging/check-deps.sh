#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Proves that each user path builds from its own package list: that every file the path's build
# reads from the system (the CMake files and pkg-config files its configure reads, the headers its
# objects include, the libraries it links, the programs it runs) belongs to a Debian package that
# its lists of scripts/deps bring in, with what they depend on, or that every Debian 12 system has
# (essential and required packages, and apt). A file of a package that only the tests' list brings
# in fails here, on CI, rather than on a user's fresh machine.
#
# Usage: check-deps.sh BUILT [--drop PACKAGE]... [--expect-failure]
#   BUILT  a build folder in which the program has been compiled (scripts/test's build/), whose
#          record of the headers each object included (ninja -t deps) stands in for the user's build
#   --drop leaves a package out of the lists, and --expect-failure turns the verdict round: together
#          they show that the check notices a missing package.
# The user paths are configured afresh here, as scripts/run, scripts/package and the engine-only
# build of docs/developing.md configure them; only their configure runs (a few seconds each).
set -euo pipefail
cd "$(dirname "$0")/.."
built=$(realpath "$1")
shift
dropped=()
expect_failure=
while [ $# -gt 0 ]; do
  case "$1" in
    --drop) dropped+=("$2"); shift 2 ;;
    --expect-failure) expect_failure=1; shift ;;
    *) echo "usage: check-deps.sh BUILT [--drop PACKAGE]... [--expect-failure]" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Packages of a list and all they depend on (installed ones: what apt installed for them).
closure() {
  apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null | grep -v '^ ' | tr -d '<>' | sed 's/:.*//' | sort -u
}
# What a minimal Debian has before any list: essential and required packages, and apt.
dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" {print $1}' >"$work/base"
echo apt >>"$work/base"
mapfile -t base <"$work/base"
closure "${base[@]}" >"$work/base.closure"

list() {
  scripts/deps list "$1" | grep -vxF -f <(printf '%s\n' "${dropped[@]}" ''); }

# The files a configured (and, for headers, built) folder reads from the system, one a line.
system_files() {
  local cfg=$1
  {
    # What the configure read: every CMake file is a dependency of build.ninja.
    grep -m1 '^build build.ninja: RERUN_CMAKE' "$cfg/build.ninja" | tr ' ' '\n'
    # The pkg-config files of the modules it asked for.
    sed -n 's/^__pkg_config_arguments_[A-Z0-9_]*:INTERNAL=//p' "$cfg/CMakeCache.txt" | tr ';' '\n' |
      grep -vxE 'REQUIRED|QUIET|IMPORTED_TARGET|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH|GLOBAL' |
      while read -r module; do pkg-config --path "$module" 2>/dev/null || true; done
    # The libraries it links, and the programs its steps run (absolute paths in the build's commands).
    grep -hoE '/usr/(lib|bin|sbin)/[^ :$"]+' "$cfg"/build.ninja "$cfg"/CMakeFiles/rules.ninja 2>/dev/null
    # The compilers, CMake and ninja themselves.
    sed -n 's/^CMAKE_\(C\|CXX\)_COMPILER:[A-Z]*=//p; s/^CMAKE_MAKE_PROGRAM:[A-Z]*=//p; s/^CMAKE_COMMAND:INTERNAL=//p' \
      "$cfg/CMakeCache.txt"
    # The headers its objects include, as the same objects' build recorded them.
    sed -n 's/^build \([^ :]*\.o\): .*/\1/p' "$cfg/build.ninja" >"$work/objects"
    ninja -C "$built" -t deps | awk -v objects="$work/objects" -v unbuilt="$work/unbuilt" '
      BEGIN { while ((getline o < objects) > 0) wanted[o] = 1 }
      /^[^ ]/ { object = $1; sub(/:$/, "", object); take = (object in wanted); if (take) seen[object] = 1; next }
      take && /^    / { sub(/^    /, ""); print }
      END { for (o in wanted) if (!(o in seen)) print o > unbuilt }'
  } | grep -E '^/' | grep -vE "^($PWD|$built|$cfg)(/|$)" | sort -u
}

# Every file of every installed package, with its package, from dpkg's own lists (one dpkg -S a
# file would take minutes).
for f in /var/lib/dpkg/info/*.list; do
  p=${f##*/}; p=${p%.list}; p=${p%%:*}
  sed "s#\$#\t$p#" "$f"
done >"$work/index"

# The package of each file; a file of no package is only reported (a local install of the user's).
packages_of() {
  local files=$1 f
  while read -r f; do [ -e "$f" ] && readlink -f "$f"; done <"$files" | sort -u >"$work/real"
  # dpkg knows a file by the path its package installed it under: /lib or /usr/lib on a merged /usr.
  awk -F'\t' -v owners="$work/owners" -v unowned="$work/unowned" '
    FNR == NR { owner[$1] = owner[$1] (owner[$1] ? " " : "") $2; next }
    {
      path = $0; other = path
      if (!sub("^/usr/", "/", other)) other = "/usr" path
      if (path in owner) print path, owner[path] > owners
      else if (other in owner) print path, owner[other] > owners
      else print path > unowned
    }' "$work/index" "$work/real"
  touch "$work/owners" "$work/unowned"
}

# One user path: configured here with the path's own options, its files mapped to packages, and
# each package looked for in the closure of the path's lists.
failed=0
check_path() {
  local name=$1 lists=$2; shift 2
  local cfg=$work/cfg-$name
  if ! cmake -S . -B "$cfg" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$work/$name.log" 2>&1; then
    echo "FAILED: the $name path does not configure:"; cat "$work/$name.log"; failed=1; return
  fi
  rm -f "$work/owners" "$work/unowned" "$work/unbuilt"
  system_files "$cfg" >"$work/$name.files"
  # What the path's script runs besides the build: scripts/package makes the package with these.
  if [ "$name" = package ]; then
    for program in dpkg-shlibdeps file dpkg-deb; do command -v "$program" >>"$work/$name.files" || true; done
  fi
  packages_of "$work/$name.files"
  local wanted=()
  for l in $lists; do mapfile -t -O "${#wanted[@]}" wanted < <(list "$l"); done
  { closure "${wanted[@]}"; cat "$work/base.closure"; } | sort -u >"$work/$name.closure"
  # Each package that no list brings in, once, with how many of its files the path reads.
  local missing
  missing=$(awk -v closure="$work/$name.closure" '
    BEGIN { while ((getline p < closure) > 0) have[p] = 1 }
    {
      found = 0
      for (i = 2; i <= NF; i++) if ($i in have) found = 1
      if (!found) { key = $2; for (i = 3; i <= NF; i++) key = key " or " $i; n[key]++; if (!(key in first)) first[key] = $1 }
    }
    END { for (k in n) printf "%s\t%d\t%s\n", k, n[k], first[k] }' "$work/owners")
  if [ -n "$missing" ]; then
    while IFS=$'\t' read -r pkg count example; do
      echo "FAILED: the $name path reads $count file(s) of $pkg (such as $example), which its lists (scripts/deps list ${lists##* }) do not bring in"
    done <<<"$missing"
    failed=1
  fi
  local counted
  counted=$(wc -l <"$work/owners")
  [ -z "$missing" ] &&
    echo "the $name path: all $counted system files it reads come from its lists' $(wc -l <"$work/$name.closure") packages"
  [ -s "$work/unbuilt" ] &&
    echo "  ($(wc -l <"$work/unbuilt") of its objects are not built in $built, their headers not checked: $(paste -sd' ' "$work/unbuilt"))"
  [ -s "$work/unowned" ] && echo "  ($(wc -l <"$work/unowned") files of no Debian package, such as $(head -n 1 "$work/unowned"), not checked)"
  return 0
}

check_path run run -DVEK_BUILD_TESTS=OFF
check_path package "run package" -DVEK_BUILD_TESTS=OFF
check_path engine run -DVEK_BUILD_APP=OFF -DVEK_BUILD_TESTS=OFF

if [ -n "$expect_failure" ]; then
  if [ $failed -eq 0 ]; then
    echo "FAILED: without ${dropped[*]} the lists still passed: the check would not notice a missing package"
    exit 1
  fi
  echo "as it should, the check fails without ${dropped[*]}"
  exit 0
fi
exit $failed
