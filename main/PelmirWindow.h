#pragma once

#include "base/Url.h"
#include "main/AppLinkDestination.h"

// A window holding one web view with the workspace page.
class PelmirWindow {
public:
    // "https://" + workspace host + "/": the first page of every new window.
    static const Url& home();
    // The link hosts plus the workspace, sign-in and two API hosts.
    static const HostSet& workspaceHosts();
};
