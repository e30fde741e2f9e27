#pragma once

#include "platform/Window.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/windows/GtkMenuKeys.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

class GtkWorkspaceWebView;

// A workspace window: a GtkApplicationWindow with the menu bar above one web view, its content. The content size
// is the web view's; the window's own size adds the menu bar. A bar about the page (a GtkInfoBar) comes between
// the two while it is shown, and takes its height from the content.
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
    void makeFirstResponder(WebView&) override;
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
    void showContentBar(const ContentBar&, std::function<void()> pressed) override;
    void hideContentBar() override;

private:
    void addBuiltInActions();
    void watchMenuKeys();
    void watchMouseButtons();
    void pageKeyReported(const GtkMenuKeys::Report&);
    void showMenuBar();
    int menuBarHeight() const;
    void frameChanged();
    void saveFrame();

    GObjectPtr<GtkWidget> m_window;
    GtkWidget* m_layout = nullptr; // the window's child: the menu bar, then the content
    GtkWidget* m_menuBar = nullptr;
    GtkWidget* m_contentBar = nullptr; // between the menu bar and the content while shown
    std::function<void()> m_contentBarPressed;
    GtkWorkspaceWebView* m_content = nullptr;
    WindowDelegate* m_delegate = nullptr;
    std::string m_autosaveName;
    std::string m_savedFrame; // what the defaults hold for the autosave name, to skip writing it again
    guint m_frameSaveTimer = 0;
    int m_minWidth = 0, m_minHeight = 0;
    std::vector<SignalConnection> m_connections;
    SignalConnection m_pageKeys; // the content's reports of keys the engine keeps
};
