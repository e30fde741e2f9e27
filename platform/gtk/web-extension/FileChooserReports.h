#pragma once

#include <webkit/webkit-web-process-extension.h>

// Tells the UI process which frame a file chooser comes from (WebKitGTK's run-file-chooser names none), and
// gives the main frame's file inputs the true modification times of the files the user picked.
namespace FileChooserReports {
void start(WebKitWebProcessExtension*);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);
}
