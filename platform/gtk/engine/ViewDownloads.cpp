// Downloads on WebKitGTK: the network session reports them all; each goes to the view that started it.

#include "platform/gtk/engine/ViewDownloads.h"

#include "platform/Download.h"
#include "platform/gtk/engine/GtkEngine.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace {

Error downloadError(const GError* error)
{
    bool cancelled = (error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
        || (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED);
    return Error {g_quark_to_string(error->domain), cancelled ? cancelledLoadingCode : error->code,
        error->message ? error->message : ""};
}

NavigationResponse responseOf(WebKitDownload* download)
{
    NavigationResponse response;
    auto* uriResponse = webkit_download_get_response(download);
    if (!uriResponse)
        return response;
    if (auto* uri = webkit_uri_response_get_uri(uriResponse); uri && *uri)
        response.url = Url::parse(uri);
    response.statusCode = int(webkit_uri_response_get_status_code(uriResponse));
    response.isHTTP = webkit_uri_response_get_http_headers(uriResponse) != nullptr;
    if (auto* mime = webkit_uri_response_get_mime_type(uriResponse))
        response.mimeType = mime;
    if (auto* name = webkit_uri_response_get_suggested_filename(uriResponse))
        response.suggestedFilename = name;
    return response;
}

// The length a response declared for the bytes that arrive: its Content-Length, unless a content coding makes that
// the length of the coded bytes.
std::optional<std::int64_t> declaredLengthOf(WebKitURIResponse* response)
{
    auto* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
        return std::nullopt;
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (coding && g_ascii_strcasecmp(coding, "identity"))
        return std::nullopt;
    return std::int64_t(soup_message_headers_get_content_length(headers));
}

class GtkDownload final : public Download, public std::enable_shared_from_this<GtkDownload> {
public:
    GtkDownload(WebKitDownload* download, FrameInfo frame)
        : m_download(GObjectPtr<WebKitDownload>::retain(download))
        , m_frame(std::move(frame))
    {
    }

    // Until WebKit reports the end, the download keeps itself.
    static std::shared_ptr<GtkDownload> start(WebKitDownload*, FrameInfo);

    std::optional<Url> originalRequest() const override
    {
        auto* request = webkit_download_get_request(m_download.get());
        auto* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        return uri && *uri ? Url::parse(uri) : std::nullopt;
    }
    FrameInfo initiatingFrame() const override { return m_frame; }
    std::int64_t receivedLength() const override
    {
        return std::int64_t(webkit_download_get_received_data_length(m_download.get()));
    }
    std::optional<std::int64_t> declaredLength() const override
    {
        return declaredLengthOf(webkit_download_get_response(m_download.get()));
    }
    void setDelegate(DownloadDelegate* delegate) override { m_delegate = delegate; }
    // WebKit crashes on a second cancel of a download, and on one after its end: cancel once, and not after
    // the end. A window that closes while its save panel is up cancels, and the panel's answer comes later.
    void cancel() override
    {
        if (!std::exchange(m_cancelled, true) && !m_ended)
            webkit_download_cancel(m_download.get());
    }
    bool hasDelegate() const { return m_delegate; }

private:
    static std::map<WebKitDownload*, std::shared_ptr<GtkDownload>>& running()
    {
        static std::map<WebKitDownload*, std::shared_ptr<GtkDownload>> downloads;
        return downloads;
    }

    void connect();

    GObjectPtr<WebKitDownload> m_download;
    FrameInfo m_frame;
    DownloadDelegate* m_delegate = nullptr;
    std::vector<SignalConnection> m_connections;
    bool m_failed = false;
    bool m_cancelled = false;
    bool m_ended = false;
};

std::shared_ptr<GtkDownload> GtkDownload::start(WebKitDownload* webkitDownload, FrameInfo frame)
{
    auto download = std::make_shared<GtkDownload>(webkitDownload, std::move(frame));
    running()[webkitDownload] = download;
    download->connect();
    return download;
}

void GtkDownload::connect()
{
    auto* object = m_download.get();
    m_connections.emplace_back(object, g_signal_connect(object, "decide-destination",
        gcallback([](WebKitDownload* download, char* suggested, gpointer data) -> gboolean {
            auto* self = static_cast<GtkDownload*>(data);
            if (!self->m_delegate) {
                self->cancel();
                return TRUE;
            }
            // Answered now or later (a panel); WebKit waits for the destination or the cancel.
            auto keep = self->shared_from_this();
            self->m_delegate->decideDestination(*self, responseOf(download), suggested ? suggested : "",
                Once<std::optional<std::filesystem::path>>([keep](std::optional<std::filesystem::path> destination) {
                    if (!destination)
                        keep->cancel();
                    else if (!keep->m_cancelled && !keep->m_ended)
                        webkit_download_set_destination(keep->m_download.get(), destination->c_str());
                }));
            return TRUE;
        }), this));
    m_connections.emplace_back(object, g_signal_connect(object, "failed",
        gcallback([](WebKitDownload*, GError* error, gpointer data) {
            auto* self = static_cast<GtkDownload*>(data);
            auto keep = self->shared_from_this();
            self->m_failed = true;
            if (self->m_delegate)
                self->m_delegate->downloadDidFail(*self, downloadError(error));
        }), this));
    // WebKit reports the end of every download here, failed ones too (after "failed").
    m_connections.emplace_back(object, g_signal_connect(object, "finished",
        gcallback([](WebKitDownload* download, gpointer data) {
            auto* self = static_cast<GtkDownload*>(data);
            auto keep = self->shared_from_this();
            auto declared = self->declaredLength();
            if (!self->m_failed && declared && self->receivedLength() < *declared)
                g_message("A download ended after %lld of the %lld bytes its response declared.",
                    static_cast<long long>(self->receivedLength()), static_cast<long long>(*declared));
            if (!self->m_failed && self->m_delegate)
                self->m_delegate->downloadDidFinish(*self);
            self->m_ended = true;
            self->m_delegate = nullptr;
            self->m_connections.clear();
            running().erase(download);
        }), this));
}

} // namespace

void watchDownloads()
{
    static bool watching = false;
    if (std::exchange(watching, true))
        return;
    g_signal_connect(GtkEngine::networkSession(), "download-started",
        gcallback([](WebKitNetworkSession*, WebKitDownload* webkitDownload, gpointer) {
            auto* view = webkit_download_get_web_view(webkitDownload);
            auto* web = view ? GtkWorkspaceWebView::from(view) : nullptr;
            // Whose the download is, as the decision that made it said; one the engine started on its own (a frame's
            // link with a download attribute, which the engine downloads even when told to load it) is nobody's.
            auto* request = webkit_download_get_request(webkitDownload);
            auto* response = webkit_download_get_response(webkitDownload);
            std::optional<FrameInfo> frame;
            if (web && request)
                frame = web->takeDecidedDownload(webkit_uri_request_get_uri(request));
            if (web && !frame && response)
                frame = web->takeDecidedDownload(webkit_uri_response_get_uri(response));
            auto download = GtkDownload::start(webkitDownload, frame.value_or(unknownFrame()));
            if (web && web->navigationDelegate())
                web->navigationDelegate()->navigationDidBecomeDownload(*web, download);
            // Nobody to ask where it goes, or nobody the window lets ask: never let the engine pick a folder on its
            // own, and show nothing.
            if (!download->hasDelegate()) {
                auto origin = download->initiatingFrame().securityOrigin;
                auto from = origin.host.empty() ? std::string("a frame that could not be told") : origin.protocol + "://" + origin.host;
                g_message("A download the window does not trust was refused (%s).", from.c_str());
                download->cancel();
            }
        }), nullptr);
}
