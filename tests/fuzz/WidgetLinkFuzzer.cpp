// Any text as a widget link, and any text as a widget's page: only the six widget pages come out.
#include "Config.h"
#include "FuzzCheck.h"
#include "shared/WidgetDestination.h"

#include <algorithm>

namespace {

bool isWidgetPage(std::string_view key)
{
    return std::ranges::find(WidgetDestination::paths, key) != WidgetDestination::paths.end();
}

std::string page(std::string_view key) { return "https://" + std::string(Config::workspaceHost) + std::string(key); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = Fuzz::text(data, size);

    // Building a link never fails, and the link always leads back to a widget page.
    auto link = WidgetDestination::url(text);
    FUZZ_CHECK(link.text().starts_with("pelmir-widget://app/"));
    auto target = WidgetDestination::workspaceURL(link);
    FUZZ_CHECK(target && target->text() == page(isWidgetPage(text) ? text : "/Inbox"));

    auto url = Url::parse(text);
    if (!url)
        return 0;
    auto key = url->path + (url->query ? "?" + *url->query : "");
    bool acceptable = url->scheme == "pelmir-widget" && url->host == "app" && !url->user && !url->password
        && !url->port && !url->fragment && isWidgetPage(key);
    auto mapped = WidgetDestination::workspaceURL(*url);
    FUZZ_CHECK(mapped.has_value() == acceptable);
    if (!mapped)
        return 0;
    FUZZ_CHECK(mapped->text() == page(key));
    FUZZ_CHECK(mapped->scheme == "https" && mapped->host == Config::workspaceHost);
    FUZZ_CHECK(!mapped->user && !mapped->password && !mapped->port && !mapped->fragment);
    FUZZ_CHECK(isWidgetPage(mapped->path + (mapped->query ? "?" + *mapped->query : "")));
    return 0;
}
