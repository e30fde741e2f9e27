#!/usr/bin/env python3
"""The layers keep their direction, by the build and by the sources:
- every project include in a product source names a header of its own folder or of a folder the table below lets
  that folder use (and a probe that breaks the rule must be caught, or the check itself is broken);
- a one-line file compiled the way each library compiles its own cannot find a header of any folder its folder
  may not use, nor (for the logic libraries) a GLib, GTK or WebKit header, while the library's own header still
  compiles (so a refusal is the missing header, not a broken command).
  tests/build/layering.py BUILD_DIR
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))

GLIB, DESKTOP, UI, PROTOCOL = "platform/gtk/glib", "platform/gtk/desktop", "platform/gtk/ui", "platform/gtk/protocol"
EXTENSION, ENGINE, WINDOWS, SHEET = ("platform/gtk/web-extension", "platform/gtk/engine", "platform/gtk/windows",
                                     "platform/gtk/share-sheet")
# Which folder's files may include which other folders' headers (a folder's own are always in reach). Lower
# floors first; nothing here may name a folder that names it back.
LAYERS = {
    GLIB: [],
    "base": [GLIB],
    "platform": ["base"],
    "shared": ["platform", "base"],
    DESKTOP: ["platform", "base", GLIB],
    UI: ["platform", "base", GLIB],
    PROTOCOL: [],
    EXTENSION: [PROTOCOL, "base", GLIB],
    ENGINE: [PROTOCOL, UI, DESKTOP, "platform", "base", GLIB],
    WINDOWS: [ENGINE, PROTOCOL, UI, DESKTOP, "platform", "base", GLIB],
    SHEET: [UI, DESKTOP, "platform", "base", GLIB],
    "main": ["shared", "platform", "base"],
    "share": ["shared", "platform", "base"],
    "widgets": ["shared", "platform", "base", GLIB],
    "widgets/host": ["widgets", "shared", UI, DESKTOP, "platform", "base", GLIB],
}
# A program's start puts its layers together, so it may use the platform's implementation too.
PROGRAMS = {
    "main/main.cpp": LAYERS["main"] + LAYERS[WINDOWS] + [WINDOWS],
    "share/main.cpp": LAYERS["share"] + LAYERS[SHEET] + [SHEET],
}

# Each library, named by one of its own sources and a header it may include; the logic libraries must not reach
# the toolkit either.
LIBRARIES = [
    ("base", "base/Json.cpp", "base/Json.h", False),
    ("platform interfaces", "platform/UserContentController.cpp", "platform/WebView.h", True),
    ("desktop", "platform/gtk/desktop/Files.cpp", "platform/Files.h", False),
    ("ui", "platform/gtk/ui/GtkDialogs.cpp", "platform/gtk/ui/GtkDialogs.h", False),
    ("web extension", "platform/gtk/web-extension/FrameFacts.cpp", "platform/gtk/web-extension/FrameFacts.h", False),
    ("engine", "platform/gtk/engine/GtkEngine.cpp", "platform/gtk/engine/GtkEngine.h", False),
    ("windows", "platform/gtk/windows/GtkMenuKeys.cpp", "platform/gtk/windows/GtkMenuKeys.h", False),
    ("share sheet", "platform/gtk/share-sheet/GtkSharedItems.cpp", "platform/gtk/share-sheet/GtkSharedItems.h", False),
    ("shared", "shared/IncomingShareStore.cpp", "shared/IncomingShareStore.h", True),
    ("main", "main/PelmirWindow.cpp", "main/PelmirWindow.h", True),
    ("widgets", "widgets/CardKind.cpp", "widgets/CardKind.h", True),
    ("widget drawing", "widgets/TextEngine.cpp", "widgets/TextEngine.h", False),
    ("widget host logic", "widgets/host/WidgetSchedule.cpp", "widgets/host/WidgetSchedule.h", True),
    ("widget host", "widgets/host/WidgetHost.cpp", "widgets/host/WidgetHost.h", False),
    ("share", "share/ShareViewController.cpp", "share/ShareViewController.h", True),
]
TOOLKIT_HEADERS = ["<glib.h>", "<gio/gio.h>", "<gtk/gtk.h>", "<webkit/webkit.h>", f"\"{GLIB}/GObjectPtr.h\""]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    return os.path.dirname(path)


def may_use(source):
    """The folders a product source may include from, or None for a file outside the table."""
    if source in PROGRAMS:
        return set(PROGRAMS[source]) | {folder_of(source)}
    folder = folder_of(source)
    if folder not in LAYERS:
        return None
    return set(LAYERS[folder]) | {folder}


def include_faults(source, text):
    """What SOURCE (a path from the source root) includes against the table."""
    allowed = may_use(source)
    if allowed is None:
        return []
    faults = []
    for name in INCLUDE.findall(text):
        if os.path.exists(os.path.join(SOURCE, folder_of(source), name)):
            header = os.path.normpath(os.path.join(folder_of(source), name))
        elif os.path.exists(os.path.join(SOURCE, name)):
            header = name
        else:
            continue  # generated (Config.h) or a system header spelt with quotes
        if folder_of(header) not in allowed:
            faults.append(f"{source} includes {header}: {folder_of(source) or '.'} may not use {folder_of(header)}")
    return faults


def product_sources():
    for folder in LAYERS:
        for name in sorted(os.listdir(os.path.join(SOURCE, folder))):
            if name.endswith((".cpp", ".h")):
                yield f"{folder}/{name}"


def commands(build):
    with open(os.path.join(build, "compile_commands.json")) as file:
        entries = json.load(file)
    return {os.path.realpath(entry["file"]): entry for entry in entries}


def compile_probe(entry, header, scratch):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", dir=scratch, delete=False) as file:
        file.write(f"#include {header}\n")
        probe = file.name
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD") or os.path.realpath(os.path.join(entry["directory"], word)) == \
                os.path.realpath(entry["file"]):
            continue
        kept.append(word)
    result = subprocess.run(kept + ["-fsyntax-only", probe], cwd=entry["directory"], capture_output=True, text=True)
    return result.returncode, result.stderr


def a_header_of(folder):
    return f"{folder}/" + sorted(name for name in os.listdir(os.path.join(SOURCE, folder)) if name.endswith(".h"))[0]


def main():
    build = sys.argv[1]
    entries = commands(build)
    failures = []

    for source in product_sources():
        with open(os.path.join(SOURCE, source), encoding="utf-8") as file:
            failures += include_faults(source, file.read())
    # The check must catch a lower floor reaching up, or it proves nothing.
    for probe, higher in [("base/Probe.cpp", "main/PelmirApp.h"), (f"{DESKTOP}/Probe.cpp", f"{ENGINE}/GtkEngine.h"),
                          (f"{EXTENSION}/Probe.cpp", "platform/WebView.h")]:
        if not include_faults(probe, f'#include "{higher}"\n'):
            failures.append(f"the include check let {probe} include {higher}")

    def check(library):
        name, representative, own, logic = library
        entry = entries.get(os.path.realpath(os.path.join(SOURCE, representative)))
        if not entry:
            return [f"{name}: no compile command for {representative}"]
        status, errors = compile_probe(entry, f"\"{own}\"", scratch)
        if status != 0:
            return [f"{name}: its own header {own} does not compile:\n{errors}"]
        found = []
        out_of_reach = [f"\"{a_header_of(folder)}\"" for folder in LAYERS if folder not in may_use(representative)]
        for header in out_of_reach + (TOOLKIT_HEADERS if logic else []):
            status, errors = compile_probe(entry, header, scratch)
            if status == 0:
                found.append(f"{name}: {header} compiles in {representative}'s library")
            elif header[1:-1] + ": No such file or directory" not in errors:
                # Found, then failing on something it includes, still means the folder is in reach.
                found.append(f"{name}: {header} failed for another reason:\n{errors}")
        return found

    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(max_workers=4) as pool:
        for found in pool.map(check, LIBRARIES):
            failures += found
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
