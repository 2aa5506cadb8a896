#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user gets it: exactly the expected files, installed by apt with its
# dependencies, the installed program answering (its English table built in), then removed again.
# Usage: check-package.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
version=$(dpkg-deb -f "$deb" Version)
id=org.vekbackup.VekBackup

expected=$(cat <<LIST
./usr/bin/vekbackup
./usr/share/applications/$id.desktop
./usr/share/doc/vekbackup/changelog.gz
./usr/share/doc/vekbackup/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/16x16/apps/$id.png
./usr/share/icons/hicolor/22x22/apps/$id.png
./usr/share/icons/hicolor/24x24/apps/$id.png
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/32x32/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/64x64/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/icons/hicolor/symbolic/apps/$id-attention-symbolic.svg
./usr/share/icons/hicolor/symbolic/apps/$id-running-symbolic.svg
./usr/share/icons/hicolor/symbolic/apps/$id-symbolic.svg
./usr/share/kio/servicemenus/$id.servicemenu-folder.desktop
./usr/share/kio/servicemenus/$id.servicemenu.desktop
./usr/share/man/man1/vekbackup.1.gz
./usr/share/metainfo/$id.metainfo.xml
./usr/share/nautilus-python/extensions/vekbackup-nautilus.py
./usr/share/nemo/actions/vekbackup-older-versions.nemo_action
./usr/share/nemo/actions/vekbackup-restore-deleted.nemo_action
LIST
)
# Files only (folders are implied), in the C locale's order.
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
if [ "$files" != "$(LC_ALL=C sort <<<"$expected")" ]; then
  echo "FAILED: the package's files differ from the expected list (< expected, > in the package):"
  diff <(LC_ALL=C sort <<<"$expected") <(echo "$files") || true
  exit 1
fi
# From the linked libraries, and what Qt loads at run time.
for needed in libqt6widgets6 libicu libsodium libqt6svg6 qt6-translations-l10n qt6-wayland; do
  dpkg-deb -f "$deb" Depends | grep -q "$needed" || { echo "FAILED: the package's Depends lacks $needed"; exit 1; }
done
# A font with the Vietnamese letters, which a desktop of another language may lack.
dpkg-deb -f "$deb" Recommends | grep -q "fonts-dejavu-core" ||
  { echo "FAILED: the package does not recommend a font with Vietnamese letters"; exit 1; }
echo "the package holds the expected files and dependencies"
# As a Debian maintainer reads it: no error and no warning (the notes below those are shown, not fatal).
if ! lintian --fail-on error,warning --pedantic --display-info "$deb" 2> >(grep -v 'running with root privileges' >&2); then
  echo "FAILED: lintian finds errors or warnings in the package"
  exit 1
fi
echo "lintian finds no error and no warning in the package"

# Installing it changes this machine: not over a copy the user installed, and only with the right.
if dpkg-query -W -f='${Status}' vekbackup 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped installing the package: vekbackup is installed on this machine, and this check would remove it"
  exit 0
fi
# sudo never asks here: scripts/test asked for the password at its start and keeps it fresh.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then echo "skipped installing the package: neither root nor sudo"; exit 0; fi
  if ! sudo -n -l apt-get >/dev/null 2>&1 </dev/null; then
    echo "skipped installing the package: sudo would ask for a password (run scripts/test, which asks at its start)"
    exit 0
  fi
  sudo=(sudo -n)
fi
export DEBIAN_FRONTEND=noninteractive
remove() { "${sudo[@]}" apt-get remove -y -qq -o DPkg::Lock::Timeout=600 vekbackup >/dev/null; }
trap remove EXIT
"${sudo[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$deb" >/dev/null

work=$(mktemp -d)
trap 'remove; rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -m 0700 "$XDG_RUNTIME_DIR"
[ "$(command -v vekbackup)" = /usr/bin/vekbackup ] || { echo "FAILED: vekbackup is not on the PATH after installing"; exit 1; }
got=$(cd / && vekbackup --version)
[ "$got" = "VekBackup $version" ] || { echo "FAILED: the installed vekbackup --version says '$got'"; exit 1; }
# Started away from the source tree, in English: the table is part of the installed program.
(cd / && LANGUAGE=en vekbackup --help) | grep -qF "Shows this help and exits." ||
  { echo "FAILED: the installed program's help is not in English"; exit 1; }
man -w vekbackup >/dev/null || { echo "FAILED: man does not find the installed page"; exit 1; }
remove
trap 'rm -rf "$work"' EXIT
hash -r
! command -v vekbackup >/dev/null || { echo "FAILED: vekbackup is still on the PATH after removing the package"; exit 1; }
echo "the package installs with apt, its program answers, and it removes cleanly"
