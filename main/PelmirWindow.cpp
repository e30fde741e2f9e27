#include "main/PelmirWindow.h"

#include "Config.h"
#include "main/MediaAccess.h"
#include "main/SavedFilesBridge.h"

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

PelmirWindow::PelmirWindow(Application& application, WebViewConfiguration configuration)
    : m_transferActivity(std::make_shared<TransferActivity>())
    , m_widgetsBridge(std::make_shared<WidgetBridge>())
    , m_incomingSharesBridge(std::make_shared<IncomingSharesBridge>())
{
    configuration.applicationNameForUserAgent = userAgentSuffix;
    configuration.elementFullscreenEnabled = true;
    configuration.notificationOrigins = notificationOrigins();
    configuration.userContentController = std::make_shared<UserContentController>();
    auto controller = configuration.userContentController;
    m_web = application.makeWebView(std::move(configuration));

    m_window = application.makeWindow(contentWidth, contentHeight);
    m_window->setFullScreenAllowed(true);
    m_web->didDropFiles = [self = m_weakSelf](const std::vector<Url>& urls) {
        if (auto* window = *self)
            window->rememberDroppedFiles(urls);
    };
    m_window->setTitle("Pelmir");
    m_window->setMinContentSize(minContentWidth, minContentHeight);
    m_window->setContentView(*m_web);

    registerChannels(*controller);

    m_web->setNavigationDelegate(this);
    m_web->setUIDelegate(this);
    m_web->setAllowsBackForwardNavigationGestures(true);
    m_window->makeFirstResponder(*m_web);
    m_window->addAction("goBackInWorkspace", [this] { goBackInWorkspace(); });
    m_window->addAction("goForwardInWorkspace", [this] { goForwardInWorkspace(); });
    m_window->addAction("reloadWorkspace", [this] { reloadWorkspace(); });
}

PelmirWindow::~PelmirWindow()
{
    closeFiles();
    m_web->setNavigationDelegate(nullptr);
    m_web->setUIDelegate(nullptr);
}

void PelmirWindow::registerChannels(UserContentController& controller)
{
    controller.addScriptMessageHandler(m_widgetsBridge, "pelmirWidgets");
    controller.addScriptMessageHandler(m_incomingSharesBridge, "pelmirIncomingShares");
    controller.addScriptMessageHandler(std::make_shared<SavedFilesBridge>(), "pelmirSavedFiles");
    controller.addScriptMessageHandler(std::make_shared<MediaAccess>(), "pelmirMediaAccess");
    controller.addScriptMessageHandler(m_transferActivity, "pelmirTransferActivity");
}

void PelmirWindow::goBackInWorkspace() { m_web->goBack(); }

void PelmirWindow::goForwardInWorkspace() { m_web->goForward(); }

void PelmirWindow::reloadWorkspace()
{
    if (m_web->url())
        m_web->reload();
    else
        m_web->load({home()});
}

void PelmirWindow::close()
{
    resetTransferActivity();
    m_window->close();
}

void PelmirWindow::resetTransferActivity() { m_transferActivity->reset(); }
