#pragma once

#include "platform/Application.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <gtk/gtk.h>

#include <memory>

// The application on GtkApplication: one instance per session; a second launch hands its links and files
// to the running one.
class GtkPlatformApplication final : public Application {
public:
    GtkPlatformApplication(int argc, char** argv);
    ~GtkPlatformApplication() override;

    int run(ApplicationDelegate&) override;
    void setMainMenu(const std::vector<Menu>&, std::size_t windowsMenu) override;
    void activateIgnoringOtherApps() override;
    void terminate() override;
    std::unique_ptr<Window> makeWindow(int contentWidth, int contentHeight) override;
    void declareScriptChannels(const std::vector<std::string>& names) override;
    std::unique_ptr<WebView> makeWebView(WebViewConfiguration) override;
    void runModalAlert(const Error&) override;
    Updater& updater() override;

    // Picks how GTK draws the windows; call before GTK starts. Without a GPU that is GTK's cairo renderer.
    static void chooseRenderer();

private:
    void finishLaunching();
    void addApplicationAction(const std::string& name, std::function<void()>);
    bool hasVisibleWindows() const;

    int m_argc;
    char** m_argv;
    GObjectPtr<GtkApplication> m_application;
    ApplicationDelegate* m_delegate = nullptr;
    std::unique_ptr<Updater> m_updater;
    bool m_launched = false;
};
