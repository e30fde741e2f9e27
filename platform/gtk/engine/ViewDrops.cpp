// File drops on WebKitGTK. The engine itself gives the page a drop from another program without its files
// (types, but no files and an empty uri-list). So the view takes file drops itself, ahead of the engine:
// it tells didDropFiles, then hands the files to the page in a dragenter, dragover and drop at the drop
// point, each carrying a DataTransfer of real File objects. The bytes reach the page through a private
// scheme, one single-use address per dropped file and view, so any size streams and nothing else is readable.
// Only the main frame's document, and frames of its own origin, are handed files: a drop on a frame of another
// origin (or an opaque one) is nobody's, and is not remembered either.

#include "platform/gtk/engine/ViewDrops.h"

#include "base/Uuid.h"
#include "platform/gtk/engine/GtkEngine.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"

#include <gio/gfiledescriptorbased.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sys/stat.h>

namespace {

constexpr const char* dropScheme = "pelmir-drop";
// A dropped file's address serves once, soon after the drop, to the view it was dropped on.
constexpr guint addressLifetimeSeconds = 120;
// Runs apart from the page's scripts, so the page cannot change what fetch or DataTransfer do here.
constexpr const char* dropWorld = "pelmir-drops";

// The element under the drop point, followed into the frames of the main document's own origin; none when the
// point is over a frame of another origin or an opaque one. Takes x and y; gives {target, clientX, clientY}.
constexpr const char* findTarget = R"(
const origin = self.origin;
let target = document.elementFromPoint(x, y);
let clientX = x, clientY = y;
while (target && (target.localName === 'iframe' || target.localName === 'frame'
                  || (target.localName === 'object' && target.contentWindow))) {
    let inner = null;
    try {
        inner = target.contentDocument;
    } catch (error) {
    }
    // Reachable is not enough: a frame that shares a parent domain with the page (document.domain) is reachable
    // from it, yet of another origin.
    if (!inner || origin === 'null' || !inner.defaultView || inner.defaultView.origin !== origin)
        return null;
    const box = target.getBoundingClientRect();
    const style = getComputedStyle(target);
    clientX -= box.left + target.clientLeft + parseFloat(style.paddingLeft || 0);
    clientY -= box.top + target.clientTop + parseFloat(style.paddingTop || 0);
    target = inner.elementFromPoint(clientX, clientY) || inner.body || inner.documentElement;
}
return {target: target || document.body || document.documentElement, clientX, clientY};
)";

// Whether a drop at x, y goes to a document that may have files.
const std::string acceptScript = std::string("const found = (() => {") + findTarget + "})();\nreturn !!found;";

const std::string deliverScript = std::string("const found = (() => {") + findTarget + "})();\n" + R"(
// The page may have moved a frame of another origin under the point meanwhile.
if (!found)
    return 0;
const entries = JSON.parse(files);
const dropped = [];
for (const entry of entries) {
    // A file that can no longer be read is left out; the others still arrive.
    try {
        const response = await fetch(entry.url);
        if (!response.ok)
            continue;
        const blob = await response.blob();
        dropped.push(new File([blob], entry.name, {type: entry.type, lastModified: entry.lastModified}));
    } catch (error) {
    }
}
if (!dropped.length)
    return 0;
const transfer = new DataTransfer();
for (const file of dropped)
    transfer.items.add(file);
transfer.dropEffect = 'copy';
transfer.effectAllowed = 'copy';
const {target, clientX, clientY} = found;
const init = {bubbles: true, cancelable: true, composed: true, clientX, clientY, dataTransfer: transfer};
for (const type of ['dragenter', 'dragover', 'drop'])
    target.dispatchEvent(new DragEvent(type, init));
return dropped.length;
)";

struct DroppedFile {
    std::string path;
    WebKitWebView* view; // compared only, never used
};

std::map<std::string, DroppedFile>& addresses()
{
    static std::map<std::string, DroppedFile> map;
    return map;
}

void finishWithError(WebKitURISchemeRequest* request, int code, const char* message)
{
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serveDroppedFile(WebKitURISchemeRequest* request, gpointer)
{
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string token = uri.substr(std::min(uri.size(), std::string(dropScheme).size() + 3));
    while (!token.empty() && token.back() == '/')
        token.pop_back();
    auto found = addresses().find(token);
    if (found == addresses().end() || found->second.view != webkit_uri_scheme_request_get_web_view(request)) {
        finishWithError(request, G_IO_ERROR_NOT_FOUND, "Not found");
        return;
    }
    auto path = found->second.path;
    addresses().erase(found);
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GErrorPtr error;
    auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, error.out()));
    struct stat info { };
    if (!stream || ::fstat(g_file_descriptor_based_get_fd(G_FILE_DESCRIPTOR_BASED(stream.get())), &info) != 0) {
        if (error)
            webkit_uri_scheme_request_finish_error(request, error.get());
        else
            finishWithError(request, G_IO_ERROR_FAILED, "Unreadable");
        return;
    }
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), gint64(info.st_size)));
    webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The address is secret and spent on first use; the page that fetches it is the one the file was dropped on.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void registerScheme()
{
    static bool registered = false;
    if (std::exchange(registered, true))
        return;
    auto* context = GtkEngine::context();
    webkit_web_context_register_uri_scheme(context, dropScheme, serveDroppedFile, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, dropScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, dropScheme);
}

