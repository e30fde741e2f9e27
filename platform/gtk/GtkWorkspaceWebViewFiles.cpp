// The page's file inputs on WebKitGTK.

#include "platform/gtk/GtkWorkspaceWebViewFiles.h"

#include "platform/gtk/GtkWorkspaceWebView.h"
#include "platform/gtk/GtkWorkspaceWebViewFrames.h"
#include "platform/gtk/web-extension/FileChooserProtocol.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

const GQuark lastClickQuark = g_quark_from_static_string("pelmir-file-input-click");

// A file chooser follows the click that opened it at once; a report older than this belongs to no chooser.
constexpr gint64 clickLifetime = 2 * G_USEC_PER_SEC;

struct FileInputClick {
    guint64 number = 0;
    FrameInfo frame;
    gint64 time = 0;
};

// Our web process extension reports each click on a file input, with its frame, before the engine asks
// for the chooser, and again when the click's default action is over (all of it travels the page's one
// connection, in order). Only a click under way can have opened a chooser.
gboolean clickReported(WebKitWebView* view, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, FileChooserProtocol::reportName))
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(FileChooserProtocol::reportType)))
        return TRUE;
    guint64 number = 0;
    gboolean isMainFrame = FALSE;
    const char *phase = nullptr, *frameURL = nullptr, *protocol = nullptr, *host = nullptr;
    guint16 port = 0;
    g_variant_get(parameters, "(t&sb&s&s&sq)", &number, &phase, &isMainFrame, &frameURL, &protocol, &host, &port);
    if (!std::strcmp(phase, FileChooserProtocol::endPhase)) {
        auto* click = static_cast<FileInputClick*>(g_object_get_qdata(G_OBJECT(view), lastClickQuark));
        if (click && click->number == number && click->frame.isMainFrame == bool(isMainFrame)
            && click->frame.securityOrigin == SecurityOrigin {protocol, host, port})
            g_object_set_qdata(G_OBJECT(view), lastClickQuark, nullptr);
        return TRUE;
    }
    auto* click = new FileInputClick {number,
        FrameInfo {bool(isMainFrame), *frameURL ? Url::parse(frameURL) : std::nullopt, SecurityOrigin {protocol, host, port}},
        g_get_monotonic_time()};
    g_object_set_qdata_full(G_OBJECT(view), lastClickQuark, click, [](gpointer data) {
        delete static_cast<FileInputClick*>(data);
    });
    return TRUE;
}

// WebKitGTK's request names neither the frame it comes from nor whether it wants folders. The frame is the
// one whose click on a file input is under way; without such a click (a chooser opened some other way, such
// as showPicker()) it is unknown, which counts as an untrusted subframe.
FrameInfo chooserFrame(WebKitWebView* view)
{
    auto* click = static_cast<FileInputClick*>(g_object_steal_qdata(G_OBJECT(view), lastClickQuark));
    if (!click)
        return unknownFrame();
    std::unique_ptr<FileInputClick> owned(click);
    if (g_get_monotonic_time() - owned->time > clickLifetime)
        return unknownFrame();
    return owned->frame;
}

// Tells our extension the true modification times of the files about to go to the main frame's chooser, so
// the page reads the same time (in milliseconds) as the file on disk has. Sent before the files: both go the
// same way, in order.
void announceTimes(WebKitWebView* view, const std::vector<std::string>& paths)
{
    auto files = nlohmann::json::array();
    for (auto& path : paths) {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0)
            return;
        std::unique_ptr<char, decltype(&g_free)> name(g_path_get_basename(path.c_str()), g_free);
        std::unique_ptr<char, decltype(&g_free)> display(g_filename_display_name(name.get()), g_free);
        files.push_back({{"name", display.get()},
            {"lastModified", std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000}});
    }
    auto* message = webkit_user_message_new(
        FileChooserProtocol::expectName, g_variant_new(FileChooserProtocol::expectType, files.dump().c_str()));
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

} // namespace

SignalConnection connectFileChooser(GtkWorkspaceWebView& web)
{
    // Touches only the view's own data, so it may stay as long as the view.
    g_signal_connect(web.view(), "user-message-received", G_CALLBACK(clickReported), nullptr);
    auto id = g_signal_connect(web.view(), "run-file-chooser",
        gcallback([](WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) -> gboolean {
            auto* web = GtkWorkspaceWebView::from(view);
            auto held = GObjectPtr<WebKitFileChooserRequest>::retain(request);
            auto frame = chooserFrame(view);
            if (!web || !web->uiDelegate()) {
                webkit_file_chooser_request_cancel(request);
                return TRUE;
            }
            OpenPanelParameters parameters;
            parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
            auto heldView = GObjectPtr<WebKitWebView>::retain(view);
            web->uiDelegate()->runOpenPanel(*web, parameters, frame,
                Once<std::optional<std::vector<Url>>>([held, heldView, mainFrame = frame.isMainFrame](
                                                          std::optional<std::vector<Url>> urls) {
                    std::vector<std::string> paths;
                    for (auto& url : urls.value_or(std::vector<Url> {}))
                        if (auto path = url.filePath())
                            paths.push_back(*path);
                    if (!urls || paths.empty()) {
                        webkit_file_chooser_request_cancel(held.get());
                        return;
                    }
                    if (mainFrame)
                        announceTimes(heldView.get(), paths);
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
