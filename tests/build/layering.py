#!/usr/bin/env python3
"""The logic libraries cannot reach the toolkit: a source compiled the way each library compiles its own files
finds none of the GLib, GTK or WebKit headers, while the library's own header still compiles (so a refusal is the
missing header, not a broken command).
  tests/build/layering.py BUILD_DIR
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# Each logic library, named by one of its own sources, and a header it may include.
LIBRARIES = [
    ("shared", "shared/IncomingShareStore.cpp", "shared/IncomingShareStore.h"),
    ("main", "main/PelmirWindow.cpp", "main/PelmirWindow.h"),
    ("widgets", "widgets/CardKind.cpp", "widgets/CardKind.h"),
    ("widget host logic", "widgets/host/WidgetSchedule.cpp", "widgets/host/WidgetSchedule.h"),
    ("share", "share/ShareViewController.cpp", "share/ShareViewController.h"),
]
TOOLKIT_HEADERS = ["<glib.h>", "<gio/gio.h>", "<gtk/gtk.h>", "<webkit/webkit.h>", "\"platform/gtk/GObjectPtr.h\""]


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


def main():
    build = sys.argv[1]
    entries = commands(build)
    source = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    failures = []

    def check(library):
        name, representative, own = library
        entry = entries.get(os.path.realpath(os.path.join(source, representative)))
        if not entry:
            return [f"{name}: no compile command for {representative}"]
        status, errors = compile_probe(entry, f"\"{own}\"", scratch)
        if status != 0:
            return [f"{name}: its own header {own} does not compile:\n{errors}"]
        found = []
        for header in TOOLKIT_HEADERS:
            status, errors = compile_probe(entry, header, scratch)
            if status == 0:
                found.append(f"{name}: {header} compiles in a logic file")
            elif "No such file or directory" not in errors:
                found.append(f"{name}: {header} failed for another reason:\n{errors}")
        return found

    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(max_workers=2) as pool:
        for found in pool.map(check, LIBRARIES):
            failures += found
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
