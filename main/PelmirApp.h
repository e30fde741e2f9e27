#pragma once

#include "base/Url.h"
#include "main/PelmirWindow.h"
#include "platform/Application.h"
#include "shared/IncomingShareStore.h"

#include <memory>
#include <optional>
#include <vector>

// The application delegate: the main menu, the list of windows, and links and files from outside.
class PelmirApp final : public ApplicationDelegate, public WindowDelegate {
public:
    static constexpr const char* frameAutosaveName = "PelmirWorkspace";
    static constexpr const char* focusScript = "window.dispatchEvent(new Event('focus'))";

    explicit PelmirApp(Application&);
    ~PelmirApp() override;

    void applicationDidFinishLaunching() override;
    void openURLs(const std::vector<Url>&) override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    void performAction(const std::string& action) override;
    void windowWillClose(Window&) override;

    void newWindow();
    void receive(const Url&);
    // A new workspace window, shown; one that a frame which may not speak for the workspace opened is of untrusted
    // lineage for good.
    WebView* makeWindow(WebViewConfiguration, bool trustedLineage = true);

    static std::vector<Menu> mainMenu();

    const std::vector<std::unique_ptr<PelmirWindow>>& windows() const { return m_windows; }
    // The window in the list whose web view this is, if any.
    PelmirWindow* window(const WebView*) const;
    const std::optional<Url>& launchDestination() const { return m_launchDestination; }
    bool didLaunch() const { return m_didLaunch; }

private:
    void openFiles(const std::vector<Url>&);
    void didSave(Result<Share>);
    void openWorkspaceWindow(const Url&);
    // A new window in the list, not yet shown.
    PelmirWindow& addWindow(WebViewConfiguration, bool trustedLineage = true);

    Application& m_application;
    std::vector<std::unique_ptr<PelmirWindow>> m_windows;
    // Windows that are closing: freed once the close that is running has returned.
    std::vector<std::unique_ptr<PelmirWindow>> m_retired;
    std::optional<Url> m_launchDestination;
    bool m_didLaunch = false;
    // Lets a window's popup callback find out that the application is gone.
    std::shared_ptr<PelmirApp*> m_self;
    struct SavesInFlight;
    std::shared_ptr<SavesInFlight> m_saves;
};
