/*
 * Builds three host sets from one another, link hosts into workspace hosts into page hosts, each
 * on first use and fixed from then on. The origin and address checks look a host up in the set
 * they are given, and the frame check adds the main-frame and lineage conditions to the origin
 * check.
 */
#include "main/WorkspaceOrigins.h"

#include "Config.h"
#include "base/FileSystem.h"
#include "base/Resources.h"
#include "base/UnicodeText.h"

namespace WorkspaceOrigins {

const Url& home()
{
    // The configured host must make an address that parses, as the result is dereferenced
    // unchecked.
    static const Url url = *Url::parse(std::string("https://") + Config::workspaceHost + "/");
    return url;
}

HostSet parseHosts(std::string_view text)
{
    HostSet set;
    if (auto words = UnicodeText::words(text)) {
        for (auto word : *words)
            set.emplace(word);
    }
    return set;
}

const HostSet& linkHosts()
{
    // A function-local static is initialised once even when first touched from several threads.
    static const HostSet set = [] {
        auto text = FileSystem::readFile(Resources::path("WorkspaceHosts.txt"));
        // An unreadable file leaves the set empty, so a frame checked against the default hosts is
        // then refused.
        return text ? parseHosts(*text) : HostSet {};
    }();
    return set;
}

const HostSet& workspaceHosts()
{
    static const HostSet set = [] {
        // Works on a copy, so the hosts added here never become link hosts.
        HostSet hosts = linkHosts();
        hosts.insert(*home().host);
        hosts.insert(Config::signInHost);
        hosts.insert(Config::apiHost);
        hosts.insert(Config::secondApiHost);
        return hosts;
    }();
    return set;
}

const HostSet& pageHosts()
{
    static const HostSet set = [] {
        HostSet hosts;
        for (auto& host : workspaceHosts()) {
            if (host != Config::signInHost && !host.starts_with("api."))
                hosts.insert(host);
        }
        return hosts;
    }();
    return set;
}

bool isTrustedOrigin(const SecurityOrigin& origin, const HostSet& hosts)
{
    return origin.protocol == "https" && (origin.port == 0 || origin.port == 443) && hosts.contains(origin.host);
}

bool isWorkspaceOrigin(const SecurityOrigin& origin)
{
    // Only the host is folded; a protocol of "HTTPS" still fails.
    return isTrustedOrigin(SecurityOrigin {origin.protocol, asciiLower(origin.host), origin.port}, workspaceHosts());
}

bool isTrustedAddress(const Url& url, const HostSet& hosts)
{
    return url.scheme && asciiLower(*url.scheme) == "https" && (!url.port || *url.port == 443) && !url.user
        && !url.password && hosts.contains(asciiLower(url.host.value_or("")));
}

bool isWorkspaceAddress(const Url& url) { return isTrustedAddress(url, workspaceHosts()); }

bool isOriginOf(const SecurityOrigin& origin, const Url& page)
{
    if (origin.protocol != "https" || origin.host.empty() || page.scheme != "https" || !page.host)
        return false;
    // An origin carries the default port as 0 here: an address with no port or 443 gives 0, one
    // with 8443 gives 8443.
    int port = page.port && *page.port != 443 ? *page.port : 0;
    return asciiLower(*page.host) == origin.host && port == origin.port;
}

bool trusted(const FrameInfo& frame, bool trustedLineage, const HostSet& hosts)
{
    return trustedLineage && frame.isMainFrame && isTrustedOrigin(frame.securityOrigin, hosts);
}

bool holds(const Lineage& lineage) { return !lineage || lineage(); }

} // namespace WorkspaceOrigins
