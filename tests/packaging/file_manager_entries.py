#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The file managers' entries, read by the parser their file manager reads them with, and run as it
# runs them: the Nemo actions and the Dolphin service menus through GLib's key-file parser (Nemo's
# own; stricter than KDE's), their commands expanded as Nemo and KIO expand them and run against a
# stand-in for the program that records its arguments, byte for byte; the Nautilus extension asked
# for its menu items through its Python interface, over a stand-in for gi.repository.Nautilus
# (which needs a running Nautilus), in both languages, for items in and out of a job. The job's
# source folder and the item's name are not UTF-8 and hold a quote and spaces.
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time
import types
import urllib.parse

from gi.repository import GLib

entries = sys.argv[1].encode()
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


work = tempfile.mkdtemp().encode()
source = work + b"/src/caf\xe9 l'\xe9t\xe9"
copy_folder = work + b"/dst/caf\xe9 l'\xe9t\xe9"
for folder in (source + b"/sub", copy_folder + b"/sub", work + b"/elsewhere"):
    os.makedirs(folder)
item = source + b"/sub/it's a \xff file.txt"
for made in (item, copy_folder + b"/sub/a.txt", work + b"/elsewhere/b.txt"):
    with open(made, "wb") as f:
        f.write(b"x")
os.symlink(source, work + b"/link")
# A copy folder from another computer: its marker, and no job here.
os.makedirs(work + b"/brought/sub")
for made, text in ((work + b"/brought/.vekbackup-id", b"{}"), (work + b"/brought/sub/a.txt", b"a")):
    with open(made, "wb") as f:
        f.write(text)
os.makedirs(work + b"/data/VekBackup")
os.makedirs(work + b"/config/VekBackup")
with open(work + b"/data/VekBackup/jobs.json", "w") as f:
    json.dump([{"id": "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B",
                "source": "file://" + urllib.parse.quote_from_bytes(source) + "/",
                "destination": "file://" + urllib.parse.quote_from_bytes(work + b"/dst") + "/",
                "schedule": "daily", "mirrorDeletions": False}], f)
os.environ["XDG_DATA_HOME"] = os.fsdecode(work + b"/data")
os.environ["XDG_CONFIG_HOME"] = os.fsdecode(work + b"/config")
record = work + b"/record"
recorder = work + b"/vekbackup"
with open(recorder, "w") as f:
    f.write("#!/usr/bin/python3\nimport os, sys\n"
            "with open(%r, 'ab') as f: f.write(repr([os.fsencode(a) for a in sys.argv[1:]]).encode() + b'\\n')\n"
            % os.fsdecode(record))
os.chmod(recorder, 0o755)


def recorded():
    """The arguments of the next run of the stand-in, waited for."""
    for _ in range(100):
        if os.path.exists(record) and os.path.getsize(record) > 0:
            break
        time.sleep(0.05)
    else:
        return None
    with open(record, "rb") as f:
        line = f.readline()
    os.remove(record)
    return eval(line)  # our own recorder's repr of a list of bytes


def quoted(path):
    """A path quoted as g_shell_quote (Nemo) and KShell::quoteArg (KIO) quote it."""
    return b"'" + path.replace(b"'", b"'\\''") + b"'"


def run_expanded(exec_line, token, path):
    """Runs an Exec line as its file manager does: the token replaced by the quoted path, the line
    split into arguments (no shell), the program the stand-in."""
    check(exec_line.count(token) == 1, "%r holds %s once" % (exec_line, token))
    line = os.fsencode(exec_line).replace(token.encode(), quoted(path))
    argv = [os.fsencode(a) for a in shlex.split(os.fsdecode(line))]
    check(argv[0] == b"vekbackup", "%r runs vekbackup itself" % exec_line)
    subprocess.run([recorder] + argv[1:], check=True)
    return recorded()


