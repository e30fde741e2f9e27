#pragma once

class GtkWorkspaceWebView;

// Files dropped on the view from other programs: the view's didDropFiles learns their paths, and the page
// gets them in its drop event; dropped on a frame of another origin than the page's, they go to no one and are
// not remembered. Other drops (text, links, drags inside the page) are the engine's as usual.
void connectDrops(GtkWorkspaceWebView&);
