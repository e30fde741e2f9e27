#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "platform/WebView.h"
#include "platform/Window.h"

#include <memory>
#include <string>
#include <vector>

struct MenuItem {
    enum class Target { FirstResponder, Application, Updater };
    std::string title; // a localisation key
    std::string action;
    std::string key;   // the key equivalent; an upper-case letter adds Shift
    Target target = Target::FirstResponder;
};

struct Menu {
    std::string title;
    bool localized = true;
    std::vector<MenuItem> items;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    // Links and files the desktop hands over; may come before launch has finished.
    virtual void openURLs(const std::vector<Url>&) = 0;
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    // Menu actions aimed at the application.
    virtual void performAction(const std::string& action) = 0;
};

// The software-update framework's updater controller.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void start() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual void checkForUpdates() = 0;
};

// The application object: event loop, main menu, and the factory of windows and web views.
class Application {
public:
    virtual ~Application() = default;
    virtual int run(ApplicationDelegate&) = 0;
    virtual void setMainMenu(const std::vector<Menu>&, std::size_t windowsMenu) = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual void terminate() = 0;
    virtual std::unique_ptr<Window> makeWindow(int contentWidth, int contentHeight) = 0;
    // The names of the script channels the program's pages may post on; given once, before the first web view is
    // made, as the engine offers every page of the process the same ones.
    virtual void declareScriptChannels(const std::vector<std::string>& names) = 0;
    virtual std::unique_ptr<WebView> makeWebView(WebViewConfiguration) = 0;
    // An application-modal alert for an error.
    virtual void runModalAlert(const Error&) = 0;
    virtual Updater& updater() = 0;
};