std::string addressFor(const std::string& path, WebKitWebView* view)
{
    auto token = Uuid::random();
    addresses()[token] = DroppedFile {path, view};
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, addressLifetimeSeconds, [](gpointer data) {
        addresses().erase(*static_cast<std::string*>(data));
        return G_SOURCE_REMOVE;
    }, new std::string(token), [](gpointer data) { delete static_cast<std::string*>(data); });
    return std::string(dropScheme) + "://" + token;
}

std::string mimeTypeOf(const std::string& path)
{
    GText name(g_path_get_basename(path.c_str()));
    GText type(g_content_type_guess(name.get(), nullptr, 0, nullptr));
    GText mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    return mime && std::string_view(mime.get()) != "application/octet-stream" ? mime.get() : "";
}

// The local paths of the dropped files; nothing unless every item is a local file.
std::optional<std::vector<std::string>> localPaths(const GValue* value)
{
    if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
        return std::nullopt;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    if (!list)
        return std::nullopt;
    GOwned<GSList, g_slist_free> files(gdk_file_list_get_files(list));
    std::vector<std::string> paths;
    bool allLocal = true;
    for (GSList* item = files.get(); item; item = item->next) {
        GText path(g_file_get_path(G_FILE(item->data)));
        if (!path) {
            allLocal = false;
            break;
        }
        paths.emplace_back(path.get());
    }
    if (!allLocal || paths.empty())
        return std::nullopt;
    return paths;
}

GVariant* pointArguments(WebKitWebView* view, double x, double y, GVariantBuilder& arguments)
{
    double zoom = webkit_web_view_get_zoom_level(view);
    if (zoom <= 0)
        zoom = 1;
    g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(x / zoom));
    g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(y / zoom));
    return g_variant_builder_end(&arguments);
}

void deliverToPage(WebKitWebView* view, const std::vector<std::string>& paths, double x, double y)
{
    nlohmann::json entries = nlohmann::json::array();
    for (auto& path : paths) {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue; // a folder has no bytes to give; the page gets the files of the drop
        GText name(g_path_get_basename(path.c_str()));
        GText display(g_filename_display_name(name.get()));
        entries.push_back({{"url", addressFor(path, view)}, {"name", display.get()}, {"type", mimeTypeOf(path)},
            {"lastModified", std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000}});
    }
    if (entries.empty())
        return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "files", g_variant_new_string(entries.dump().c_str()));
    webkit_web_view_call_async_javascript_function(view, deliverScript.c_str(), -1,
        pointArguments(view, x, y, arguments), dropWorld, nullptr, nullptr, nullptr, nullptr);
}

struct Drop {
    std::vector<std::string> paths;
    double x = 0, y = 0;
};

// Once the page said where the drop lands: the files are remembered and handed over, or, over a frame that may
// not have them, dropped.
void accepted(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Drop> drop(static_cast<Drop*>(data));
    auto* view = WEBKIT_WEB_VIEW(source);
    auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(view, result, nullptr));
    auto* web = GtkWorkspaceWebView::from(view);
    if (!web || !value || !jsc_value_is_boolean(value.get()) || !jsc_value_to_boolean(value.get()))
        return;
    std::vector<Url> urls;
    for (auto& path : drop->paths)
        urls.push_back(Url::fileURL(path));
    if (web->didDropFiles)
        web->didDropFiles(urls);
    deliverToPage(view, drop->paths, drop->x, drop->y);
}

} // namespace

void connectDrops(GtkWorkspaceWebView& web)
{
    registerScheme();
    auto* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    // Ahead of the engine's own drop handling on the same widget.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    gtk_drop_target_set_preload(target, TRUE);
    g_signal_connect(target, "accept", gcallback([](GtkDropTarget* target, GdkDrop* drop, gpointer) -> gboolean {
        // A drag inside the app (a link or picture of the page) stays the engine's.
        if (gdk_drop_get_drag(drop))
            return FALSE;
        return (gdk_drop_get_actions(drop) & GDK_ACTION_COPY)
            && gdk_content_formats_match(gdk_drop_get_formats(drop), gtk_drop_target_get_formats(target));
    }), nullptr);
    // Links offered as a list of addresses also read as a file list: once read, anything but local files is
    // left to the engine.
    g_signal_connect(target, "notify::value", gcallback([](GtkDropTarget* target, GParamSpec*, gpointer) {
        auto* value = gtk_drop_target_get_value(target);
        if (value && !localPaths(value))
            gtk_drop_target_reject(target);
    }), nullptr);
    g_signal_connect(target, "drop", gcallback([](GtkDropTarget* target, const GValue* value, double x, double y, gpointer) -> gboolean {
        auto paths = localPaths(value);
        auto* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
        auto* web = widget ? GtkWorkspaceWebView::from(WEBKIT_WEB_VIEW(widget)) : nullptr;
        if (!paths || !web)
            return FALSE;
        // Taken now; where it lands, the page's frames tell.
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        webkit_web_view_call_async_javascript_function(web->view(), acceptScript.c_str(), -1,
            pointArguments(web->view(), x, y, arguments), dropWorld, nullptr, nullptr, accepted, new Drop {std::move(*paths), x, y});
        return TRUE;
    }), nullptr);
    gtk_widget_add_controller(web.widget(), GTK_EVENT_CONTROLLER(target));
}
