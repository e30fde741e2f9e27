#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

class GtkWorkspaceWebView;

// Tells the view's UI delegate when its page reaches for calls on an engine built without them, as our web
// process extension reports it (platform/gtk/web-extension/CallsReports). The connection ends with the returned
// object.
SignalConnection connectCallsReports(GtkWorkspaceWebView&);
