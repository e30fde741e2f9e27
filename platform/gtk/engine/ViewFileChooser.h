#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

class GtkWorkspaceWebView;

// Runs the page's file choosers through the view's UI delegate (its open panel). The connection ends with
// the returned object.
SignalConnection connectFileChooser(GtkWorkspaceWebView&);
