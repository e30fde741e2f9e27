#pragma once

class GtkWorkspaceWebView;

// Files dropped on the view from other programs: the view's didDropFiles learns their paths, and the page
// gets them in its drop event. Other drops (text, links, drags inside the page) are the engine's as usual.
void connectDrops(GtkWorkspaceWebView&);
