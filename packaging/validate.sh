#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop entry, the metainfo and the manual page, each checked by the tool that desktops and
# software centres trust: any error, warning or hint fails (appstreamcli's pedantic notes aside).
# Skipped (77) when a tool is missing.
set -euo pipefail
desktop=$1 metainfo=$2 manpage=$3

for tool in desktop-file-validate appstreamcli man; do
  if ! command -v "$tool" >/dev/null; then echo "skipped: $tool is not installed"; exit 77; fi
done

# desktop-file-validate prints hints as well as errors; only an empty answer is clean.
out=$(desktop-file-validate "$desktop" 2>&1) || true
if [ -n "$out" ]; then echo "$out"; echo "FAILED: $desktop"; exit 1; fi

appstreamcli validate --no-net --strict "$metainfo" || { echo "FAILED: $metainfo"; exit 1; }

# man reports roff mistakes on standard error; the page itself is thrown away.
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manpage" 2>&1 >/dev/null)
if [ -n "$out" ]; then echo "$out"; echo "FAILED: $manpage"; exit 1; fi
lexgrog "$manpage" >/dev/null || { echo "FAILED: $manpage has no NAME section man-db can read"; exit 1; }
echo "desktop entry, metainfo and manual page are clean"