def key_file(name):
    keys = GLib.KeyFile()
    keys.load_from_file(os.fsdecode(entries + b"/" + name), GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    return keys


# Nemo: one action a file, both languages, one selected item, the path as %F (%f is its name).
nemo = {
    b"vekbackup-older-versions.nemo_action": ("Older versions…", "Phiên bản cũ…", "any", [b"--restore"]),
    b"vekbackup-restore-deleted.nemo_action": ("Restore deleted files…", "Khôi phục file đã xoá…", "dir",
                                               [b"--restore", None, b"--deleted"]),
}
for name, (english, vietnamese, extensions, expected) in nemo.items():
    keys = key_file(name)
    group = "Nemo Action"
    check(keys.get_start_group() == group, "%s starts with [Nemo Action]" % name)
    check(keys.get_string(group, "Name") == english, "%s: English name" % name)
    check(keys.get_locale_string(group, "Name", "vi") == vietnamese, "%s: Vietnamese name" % name)
    check(keys.get_locale_string(group, "Comment", "vi") != keys.get_string(group, "Comment"),
          "%s: a comment in each language" % name)
    check(keys.get_string(group, "Selection").lower() == "s", "%s: one item at a time" % name)
    check(keys.get_string_list(group, "Extensions") == [extensions], "%s: shown on %s" % (name, extensions))
    check(keys.get_string_list(group, "Dependencies") == ["vekbackup"], "%s: only where the program is" % name)
    check(keys.get_string(group, "UriScheme") == "file", "%s: local items only" % name)
    target = source + b"/sub" if extensions == "dir" else item
    want = [target if part is None else part for part in expected] + ([] if None in expected else [target])
    check(run_expanded(keys.get_string(group, "Exec"), "%F", target) == want, "%s runs %r" % (name, want))

# Dolphin: service menus of local items, one at a time, each action with both names, the path as %f.
dolphin = {
    b"org.vekbackup.VekBackup.servicemenu.desktop": {"olderVersions": ("Older versions…", "Phiên bản cũ…",
                                                                      [b"--restore", item], item)},
    b"org.vekbackup.VekBackup.servicemenu-folder.desktop": {
        "restoreDeleted": ("Restore deleted files…", "Khôi phục file đã xoá…",
                           [b"--restore", source + b"/sub", b"--deleted"], source + b"/sub")},
}
for name, actions in dolphin.items():
    keys = key_file(name)
    entry = "Desktop Entry"
    check(keys.get_string(entry, "Type") == "Service", "%s is a service" % name)
    check("KonqPopupMenu/Plugin" in keys.get_string_list(entry, "X-KDE-ServiceTypes"), "%s: a popup menu" % name)
    check(keys.get_string_list(entry, "X-KDE-Protocols") == ["file"], "%s: local items only" % name)
    check(keys.get_string(entry, "X-KDE-RequiredNumberOfUrls") == "1", "%s: one item at a time" % name)
    check(keys.get_string_list(entry, "Actions") == list(actions), "%s lists its actions" % name)
    for action, (english, vietnamese, expected, path) in actions.items():
        group = "Desktop Action " + action
        check(keys.get_string(group, "Name") == english, "%s: English name" % group)
        check(keys.get_locale_string(group, "Name", "vi") == vietnamese, "%s: Vietnamese name" % group)
        check(run_expanded(keys.get_string(group, "Exec"), "%f", path) == expected, "%s runs %r" % (group, expected))

# Nautilus: the extension over a stand-in of the Nautilus module.
real_gi = {k: v for k, v in sys.modules.items() if k == "gi" or k.startswith("gi.")}
for k in real_gi:
    del sys.modules[k]
fake_gi = types.ModuleType("gi")
fake_gi.require_version = lambda name, version: None
repository = types.ModuleType("gi.repository")
gobject = types.ModuleType("gi.repository.GObject")
nautilus = types.ModuleType("gi.repository.Nautilus")


class GObjectStandIn:
    pass


class MenuItem:
    def __init__(self, name, label, tip="", icon=""):
        self.name, self.label, self.tip, self.handlers = name, label, tip, []

    def connect(self, signal, handler, *data):
        self.handlers.append((signal, handler, data))

    def activate(self):
        for signal, handler, data in self.handlers:
            if signal == "activate":
                handler(self, *data)


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return os.fsdecode(self.path)  # PyGObject's form of a file name: str, its stray bytes escaped


class FileInfo:
    def __init__(self, path, scheme="file"):
        self.path, self.scheme = path, scheme

    def get_uri_scheme(self):
        return self.scheme

    def get_location(self):
        return Location(self.path)

    def is_directory(self):
        return os.path.isdir(self.path)


gobject.GObject = GObjectStandIn
nautilus.MenuProvider = type("MenuProvider", (), {})
nautilus.MenuItem = MenuItem
repository.GObject, repository.Nautilus = gobject, nautilus
fake_gi.repository = repository
sys.modules.update({"gi": fake_gi, "gi.repository": repository, "gi.repository.GObject": gobject,
                    "gi.repository.Nautilus": nautilus})
# The extension's file as Nautilus loads it: run as a module of its own.
extension_path = os.fsdecode(entries + b"/vekbackup-nautilus.py")
extension = types.ModuleType("vekbackup_nautilus")
extension.__file__ = extension_path
with open(extension_path, encoding="utf-8") as code:
    exec(compile(code.read(), extension_path, "exec"), extension.__dict__)
extension.PROGRAM = os.fsdecode(recorder)
menu = extension.VekBackupMenu()


def labels(items):
    return [i.label for i in items]


os.environ["LANGUAGE"] = "vi"
older, deleted = "Phiên bản cũ…", "Khôi phục file đã xoá…"
cases = [
    ("a file in the source", [FileInfo(item)], [older]),
    ("a folder in the source", [FileInfo(source + b"/sub")], [older, deleted]),
    ("the source itself", [FileInfo(source)], [older, deleted]),
    ("a file through a link to the source", [FileInfo(work + b"/link/sub/it's a \xff file.txt")], [older]),
    ("a file in the copy", [FileInfo(copy_folder + b"/sub/a.txt")], [older]),
    ("a file in a copy no job names", [FileInfo(work + b"/brought/sub/a.txt")], [older]),
    ("a file in no job", [FileInfo(work + b"/elsewhere/b.txt")], []),
    ("the folder above the source", [FileInfo(work + b"/src")], []),
    ("two items", [FileInfo(item), FileInfo(source + b"/sub")], []),
    ("an item that is not local", [FileInfo(item, scheme="sftp")], []),
]
for what, files, expected in cases:
    check(labels(menu.get_file_items(files)) == expected, "Nautilus, %s: %r" % (what, expected))
    # Nautilus before 43 passes its window first.
    check(labels(menu.get_file_items(None, files)) == expected, "Nautilus 3 API, %s" % what)
check(labels(menu.get_background_items(FileInfo(source + b"/sub"))) == [older, deleted], "background of a folder")
# The source seen through a bind mount (as root only).
view = work + b"/view"
os.mkdir(view)
if os.geteuid() == 0 and subprocess.run(["mount", "--bind", source, view], stderr=subprocess.DEVNULL).returncode == 0:
    check(labels(menu.get_file_items([FileInfo(view + b"/sub")])) == [older, deleted], "through a bind mount")
    subprocess.run(["umount", "-l", view])
check(labels(menu.get_background_items(FileInfo(work + b"/elsewhere"))) == [], "background outside the jobs")

items = menu.get_file_items([FileInfo(item)])
check(len({i.name for i in menu.get_file_items([FileInfo(source)])}) == 2, "the items' names differ")
items[0].activate()
check(recorded() == [b"--restore", item], "Nautilus runs --restore with the path, byte for byte")
menu.get_file_items([FileInfo(source + b"/sub")])[1].activate()
check(recorded() == [b"--restore", source + b"/sub", b"--deleted"], "Nautilus runs --restore --deleted")

# English: from the desktop, then the language chosen in the window wins over it.
os.environ["LANGUAGE"] = "en_GB:en"
check(labels(menu.get_file_items([FileInfo(source)])) == ["Older versions…", "Restore deleted files…"], "English")
with open(work + b"/config/VekBackup/VekBackup.ini", "w") as f:
    f.write("[General]\nVekLanguage=vi\n")
check(labels(menu.get_file_items([FileInfo(item)])) == [older], "the window's language wins")

# A job list that changes is read again; a damaged one offers nothing.
with open(work + b"/data/VekBackup/jobs.json", "w") as f:
    f.write("[{")
check(labels(menu.get_file_items([FileInfo(item)])) == [], "a damaged job list")

subprocess.run(["rm", "-rf", work])
if failures:
    sys.exit(1)
print("the Nemo actions, the Dolphin service menus and the Nautilus extension parse, show and run as they should")
