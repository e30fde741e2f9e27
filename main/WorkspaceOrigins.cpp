/*
 * Derives the host sets from one another, building each once on first use, and tests origins and
 * frames against them: the link hosts widen to the workspace hosts, which narrow to the page
 * hosts.
 */
#include "main/WorkspaceOrigins.h"

#include "Config.h"

namespace WorkspaceOrigins {

const Url& home()
{
    static const Url url = *Url::parse(std::string("https://") + Config::workspaceHost + "/");
    return url;
}

const HostSet& linkHosts() { return AppLinkDestination::hosts(); }

const HostSet& workspaceHosts()
{
    static const HostSet set = [] {
        // A copy, so the hosts added below never become link hosts.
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
            // The dot counts: "api.example.com" is left out, "apis.example.com" stays.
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

bool trusted(const FrameInfo& frame, bool trustedLineage, const HostSet& hosts)
{
    return trustedLineage && frame.isMainFrame && isTrustedOrigin(frame.securityOrigin, hosts);
}

// Emptiness is tested first, as calling an empty std::function throws.
bool holds(const Lineage& lineage) { return !lineage || lineage(); }

} // namespace WorkspaceOrigins
