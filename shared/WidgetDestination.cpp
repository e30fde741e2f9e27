/*
 * Translates listed page paths into widget links and such links back into workspace addresses,
 * giving no address for a link outside the list.
 */
#include "shared/WidgetDestination.h"

#include "Config.h"

#include <algorithm>

namespace WidgetDestination {
namespace {

bool isWidgetPath(std::string_view path)
{
    return std::ranges::any_of(paths, [&](const char* entry) { return path == entry; });
}

} // namespace

Url url(std::string_view path)
{
    auto link = std::string("pelmir-widget://app") + std::string(isWidgetPath(path) ? path : "/Inbox");
    return *Url::parse(link);
}

std::optional<Url> workspaceURL(const Url& url)
{
    if (url.scheme != "pelmir-widget" || url.host != "app")
        return std::nullopt;
    if (url.user || url.password || url.port || url.fragment)
        return std::nullopt;
    // The list holds path and query as one string, so both are joined before the lookup:
    // /MyTasks?tab=other is refused although /MyTasks is listed.
    auto key = url.path;
    if (url.query)
        key += "?" + *url.query;
    if (!isWidgetPath(key))
        return std::nullopt;
    return Url::parse(std::string("https://") + Config::workspaceHost + key);
}

} // namespace WidgetDestination
