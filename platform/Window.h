#pragma once

#include "base/Error.h"
#include "platform/Once.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WebView;
class Window;

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillClose(Window&) { }
};

struct AlertButton {
    std::string title;
};

// A message shown on a window (a sheet) or for the whole application.
struct AlertSpec {
    std::string message;
    std::string informativeText;
    std::vector<AlertButton> buttons; // the first is the default; none gives one "OK"
    // A one-line text field under the message, for prompts.
    std::optional<std::string> textField;
    int textFieldWidth = 260, textFieldHeight = 24;
};

struct AlertResponse {
    int button = 0; // index into the buttons
    std::string text;
};

// A bar across the top of the window's content about the page it shows: a message and one button.
struct ContentBar {
    std::string message;
    std::string button;
};

// A titled, resizable desktop window whose content is one web view.
class Window {
public:
    virtual ~Window() = default;
    virtual void setDelegate(WindowDelegate*) = 0;
    virtual void setTitle(const std::string&) = 0;
    virtual std::string title() const = 0;
    virtual void setContentSize(int width, int height) = 0;
    virtual void setMinContentSize(int width, int height) = 0;
    virtual void setContentView(WebView&) = 0;
    // Keys typed in the window go to this view.
    virtual void makeFirstResponder(WebView&) = 0;
    virtual void setFullScreenAllowed(bool) = 0;
    virtual void center() = 0;
    virtual void cascadeFrom(const Window&) = 0;
    // The window's frame is remembered under this name and restored from it.
    virtual void setFrameAutosaveName(const std::string&) = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual bool isVisible() const = 0;
    virtual void close() = 0;
    // A menu action that reaches this window when it is the key window.
    virtual void addAction(const std::string& name, std::function<void()> perform) = 0;
    // A sheet on this window: modal for the window only.
    virtual void beginSheet(const AlertSpec&, Once<AlertResponse> done) = 0;
    virtual void presentError(const Error&) = 0;
    // Shows the bar, in place of any bar shown. Pressing its button runs `pressed` and takes the bar away, as its
    // close button does; hiding it forgets `pressed`.
    virtual void showContentBar(const ContentBar&, std::function<void()> pressed) = 0;
    virtual void hideContentBar() = 0;
};
