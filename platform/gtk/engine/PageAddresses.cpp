/*
 * Converts WebKitGTK's address strings into optional parsed URLs, and a parsed URL into a
 * normalised origin.
 */
#include "platform/gtk/engine/PageAddresses.h"


std::optional<Url> urlOf(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    return Url::parse(text);
}

SecurityOrigin securityOriginOf(const std::optional<Url>& page)
{
    if (!page || !page->scheme || !page->host)
        return {};
    auto scheme = asciiLower(*page->scheme);
    // A missing port and the scheme's default both end as 0: https with 443 gives 0, http with 443
    // keeps 443.
    int port = page->port.value_or(0);
    if ((scheme == "https" && port == 443) || (scheme == "http" && port == 80))
        port = 0;
    return SecurityOrigin {scheme, asciiLower(*page->host), port};
}

const char* requestURI(WebKitNavigationAction* action)
{
    auto* request = webkit_navigation_action_get_request(action);
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}
