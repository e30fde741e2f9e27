/*
 * Puts a GTK application window behind the platform's Window interface, so shared code can size,
 * show and close it or put an alert on it without touching GTK. The object holds its own reference
 * to the GTK window, but keeps its delegate and web view as plain pointers.
 */
#pragma once

#include "platform/Window.h"
#include "platform/gtk/GObjectPtr.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

class GtkWorkspaceWebView;

// A workspace window: a GtkApplicationWindow with the menu bar and one web view as its content.
class GtkPlatformWindow final : public Window {
public:
    GtkPlatformWindow(GtkApplication*, int contentWidth, int contentHeight);
    ~GtkPlatformWindow() override;

    GtkWindow* gtkWindow() const { return GTK_WINDOW(m_window.get()); }
    static GtkPlatformWindow* from(GtkWindow*);

    void setDelegate(WindowDelegate* delegate) override { m_delegate = delegate; }
    void setTitle(const std::string&) override;
    std::string title() const override;
    void setContentSize(int width, int height) override;
    void setMinContentSize(int width, int height) override;
    void setContentView(WebView&) override;
    // Accepted and ignored: nothing is stored for it here.
    void setFullScreenAllowed(bool) override { }
    void center() override;
    void cascadeFrom(const Window&) override;
    void setFrameAutosaveName(const std::string&) override;
    void makeKeyAndOrderFront() override;
    bool isVisible() const override;
    void close() override;
    void addAction(const std::string& name, std::function<void()> perform) override;
    void beginSheet(const AlertSpec&, Once<AlertResponse> done) override;
    void presentError(const Error&) override;

private:
    void addBuiltInActions();
    void saveFrame();

    GObjectPtr<GtkWidget> m_window;
    GtkWorkspaceWebView* m_content = nullptr;
    WindowDelegate* m_delegate = nullptr;
    std::string m_autosaveName;
    int m_minWidth = 0, m_minHeight = 0;
    // Declared after m_window so that it is destroyed first: the handlers are disconnected while
    // the window's reference is still held.
    std::vector<SignalConnection> m_connections;
};
