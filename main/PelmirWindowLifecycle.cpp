// The page's life in the window: its title and sign-in state, failed loads, a crashed page process, a page
// that closes its window, and the page's alert, confirm, prompt and print.

#include "main/PelmirWindow.h"

#include "platform/Localization.h"

void PelmirWindow::didStartProvisionalNavigation(WebView&)
{
    if (m_signInLoad == SignInLoad::Allowed)
        m_signInLoad = SignInLoad::Loading;
    // No transfer activity outlives the page that asked for it.
    resetTransferActivity();
}

void PelmirWindow::didCommitNavigation(WebView&)
{
    withdrawCallsOffer();
    auto current = m_web->url();
    if (!current)
        return;
    // A page the sign-in did not load ends it, as a workspace page does.
    if (isWorkspace(*current) || m_signInLoad == SignInLoad::None)
        endSignIn();
    m_signInLoad = SignInLoad::None;
    m_signInPageShown = m_signingInWithProvider;
    // While a sign-in is under way the title says whose page is showing.
    m_window->setTitle(m_signingInWithProvider && current->host && !current->host->empty() ? *current->host : "Pelmir");
}

void PelmirWindow::didFailProvisionalNavigation(WebView&, const Error& error, const std::optional<Url>& failingURL)
{
    // A sign-in whose provider cannot be reached, whose answer became a download or whose load was stopped is
    // over: left set, it would let any https page into the window.
    if (m_signInLoad == SignInLoad::Loading)
        endSignIn();
    // Only a page that could not be reached is worth a word; cancelled loads, policy decisions and downloads
    // are not failures the user needs to hear about.
    if (error.domain != urlLoadingErrorDomain || error.code == cancelledLoadingCode)
        return;
    AlertSpec alert;
    alert.message = error.description;
    alert.buttons = {{Localization::text("Retry")}, {Localization::text("Cancel")}};
    auto target = failingURL && isWorkspace(*failingURL) ? *failingURL : WorkspaceOrigins::home();
    // The sheet goes with the window, answered "Cancel" if the window goes first.
    m_window->beginSheet(alert, Once<AlertResponse>([this, target](AlertResponse response) {
        if (response.button == 0)
            m_web->load({target});
    }));
}

void PelmirWindow::webContentProcessDidTerminate(WebView&)
{
    // The page comes back by itself, as from the Reload menu item, with no message.
    reloadWorkspace();
}

void PelmirWindow::webViewDidClose(WebView&)
{
    resetTransferActivity();
    close();
}

bool PelmirWindow::showsSignInProvider(const FrameInfo& frame) const
{
    if (!frame.isMainFrame || !m_trustedLineage || !m_signingInWithProvider || !m_signInPageShown)
        return false;
    auto current = m_web->url();
    return current && WorkspaceOrigins::isOriginOf(frame.securityOrigin, *current);
}

std::optional<AlertSpec> PelmirWindow::dialogSheet(const std::string& message, const FrameInfo& frame) const
{
    // The user is asked only by the window's own page: the workspace page's main frame in a window of trusted
    // lineage, or the provider's page the window's own sign-in shows. Never by a frame inside either (of the
    // workspace's origin or not), a frame that cannot be named, or a window a frame opened to speak through.
    bool workspacePage =
        m_trustedLineage && frame.isMainFrame && WorkspaceOrigins::isWorkspaceOrigin(frame.securityOrigin);
    bool providerPage = !workspacePage && showsSignInProvider(frame);
    if (!workspacePage && !providerPage)
        return std::nullopt;
    AlertSpec sheet;
    sheet.message = message;
    // A provider's sheet says whose it is: it is not the workspace speaking.
    if (providerPage) {
        auto& origin = frame.securityOrigin;
        auto name = origin.port ? origin.host + ":" + std::to_string(origin.port) : origin.host;
        auto from = Localization::text("This message comes from “%s”.");
        if (auto at = from.find("%s"); at != std::string::npos)
            from.replace(at, 2, name);
        sheet.informativeText = from;
    }
    return sheet;
}

// The engine's print dialog holds the page until it closes: only the frame the channels speak with opens it.
bool PelmirWindow::allowsPrinting(WebView&, const FrameInfo& frame)
{
    return WorkspaceOrigins::trusted(frame, m_trustedLineage);
}

// A dialog nobody may show is answered at once as if dismissed: the page goes on, and the user sees nothing.
void PelmirWindow::runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo& frame, Once<> done)
{
    auto alert = dialogSheet(message, frame);
    if (!alert) {
        done();
        return;
    }
    m_window->beginSheet(*alert, Once<AlertResponse>([done = std::move(done)](AlertResponse) mutable { done(); }));
}

void PelmirWindow::runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo& frame, Once<bool> done)
{
    auto alert = dialogSheet(message, frame);
    if (!alert) {
        done(false);
        return;
    }
    alert->buttons = {{Localization::text("OK")}, {Localization::text("Cancel")}};
    m_window->beginSheet(*alert, Once<AlertResponse>([done = std::move(done)](AlertResponse response) mutable {
        done(response.button == 0);
    }));
}

void PelmirWindow::runJavaScriptTextInputPanel(WebView&, const std::string& prompt,
    const std::optional<std::string>& defaultText, const FrameInfo& frame, Once<std::optional<std::string>> done)
{
    auto sheet = dialogSheet(prompt, frame);
    if (!sheet) {
        done(std::nullopt);
        return;
    }
    auto& alert = *sheet;
    alert.buttons = {{Localization::text("OK")}, {Localization::text("Cancel")}};
    alert.textField = defaultText.value_or("");
    alert.textFieldWidth = 260;
    alert.textFieldHeight = 24;
    m_window->beginSheet(alert, Once<AlertResponse>([done = std::move(done)](AlertResponse response) mutable {
        // "OK" with an empty field answers the empty text; only "Cancel" answers nothing.
        done(response.button == 0 ? std::optional<std::string>(response.text) : std::nullopt);
    }));
}
