#!/usr/bin/env python3
"""pelmir-share on a real display: items and the message from its arguments, items from the clipboard and drops,
Post and Cancel from the keyboard, the alert and its title.

Run inside tests/e2e/session-run with the path of pelmir-share. The chat link goes to a recording handler
registered in the session's own XDG folders; the shared container and the private temporary folder are the
session's. Every wait is bounded; every process started here is ended here.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

SHEET = sys.argv[1]
DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
DATA = os.environ["XDG_DATA_HOME"]
CONTAINER = os.path.join(DATA, "test.pelmir.shared", "IncomingShares")
TEMPORARY = os.path.join(os.environ["XDG_CACHE_HOME"], "pelmir", "tmp")
WORK = os.path.join(os.environ["TMPDIR"], "sheet-e2e")
OPENED = os.path.join(WORK, "opened.log")
BOUND = 30
CHAT_LINK = "pelmir://app/Chat?incomingShare=1"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("  FAILED:", what, flush=True)


def wait_for(predicate, what, bound=BOUND):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=BOUND).stdout.split()


def visible_windows(pid):
    # xdotool's --pid also lets through windows that carry no pid at all, so each one is asked.
    return [window for window in xdotool("search", "--onlyvisible", "--name", ".*")
            if xdotool("getwindowpid", window) == [str(pid)]]


def register_recorder():
    applications = os.path.join(DATA, "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "pelmir-recorder.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec=sh -c 'echo \"$1\" >> {OPENED}' recorder %u\n"
                    "MimeType=x-scheme-handler/pelmir;\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as lists:
        lists.write("[Default Applications]\nx-scheme-handler/pelmir=pelmir-recorder.desktop\n")


def shares():
    if not os.path.isdir(CONTAINER):
        return []
    found = []
    for name in sorted(os.listdir(CONTAINER)):
        with open(os.path.join(CONTAINER, name, "share.json")) as manifest:
            found.append((name, json.load(manifest)))
    return found


def leftovers():
    return sorted(os.listdir(TEMPORARY)) if os.path.isdir(TEMPORARY) else []


def opened():
    if not os.path.exists(OPENED):
        return []
    with open(OPENED) as log:
        return log.read().split()


class Sheet:
    def __init__(self, *arguments, language=None):
        environment = dict(os.environ)
        if language:
            environment["LANGUAGE"] = language
        self.process = subprocess.Popen([SHEET, *arguments], env=environment)
        self.window = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(self.process.pid),
                                               "--name", "^Pelmir$"), "the sheet's window")[0]
        self.focus()

    def focus(self):
        xdotool("windowfocus", "--sync", self.window)

    def keys(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        xdotool("type", "--delay", "10", text)

    def post(self):
        self.keys("ctrl+Return")

    def ended(self):
        """The exit status, or None when the sheet is still open after the bound."""
        try:
            return self.process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class DragSource:
    """The stand-in file manager, moved beside the sheet; it tells how each drag goes."""

    def __init__(self, *arguments):
        # The system's Python: the one that has the GTK bindings.
        self.process = subprocess.Popen(["/usr/bin/python3", DRAG_SOURCE, *arguments], stdout=subprocess.PIPE,
                                        text=True)
        self.words = []
        threading.Thread(target=self._listen, daemon=True).start()
        self.window = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(self.process.pid),
                                               "--name", "^Drag source$"), "the drag source's window")[0]
        xdotool("windowmove", "--sync", self.window, "700", "100")

    def _listen(self):
        for line in self.process.stdout:
            self.words.append(line.strip())

    def drag_to(self, x, y):
        self.words.clear()
        xdotool("mousemove", "--sync", "800", "200", "mousedown", "1")
        nudges = iter(range(10**6))

        def nudged_until(word, towards):
            step = next(nudges)
            tx, ty = towards(step)
            xdotool("mousemove", "--sync", str(tx), str(ty))
            return word in self.words

        try:
            wait_for(lambda: nudged_until("begun", lambda step: (800 - 10 * (step % 20 + 1), 200)), "the drag to begin")
            wait_for(lambda: nudged_until("accepted", lambda step: (x + step % 2, y)), "the sheet to take the drag")
        finally:
            xdotool("mouseup", "1")
        wait_for(lambda: "finished" in self.words or "cancelled" in self.words, "the drop to end")
        check("finished" in self.words, "the drop was taken")

    def stop(self):
        self.process.kill()
        self.process.wait()


def fresh():
    shutil.rmtree(CONTAINER, ignore_errors=True)
    if os.path.exists(OPENED):
        os.remove(OPENED)


def posting_stores_one_share_and_opens_the_chat():
    notes = os.path.join(WORK, "notes.txt")
    with open(notes, "w") as f:
        f.write("hello\n")
    sheet = Sheet(notes, "https://example.com/page?x=1")
    try:
        sheet.type("Hi there")
        sheet.post()
        check(sheet.ended() == 0, "the sheet ends after a post")
    finally:
        sheet.stop()
    stored = shares()
    check(len(stored) == 1, "one share is stored")
    if stored:
        name, share = stored[0]
        check(share["text"] == "Hi there\nhttps://example.com/page?x=1", "message and link joined: %r" % share["text"])
        check(share["files"] == [{"name": "notes.txt", "type": "text/plain", "size": 6}], "the file: %r" % share["files"])
        with open(os.path.join(CONTAINER, name, "0")) as f:
            check(f.read() == "hello\n", "the file's bytes")
    # The desktop starts the handler; it writes down the link in its own time.
    wait_for(opened, "the chat link to reach its handler")
    check(opened() == [CHAT_LINK], "the chat link went to the desktop: %r" % opened())
    check(leftovers() == [], "no private copy is left: %r" % leftovers())


def the_command_line_gives_the_message_links_and_file_addresses():
    spaced = os.path.join(WORK, "a report.txt")
    with open(spaced, "w") as f:
        f.write("report\n")
    sheet = Sheet("--text", "Hello from the shell", "file://" + urllib.parse.quote(spaced), "https://example.com/a")
    try:
        sheet.type(" and more")
        sheet.post()
        check(sheet.ended() == 0, "the sheet ends after a post")
    finally:
        sheet.stop()
    stored = shares()
    check(len(stored) == 1, "one share is stored")
    if stored:
        share = stored[0][1]
        check(share["text"] == "Hello from the shell and more\nhttps://example.com/a", "the text and the link: %r" % share["text"])
        check(share["files"] == [{"name": "a report.txt", "type": "text/plain", "size": 7}], "the file: %r" % share["files"])
    check(leftovers() == [], "no private copy is left: %r" % leftovers())


def an_alert_over_the_sheet(sheet, title):
    """Posts, waits for the alert, checks its title, answers it and cancels the sheet."""
    sheet.post()
    alert = wait_for(lambda: [w for w in visible_windows(sheet.process.pid) if w != sheet.window], "the alert over the sheet")
    check(len(alert) == 1, "one alert: %r" % alert)
    name = subprocess.run(["xdotool", "getwindowname", alert[0]], capture_output=True, text=True, timeout=BOUND).stdout.strip()
    print("  the alert's title: %r" % name, flush=True)
    check(name == title, "the alert's title is %r, not %r" % (name, title))
    check(sheet.process.poll() is None, "the sheet stays open")
    check(shares() == [] and opened() == [] and leftovers() == [], "nothing stored, opened or left")
    sheet.keys("Return")  # the alert's default button
    wait_for(lambda: len(visible_windows(sheet.process.pid)) == 1, "the alert to close")
    sheet.focus()
    sheet.keys("Escape")
    check(sheet.ended() == 0, "Cancel ends the sheet")


def a_file_too_large_gets_an_alert_and_the_sheet_stays():
    large = os.path.join(WORK, "large.bin")
    with open(large, "wb") as f:
        f.truncate(262144001)  # sparse: one byte over the limit, costs no disk
    sheet = Sheet(large)
    try:
        an_alert_over_the_sheet(sheet, "Could Not Share")
    finally:
        sheet.stop()
    check(shares() == [] and opened() == [], "cancelling stores and opens nothing")


def an_eleventh_item_pasted_gets_an_alert_in_persian():
    notes = os.path.join(WORK, "ten.txt")
    with open(notes, "w") as f:
        f.write("ten\n")
    listed = os.path.join(WORK, "uri-list")
    with open(listed, "w") as f:
        f.write("file://%s\r\n" % urllib.parse.quote(notes))
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", listed],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sheet = Sheet(*([notes] * 10), language="fa_IR.UTF-8")
    try:
        sheet.keys("ctrl+v")  # files always join the attachments, even with the message field focused
        an_alert_over_the_sheet(sheet, "اشتراک\u200cگذاری انجام نشد")
    finally:
        sheet.stop()
        owner.kill()
        owner.wait()
    check(shares() == [] and opened() == [], "cancelling stores and opens nothing")


def a_pasted_image_becomes_a_file():
    png = os.path.join(WORK, "clip.png")
    with open(png, "wb") as f:  # a 1x1 PNG
        f.write(base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="))
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sheet = Sheet()
    try:
        sheet.type("Look")
        sheet.keys("ctrl+v")
        sheet.post()  # pressed at once: the sheet waits for the paste before it posts
        check(sheet.ended() == 0, "the sheet ends after a post")
    finally:
        sheet.stop()
        owner.kill()
        owner.wait()
    stored = shares()
    check(len(stored) == 1, "one share is stored")
    if stored:
        name, share = stored[0]
        check(share["text"] == "Look", "the typed message: %r" % share["text"])
        files = share["files"]
        check(len(files) == 1 and files[0]["name"] == "Pasted image.png" and files[0]["type"] == "image/png",
              "the pasted image: %r" % files)
        with open(os.path.join(CONTAINER, name, "0"), "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the stored image is a PNG")
    check(leftovers() == [], "no private copy is left: %r" % leftovers())


def dropped_files_and_links_become_attachments():
    dropped = os.path.join(WORK, "dropped.txt")
    with open(dropped, "w") as f:
        f.write("dropped\n")
    sheet = Sheet()
    try:
        # One source at a time: they open at the same place.
        for arguments, x, y in [
            ([dropped], 260, 120),  # onto the message field: a file still joins the attachments
            (["--text", "https://example.com/dropped"], 260, 25),  # onto the title bar: text joins them too
        ]:
            source = DragSource(*arguments)
            try:
                source.drag_to(x, y)
            finally:
                source.stop()
        sheet.focus()
        sheet.post()
        check(sheet.ended() == 0, "the sheet ends after a post")
    finally:
        sheet.stop()
    stored = shares()
    check(len(stored) == 1, "one share is stored")
    if stored:
        share = stored[0][1]
        check(share["text"] == "https://example.com/dropped", "the dropped link: %r" % share["text"])
        check(share["files"] == [{"name": "dropped.txt", "type": "text/plain", "size": 8}], "the dropped file: %r" % share["files"])
    check(leftovers() == [], "no private copy is left: %r" % leftovers())


def cancelling_during_a_post_leaves_nothing_behind():
    big = []
    for name in ("one.bin", "two.bin"):
        big.append(os.path.join(WORK, name))
        with open(big[-1], "wb") as f:
            f.truncate(250 * 1024 * 1024)  # sparse: costs no disk until copied
    sheet = Sheet(*big)
    try:
        sheet.post()
        sheet.keys("Escape")
        check(sheet.ended() == 0, "Cancel ends the sheet")
    finally:
        sheet.stop()
    # Whenever Cancel came, the copies are gone, and a share exists only if the chat link went out with it.
    check(leftovers() == [], "no private copy is left: %r" % leftovers())
    stored = shares()
    if stored:
        wait_for(opened, "the chat link of the share that was made")
    check(len(stored) == len(opened()) <= 1, "shares %d, links %d" % (len(stored), len(opened())))


def main():
    os.makedirs(WORK, exist_ok=True)
    register_recorder()
    cases = [
        ("posting stores one share and opens the chat", posting_stores_one_share_and_opens_the_chat),
        ("the command line gives the message, links and file addresses",
         the_command_line_gives_the_message_links_and_file_addresses),
        ("a file too large gets an alert and the sheet stays", a_file_too_large_gets_an_alert_and_the_sheet_stays),
        ("an eleventh item pasted gets an alert in Persian", an_eleventh_item_pasted_gets_an_alert_in_persian),
        ("a pasted image becomes a file", a_pasted_image_becomes_a_file),
        ("dropped files and links become attachments", dropped_files_and_links_become_attachments),
        ("cancelling during a post leaves nothing behind", cancelling_during_a_post_leaves_nothing_behind),
    ]
    for name, case in cases:
        print("case:", name, flush=True)
        fresh()
        try:
            case()
        except AssertionError as error:
            check(False, str(error))
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
