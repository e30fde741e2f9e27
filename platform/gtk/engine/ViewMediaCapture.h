#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

class GtkWorkspaceWebView;

// Hands the page's microphone and camera requests to the view's UI delegate, and asks the user when the
// delegate leaves it to the engine. The connection ends with the returned object.
SignalConnection connectMediaCapture(GtkWorkspaceWebView&);
