// The page's file inputs on WebKitGTK.

#include "platform/gtk/GtkWorkspaceWebViewFiles.h"

#include "platform/gtk/GtkWorkspaceWebView.h"

#include <vector>

namespace {

// WebKitGTK's request names neither the frame nor whether directories are wanted.
FrameInfo chooserFrame(GtkWorkspaceWebView&)
{
    return unknownFrame();
}

} // namespace

SignalConnection connectFileChooser(GtkWorkspaceWebView& web)
{
    auto id = g_signal_connect(web.view(), "run-file-chooser",
        gcallback([](WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) -> gboolean {
            auto* web = GtkWorkspaceWebView::from(view);
            auto held = GObjectPtr<WebKitFileChooserRequest>::retain(request);
            if (!web || !web->uiDelegate()) {
                webkit_file_chooser_request_cancel(request);
                return TRUE;
            }
            OpenPanelParameters parameters;
            parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
            web->uiDelegate()->runOpenPanel(*web, parameters, chooserFrame(*web),
                Once<std::optional<std::vector<Url>>>([held](std::optional<std::vector<Url>> urls) {
                    std::vector<std::string> paths;
                    for (auto& url : urls.value_or(std::vector<Url> {}))
                        if (auto path = url.filePath())
                            paths.push_back(*path);
                    if (!urls || paths.empty()) {
                        webkit_file_chooser_request_cancel(held.get());
                        return;
                    }
                    std::vector<const char*> list;
                    for (auto& path : paths)
                        list.push_back(path.c_str());
                    list.push_back(nullptr);
                    webkit_file_chooser_request_select_files(held.get(), list.data());
                }));
            return TRUE;
        }), nullptr);
    return SignalConnection(web.view(), id);
}
