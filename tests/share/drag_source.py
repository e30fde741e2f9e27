#!/usr/bin/python3
"""Stands in for a file manager in the sheet's test: a window that drags the files named on its command line
(or, with --text, a piece of text) to wherever the pointer lets go.

It reports on its output, one word a line, how the drag goes, so that the test waits for events rather than time:
"begun" when the drag starts, "accepted" when the window under the pointer takes it, "finished" when the target
has read the data, "cancelled" when the drag ends without a drop."""
import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, Gio, GObject, Gtk  # noqa: E402


def content(arguments):
    if arguments[:1] == ["--text"]:
        return Gdk.ContentProvider.new_for_value(arguments[1])
    files = Gdk.FileList.new_from_array([Gio.File.new_for_path(path) for path in arguments])
    value = GObject.Value(Gdk.FileList, files)
    return Gdk.ContentProvider.new_for_value(value)


def report(word):
    print(word, flush=True)


def began(source, drag):
    drag.connect("notify::selected-action",
                 lambda drag, _: report("accepted") if drag.get_selected_action() else None)
    drag.connect("dnd-finished", lambda *_: report("finished"))
    drag.connect("cancel", lambda *_: report("cancelled"))
    report("begun")


def activate(application, arguments):
    window = Gtk.ApplicationWindow(application=application, title="Drag source")
    window.set_default_size(200, 200)
    label = Gtk.Label(label="drag me")
    source = Gtk.DragSource(actions=Gdk.DragAction.COPY)
    source.connect("prepare", lambda *_: content(arguments))
    source.connect("drag-begin", began)
    label.add_controller(source)
    window.set_child(label)
    window.present()


def main():
    arguments = sys.argv[1:]
    application = Gtk.Application(application_id="org.pelmir.tests.DragSource",
                                  flags=Gio.ApplicationFlags.NON_UNIQUE)
    application.connect("activate", activate, arguments)
    return application.run([sys.argv[0]])


if __name__ == "__main__":
    sys.exit(main())
