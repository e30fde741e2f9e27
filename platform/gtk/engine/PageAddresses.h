#pragma once

#include "base/Url.h"
#include "platform/WebView.h"

#include <webkit/webkit.h>

#include <optional>

// The engine's addresses read as ours: an address the engine gives (none for null or empty), and the security
// origin a page's address gives as the engine has it (scheme and host in lower case, the default port as 0; opaque
// without a host).
std::optional<Url> urlOf(const char* text);
SecurityOrigin securityOriginOf(const std::optional<Url>& page);
// The address a navigation action requests, or null.
const char* requestURI(WebKitNavigationAction*);
