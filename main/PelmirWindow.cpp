/*
 * Builds one workspace window and takes it apart: a web view, the native window around it, the
 * file store and the script channels the page talks through. The constructor makes them in
 * dependency order and attaches the delegates once the channels exist. The channels' trust checks
 * and the drop callback hold a shared slot that points at the window, and the destructor empties
 * it so that they find the window gone.
 */
#include "main/PelmirWindow.h"

#include "main/MediaAccess.h"
#include "main/SavedFilesBridge.h"
#include "main/WorkspaceChannels.h"

PelmirWindow::PelmirWindow(
    Application& application, WebViewConfiguration configuration, WindowOpener openWindow, bool trustedLineage)
    : m_openWindow(std::move(openWindow))
    , m_trustedLineage(trustedLineage)
{
    configuration.applicationNameForUserAgent = userAgentSuffix;
    configuration.elementFullscreenEnabled = true;
    configuration.notificationOrigins = notificationOrigins();
    // Replaces any controller the caller's configuration carries, so the handlers bound to this
    // window's lineage are registered on a controller of its own.
    configuration.userContentController = std::make_shared<UserContentController>();
    // Kept because the configuration is moved away next, while registering the channels has to
    // wait for m_files.
    auto controller = configuration.userContentController;
    m_web = application.makeWebView(std::move(configuration));

    m_window = application.makeWindow(contentWidth, contentHeight);
    m_window->setFullScreenAllowed(true);
    m_files = std::make_shared<SavedFiles>(*m_web, *m_window, [this](const Url& url) { return isWorkspace(url); });
    m_web->didDropFiles = [self = m_weakSelf](const std::vector<Url>& urls) {
        if (auto* window = *self)
            window->rememberDroppedFiles(urls);
    };
    m_window->setTitle("Pelmir");
    m_window->setMinContentSize(minContentWidth, minContentHeight);
    m_window->setContentView(*m_web);

    registerChannels(*controller);

    // From here a starting navigation calls resetTransferActivity, which uses m_transferActivity
    // without a null check, so registerChannels must have run.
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
    // Goes first, while the view and window that SavedFiles was given still exist.
    closeFiles();
    // The view is declared before m_window and so destroyed after it; a delegate left set could be
    // called on a half-destroyed object.
    m_web->setNavigationDelegate(nullptr);
    m_web->setUIDelegate(nullptr);
}

WorkspaceOrigins::Lineage PelmirWindow::lineage() const
{
    // The slot is tested before the flag is read, so an emptied slot answers false.
    return [self = m_weakSelf] { return *self && (*self)->m_trustedLineage; };
}

// Each bridge is handed what it needs of this window when it is made, and never looks for the window.
void PelmirWindow::registerChannels(UserContentController& controller)
{
    m_widgetsBridge = std::make_shared<WidgetBridge>(sharedWidgetCenter(), lineage());
    m_incomingSharesBridge = std::make_shared<IncomingSharesBridge>(lineage());
    m_transferActivity = std::make_shared<TransferActivity>(ProcessActivity::processInfo(), lineage());
    controller.addScriptMessageHandler(m_widgetsBridge, WorkspaceChannels::widgets);
    controller.addScriptMessageHandler(m_incomingSharesBridge, WorkspaceChannels::incomingShares);
    controller.addScriptMessageHandler(
        std::make_shared<SavedFilesBridge>(lineage(), m_files), WorkspaceChannels::savedFiles);
    controller.addScriptMessageHandler(
        std::make_shared<MediaAccess>(CaptureDevice::shared(), MediaAccess::SettingsOpener {}, lineage()),
        WorkspaceChannels::mediaAccess);
    controller.addScriptMessageHandler(m_transferActivity, WorkspaceChannels::transferActivity);
}

void PelmirWindow::goBackInWorkspace() { m_web->goBack(); }

void PelmirWindow::goForwardInWorkspace() { m_web->goForward(); }

void PelmirWindow::reloadWorkspace()
{
    // A view with no address has nothing to reload, so it gets the home page.
    if (m_web->url())
        m_web->reload();
    else
        m_web->load({WorkspaceOrigins::home()});
}

void PelmirWindow::close()
{
    // webViewDidClose resets before it calls close, so on that path the reset runs twice.
    resetTransferActivity();
    m_window->close();
}

void PelmirWindow::resetTransferActivity() { m_transferActivity->reset(); }
