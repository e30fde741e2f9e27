// The page's file inputs on WebKitGTK.

#include "platform/gtk/engine/ViewFileChooser.h"

#include "platform/gtk/engine/GtkWorkspaceWebView.h"
#include "platform/gtk/engine/NavigationFrames.h"
#include "platform/gtk/protocol/FileChooserProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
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
    bool wantsFolder = false;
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
    gboolean wantsFolder = FALSE;
    g_variant_get(parameters, "(t&sb&s&s&sqb)", &number, &phase, &isMainFrame, &frameURL, &protocol, &host, &port,
        &wantsFolder);
    if (!std::strcmp(phase, FileChooserProtocol::endPhase)) {
        auto* click = static_cast<FileInputClick*>(g_object_get_qdata(G_OBJECT(view), lastClickQuark));
        if (click && click->number == number && click->frame.isMainFrame == bool(isMainFrame)
            && click->frame.securityOrigin == SecurityOrigin {protocol, host, port})
            g_object_set_qdata(G_OBJECT(view), lastClickQuark, nullptr);
        return TRUE;
    }
    auto* click = new FileInputClick {number,
        FrameInfo {bool(isMainFrame), *frameURL ? Url::parse(frameURL) : std::nullopt, SecurityOrigin {protocol, host, port}},
        bool(wantsFolder), g_get_monotonic_time()};
    g_object_set_qdata_full(G_OBJECT(view), lastClickQuark, click, [](gpointer data) {
        delete static_cast<FileInputClick*>(data);
    });
    return TRUE;
}

// WebKitGTK's request names neither the frame it comes from nor whether it wants folders. Both are the click's
// on a file input that is under way; without such a click (a chooser opened some other way, such as
// showPicker()) the frame is unknown, which counts as an untrusted subframe, and files are picked.
FileInputClick chooserClick(WebKitWebView* view)
{
    auto* click = static_cast<FileInputClick*>(g_object_steal_qdata(G_OBJECT(view), lastClickQuark));
    if (!click)
        return {0, unknownFrame(), false, 0};
    std::unique_ptr<FileInputClick> owned(click);
    if (g_get_monotonic_time() - owned->time > clickLifetime)
        return {0, unknownFrame(), false, 0};
    return *owned;
}

struct ChosenFile {
    std::string path;
    // From the picked folder's name on; empty when files were picked.
    std::string relativePath;
};

// A picked folder as a browser hands it to the page: every regular file in it at any depth, in a stable order,
// each with its path from the folder's name on. The engine cannot list the folder from inside the web
// processes' sandbox (it would hand the page the folder as one empty file). Links are not followed: one could
// lead out of the folder the user picked.
void addFolder(const std::filesystem::path& picked, std::vector<ChosenFile>& chosen)
{
    auto folder = picked.lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();
    std::vector<ChosenFile> found;
    std::error_code error;
    std::filesystem::recursive_directory_iterator entry(folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        std::error_code statusError;
        if (entry->symlink_status(statusError).type() == std::filesystem::file_type::regular)
            found.push_back({entry->path().string(), (folder.filename() / entry->path().lexically_relative(folder)).string()});
    }
    std::ranges::sort(found, {}, &ChosenFile::relativePath);
    std::ranges::move(found, std::back_inserter(chosen));
}

// Tells our extension the true modification times of the files about to go to the main frame's chooser, so
// the page reads the same time (in milliseconds) as the file on disk has, and their paths inside a picked
// folder. Sent before the files: both go the same way, in order.
void announceFiles(WebKitWebView* view, const std::vector<ChosenFile>& chosen)
{
    auto files = nlohmann::json::array();
    for (auto& [path, relativePath] : chosen) {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0)
            return;
        GText name(g_path_get_basename(path.c_str()));
        GText display(g_filename_display_name(name.get()));
        files.push_back({{"name", display.get()},
            {"lastModified", std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000},
            {"relativePath", relativePath}});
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
            auto click = chooserClick(view);
            auto& frame = click.frame;
            if (!web || !web->uiDelegate()) {
                webkit_file_chooser_request_cancel(request);
                return TRUE;
            }
            OpenPanelParameters parameters;
            parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
            parameters.allowsDirectories = click.wantsFolder;
            auto heldView = GObjectPtr<WebKitWebView>::retain(view);
            web->uiDelegate()->runOpenPanel(*web, parameters, frame,
                Once<std::optional<std::vector<Url>>>([held, heldView, mainFrame = frame.isMainFrame,
                                                          folders = click.wantsFolder](std::optional<std::vector<Url>> urls) {
                    std::vector<ChosenFile> chosen;
                    for (auto& url : urls.value_or(std::vector<Url> {})) {
                        if (auto path = url.filePath(); path && folders)
                            addFolder(*path, chosen);
                        else if (path)
                            chosen.push_back({*path, {}});
                    }
                    if (!urls || chosen.empty()) {
                        webkit_file_chooser_request_cancel(held.get());
                        return;
                    }
                    if (mainFrame)
                        announceFiles(heldView.get(), chosen);
                    std::vector<const char*> list;
                    for (auto& file : chosen)
                        list.push_back(file.path.c_str());
                    list.push_back(nullptr);
                    webkit_file_chooser_request_select_files(held.get(), list.data());
                }));
            return TRUE;
        }), nullptr);
    return SignalConnection(web.view(), id);
}
