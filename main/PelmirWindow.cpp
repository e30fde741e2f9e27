#include "main/PelmirWindow.h"

#include "Config.h"

const Url& PelmirWindow::home()
{
    static const Url url = *Url::parse(std::string("https://") + Config::workspaceHost + "/");
    return url;
}

const HostSet& PelmirWindow::workspaceHosts()
{
    static const HostSet set = [] {
        HostSet hosts = AppLinkDestination::hosts();
        hosts.insert(*home().host);
        hosts.insert(Config::signInHost);
        hosts.insert(Config::apiHost);
        hosts.insert(Config::secondApiHost);
        return hosts;
    }();
    return set;
}
