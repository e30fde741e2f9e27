/*
 * Decides whether an address may open as a workspace page and gives that page's URL. An address
 * either has the pelmir scheme and the host app, or must pass the check of WorkspaceOrigins; both
 * then face the same path rules. These look at the decoded path, so "/%61pi" is refused like
 * "/api", while the result keeps the encoded form.
 */
#include "main/AppLinkDestination.h"

#include "Config.h"

#include <algorithm>
#include <regex>

namespace AppLinkDestination {
namespace {

// The engine resolves "." and ".." segments before it loads a page, so "/x/../api" would open an
// excluded page; no link of the workspace needs them.
bool hasDotSegment(std::string_view path)
{
    for (std::size_t start = 0; start <= path.size();) {
        auto end = std::min(path.find('/', start), path.size());
        auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::optional<Url> workspaceURL(const Url& url, const HostSet& allowedHosts)
{
    if (url.user || url.password)
        return std::nullopt;
    bool appLink = url.scheme && asciiLower(*url.scheme) == "pelmir" && url.host && asciiLower(*url.host) == "app"
        && !url.port;
    if (!appLink && !WorkspaceOrigins::isTrustedAddress(url, allowedHosts))
        return std::nullopt;
    auto path = url.decodedPath();
    if (!path)
        return std::nullopt;
    if (path->starts_with("//") || path->find_first_of("\\\r\n") != std::string::npos || hasDotSegment(*path))
        return std::nullopt;
    // A listed name must end at a slash or at the path's end: "/API/x" is refused, "/apiary"
    // passes.
    static const std::regex excluded("^/(?:auth|api|uploads|assets|branding)(?:/|$)|^/Sso/?$",
        std::regex::ECMAScript | std::regex::icase);
    if (std::regex_search(*path, excluded))
        return std::nullopt;
    if (!appLink)
        return url;
    // Path, query and fragment carry over unchanged.
    Url mapped = url;
    mapped.scheme = "https";
    mapped.host = Config::workspaceHost;
    return Url::parse(mapped.text());
}

} // namespace AppLinkDestination
