// Any text as a link handed to the application: whatever comes out must be a safe workspace page.
#include "Config.h"
#include "FuzzCheck.h"
#include "main/AppLinkDestination.h"

#include <vector>

namespace {

// Written without the production regular expression, so that the two can disagree.
bool excludedPath(std::string_view path)
{
    auto lower = asciiLower(path);
    if (lower == "/sso" || lower == "/sso/")
        return true;
    if (!lower.starts_with('/'))
        return false;
    auto end = lower.find('/', 1);
    auto first = lower.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    return first == "auth" || first == "api" || first == "uploads" || first == "assets" || first == "branding";
}

// The path the engine loads: "." and ".." segments resolved as browsers do.
std::string resolved(std::string_view path)
{
    std::vector<std::string_view> segments;
    std::size_t start = 1;
    if (!path.starts_with('/'))
        return std::string(path);
    while (true) {
        auto end = path.find('/', start);
        auto segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool last = end == std::string::npos;
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.push_back("");
        } else if (segment == ".") {
            if (last)
                segments.push_back("");
        } else {
            segments.push_back(segment);
        }
        if (last)
            break;
        start = end + 1;
    }
    std::string out;
    for (auto segment : segments)
        out += "/" + std::string(segment);
    return out.empty() ? "/" : out;
}

bool hasDotSegment(std::string_view path)
{
    return path == "." || path == ".." || path.starts_with("./") || path.starts_with("../")
        || path.find("/./") != std::string::npos || path.find("/../") != std::string::npos || path.ends_with("/.")
        || path.ends_with("/..");
}

// What every page handed out must satisfy, also as the engine resolves it.
bool safePath(const std::optional<std::string>& path)
{
    return path && !path->starts_with("//") && path->find_first_of("\\\r\n") == std::string::npos
        && !excludedPath(*path) && !excludedPath(resolved(*path));
}

// The rule links are held to: the above, and no dot segments at all.
bool acceptedPath(const std::optional<std::string>& path) { return safePath(path) && !hasDotSegment(*path); }

bool isAppLink(const Url& url)
{
    return url.scheme && asciiLower(*url.scheme) == "pelmir" && url.host && asciiLower(*url.host) == "app"
        && !url.port;
}

void checkResult(const Url& link, const std::optional<Url>& page, const HostSet& allowed)
{
    bool acceptable = !link.user && !link.password && acceptedPath(link.decodedPath())
        && (isAppLink(link)
            || (link.scheme && asciiLower(*link.scheme) == "https" && (!link.port || *link.port == 443)
                && allowed.contains(asciiLower(link.host.value_or("")))));
    if (!page) {
        // Refusing an acceptable https link is wrong; an app link may still fail to rebuild.
        FUZZ_CHECK(!acceptable || isAppLink(link));
        if (acceptable) {
            Url rebuilt = link;
            rebuilt.scheme = "https";
            rebuilt.host = Config::workspaceHost;
            FUZZ_CHECK(!Url::parse(rebuilt.text()));
        }
        return;
    }
    FUZZ_CHECK(acceptable);
    FUZZ_CHECK(!page->user && !page->password);
    FUZZ_CHECK(page->scheme && asciiLower(*page->scheme) == "https");
    FUZZ_CHECK(!page->port || *page->port == 443);
    FUZZ_CHECK(page->host);
    if (isAppLink(link)) {
        FUZZ_CHECK(*page->scheme == "https" && *page->host == Config::workspaceHost && !page->port);
        FUZZ_CHECK(page->path == link.path && page->query == link.query && page->fragment == link.fragment);
    } else {
        FUZZ_CHECK(allowed.contains(asciiLower(*page->host)));
        FUZZ_CHECK(*page == link);
    }
    FUZZ_CHECK(safePath(page->decodedPath()));
    // The page is loaded from its text: read back, it must say the same.
    FUZZ_CHECK(Url::parse(page->text()) == *page);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto link = Url::parse(Fuzz::text(data, size));
    if (!link)
        return 0;
    // Without a scheme, GLib's normalising of escapes ("%61" read as "a") can make a path look like
    // "scheme://" when written again; such links are refused anyway.
    if (link->scheme)
        FUZZ_CHECK(Url::parse(link->text()) == *link);

    const auto& hosts = WorkspaceOrigins::linkHosts();
    FUZZ_CHECK(hosts.contains(Config::workspaceHost));
    auto page = AppLinkDestination::workspaceURL(*link);
    checkResult(*link, page, hosts);
    if (page) // a workspace page maps to itself
        FUZZ_CHECK(AppLinkDestination::workspaceURL(*page) == page);

    // A second set with entries a host file might hold by mistake.
    static const HostSet odd = WorkspaceOrigins::parseHosts("evil.test Workspace.Pelmir.Test 127.0.0.1 [::1] ::1 app");
    checkResult(*link, AppLinkDestination::workspaceURL(*link, odd), odd);
    return 0;
}
