# SPDX-License-Identifier: GPL-3.0-or-later
# VekBackup's entries in the Nautilus file manager (through python3-nautilus): "Older versions…" on
# a file or folder inside a backup job's source folder or inside a copy folder, and "Restore deleted
# files…" on such a folder (and on the background of one). Each runs only the vekbackup program, with the
# item's path as one argument, its bytes as they are; never a shell.
import configparser
import json
import os
import subprocess
import urllib.parse

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Nautilus  # noqa: E402

PROGRAM = "vekbackup"

TEXTS = {
    "vi": {
        "older": "Phiên bản cũ…",
        "older-tip": "Mở các phiên bản đã sao lưu của mục này trong VekBackup",
        "deleted": "Khôi phục file đã xoá…",
        "deleted-tip": "Mở trong VekBackup những file bản sao còn giữ mà thư mục này không còn",
    },
    "en": {
        "older": "Older versions…",
        "older-tip": "Opens the backed-up versions of this item in VekBackup",
        "deleted": "Restore deleted files…",
        "deleted-tip": "Opens in VekBackup the files its copy still holds that this folder no longer has",
    },
}


def _home():
    return os.path.expanduser("~")


def _data_home():
    return os.environ.get("XDG_DATA_HOME") or os.path.join(_home(), ".local", "share")


def _config_home():
    return os.environ.get("XDG_CONFIG_HOME") or os.path.join(_home(), ".config")


def language():
    """The window's language: the one chosen in it, else the desktop's (Vietnamese or English)."""
    settings = configparser.ConfigParser(interpolation=None)
    try:
        settings.read(os.path.join(_config_home(), "VekBackup", "VekBackup.ini"), encoding="utf-8")
        chosen = settings.get("General", "VekLanguage", fallback="system")
    except (configparser.Error, OSError, UnicodeDecodeError):
        chosen = "system"
    if chosen in TEXTS:
        return chosen
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        value = os.environ.get(name, "")
        if value:
            return "vi" if value.split(":")[0].startswith("vi") else "en"
    return "en"


def _path_of_url(url):
    """The bytes of the absolute path a job list's file URL names, or None."""
    if not isinstance(url, str) or not url.lower().startswith("file://"):
        return None
    rest = url[len("file://"):]
    if rest.startswith("localhost/"):
        rest = rest[len("localhost"):]
    if not rest.startswith("/"):
        return None
    path = urllib.parse.unquote_to_bytes(rest)
    if b"\0" in path:
        return None
    return path.rstrip(b"/") or b"/"


_jobs_cache = {"key": None, "jobs": []}


def jobs():
    """(source, copy folder) of each job in the job list, as bytes; read again when the file changes."""
    path = os.path.join(_data_home(), "VekBackup", "jobs.json")
    try:
        st = os.stat(path)
    except OSError:
        return []
    key = (st.st_mtime_ns, st.st_size, st.st_ino)
    if _jobs_cache["key"] == key:
        return _jobs_cache["jobs"]
    found = []
    try:
        with open(path, "rb") as f:
            listed = json.load(f)
        for job in listed if isinstance(listed, list) else []:
            if not isinstance(job, dict):
                continue
            source = _path_of_url(job.get("source"))
            destination = _path_of_url(job.get("destination"))
            if source and destination:
                name = os.path.basename(source)
                found.append((source, os.path.join(destination, name) if name else None))
    except (OSError, ValueError):
        found = []
    _jobs_cache.update(key=key, jobs=found)
    return found


def _identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino) if os.path.isdir(path) else None


def in_a_job(path):
    """Whether `path` (bytes) lies in a job's source folder, through links and bind mounts as the
    program finds it, or in a job's copy folder (compared by the resolved path alone, so that a
    drive that stopped answering is never looked at from here)."""
    listed = jobs()
    sources = {_identity(source) for source, _ in listed} - {None}
    folder = path
    while True:
        if _identity(folder) in sources:
            return True
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    resolved = os.path.realpath(path)
    for _, copy in listed:
        if copy and (resolved == copy or resolved.startswith(copy.rstrip(b"/") + b"/")):
            return True
    return False


def in_a_copy(path):
    """Whether `path` (bytes) lies in a copy folder VekBackup made, one of a job here or not (a drive
    from another computer): a folder above it holds the marker. Only the drive being browsed is
    looked at."""
    folder = path if os.path.isdir(path) else os.path.dirname(path)
    while True:
        if os.path.isfile(os.path.join(folder, b".vekbackup-id")):
            return True
        parent = os.path.dirname(folder)
        if parent == folder:
            return False
        folder = parent


def run(arguments):
    """Starts the program with these arguments (bytes), apart from the file manager: no shell."""
    subprocess.Popen([PROGRAM] + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True, close_fds=True)


def _local_path(item):
    if item.get_uri_scheme() != "file":
        return None
    location = item.get_location()
    path = location.get_path() if location is not None else None
    if path is None:
        return None
    return os.fsencode(path)


class VekBackupMenu(GObject.GObject, Nautilus.MenuProvider):
    def _items(self, path, folder):
        texts = TEXTS[language()]
        older = Nautilus.MenuItem(name="VekBackup::OlderVersions", label=texts["older"], tip=texts["older-tip"])
        older.connect("activate", lambda *_: run([b"--restore", path]))
        items = [older]
        if folder:
            deleted = Nautilus.MenuItem(name="VekBackup::RestoreDeleted", label=texts["deleted"],
                                        tip=texts["deleted-tip"])
            deleted.connect("activate", lambda *_: run([b"--restore", path, b"--deleted"]))
            items.append(deleted)
        return items

    # Nautilus 43 and later pass the selection alone; earlier ones the window first.
    def get_file_items(self, *arguments):
        files = arguments[-1]
        if len(files) != 1:
            return []
        path = _local_path(files[0])
        if path is None or not (in_a_job(path) or in_a_copy(path)):
            return []
        return self._items(path, files[0].is_directory())

    def get_background_items(self, *arguments):
        path = _local_path(arguments[-1])
        if path is None or not (in_a_job(path) or in_a_copy(path)):
            return []
        return self._items(path, True)
