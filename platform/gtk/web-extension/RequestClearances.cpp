#include "RequestClearances.h"

#include "base/OwnerOnly.h"
#include "platform/gtk/protocol/NavigationProtocol.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace RequestClearances {
namespace {

std::string_view header(SoupMessageHeaders* headers, const char* name)
{
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

std::string withoutFragment(std::string_view address)
{
    return std::string(address.substr(0, address.find('#')));
}

enum class Clearance { NoUI, Cleared, NotCleared };

// The pages of this process that sent a top-level request, and whether each is still fresh here: in its first
// load, from its first top-level request to that request's last redirect.
std::map<guint64, bool> pagesLoading;

// Where the UI lists the main-frame loads it allowed: nothing when this extension runs in a program other than
// the app (which checks nothing), the empty text when the app could not set its list up (nothing is cleared).
std::optional<std::string> clearanceFile;

// The UI's list, read only from the user's own folder and file that nobody else may change, and never through a
// link: anything else there says nothing, and then nothing is cleared.
std::optional<std::string> readClearances(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    auto ours = [](int fd, bool folder) {
        struct stat status {};
        return fstat(fd, &status) == 0 && (folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode))
            && isOwnerOnly(status);
    };
    int folder = ::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return std::nullopt;
    int file = ours(folder, true) ? openat(folder, path.c_str() + slash + 1, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    close(folder);
    if (file < 0)
        return std::nullopt;
    std::optional<std::string> contents;
    if (ours(file, false)) {
        std::string text;
        char buffer[16384];
        ssize_t got = 0;
        while (text.size() <= std::size_t(NavigationProtocol::maxClearanceFile) && (got = read(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, std::size_t(got));
        if (got == 0 && text.size() <= std::size_t(NavigationProtocol::maxClearanceFile))
            contents = std::move(text);
    }
    close(file);
    return contents;
}

// Whether the UI let this address into the main frame of this page, and has not taken it back. `fresh`: the page
// is still in its first load in this process, which may carry on a navigation the UI decided for the page the
// view showed before, in another process (see NavigationProtocol::freshPage).
Clearance clearance(const std::string& address, guint64 pageID, bool fresh)
{
    if (!clearanceFile)
        return Clearance::NoUI;
    auto contents = clearanceFile->empty() ? std::nullopt : readClearances(*clearanceFile);
    if (!contents)
        return Clearance::NotCleared;
    auto now = g_get_monotonic_time();
    auto page = std::to_string(pageID), freshPage = std::to_string(NavigationProtocol::freshPage);
    std::string_view rest(*contents);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos)
            continue;
        auto expiry = std::strtoll(std::string(line.substr(0, first)).c_str(), nullptr, 10);
        auto entryPage = line.substr(first + 1, second - first - 1);
        if (expiry > now && (entryPage == page || (fresh && entryPage == freshPage)) && line.substr(second + 1) == address)
            return Clearance::Cleared;
    }
    return Clearance::NotCleared;
}

// A mail or phone address the main frame is about to load, which only the desktop can open: sent to the blocked
// scheme, so it ends quietly, and the UI, which sees the main frame's load fail with that address, asks the page
// it shows (which may live in another process than this load) who may have started it.
bool leavesForTheDesktop(WebKitWebPage* page, WebKitURIRequest* request, const char* uri)
{
    if (g_ascii_strncasecmp(uri, "mailto:", 7) && g_ascii_strncasecmp(uri, "tel:", 4))
        return false;
    // The page's address follows its main frame's load from the moment it starts.
    const char* loading = webkit_web_page_get_uri(page);
    if (!loading || std::strcmp(loading, uri))
        return false;
    std::string blocked = std::string(NavigationProtocol::blockedScheme) + ":" + uri;
    webkit_uri_request_set_uri(request, blocked.c_str());
    return true;
}

// The last word on a top-level request, before it leaves: the UI decided the navigation without knowing
// which frame it was for, so a top-level request it did not list goes nowhere. Sec-Fetch-Dest tells a
// top-level load ("document") from a frame's; a plain-http request carries no such header and counts as
// top-level while the page is a secure one (its frames and resources cannot load plain http). Sec-Fetch-Site
// "none" marks a load the UI started itself. A redirect hop is cancelled as it stands; a first request is
// sent to the blocked scheme instead, since cancelling it outright would commit an empty page.
gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirectedResponse, gpointer)
{
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri)
        return FALSE;
    if (!redirectedResponse && leavesForTheDesktop(page, request, uri))
        return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    auto destination = header(headers, "Sec-Fetch-Dest");
    const char* pageURI = webkit_web_page_get_uri(page);
    bool plainHTTP = g_ascii_strncasecmp(uri, "http:", 5) == 0 && !(pageURI && g_ascii_strncasecmp(pageURI, "http:", 5) == 0);
    if (destination != "document" && !(plainHTTP && destination.empty()))
        return FALSE;
    auto [loading, first] = pagesLoading.try_emplace(webkit_web_page_get_id(page), true);
    if (!first && !redirectedResponse)
        loading->second = false;
    bool fresh = loading->second;
    if (!redirectedResponse && header(headers, "Sec-Fetch-Site") == "none")
        return FALSE;
    if (clearance(withoutFragment(uri), webkit_web_page_get_id(page), fresh) != Clearance::NotCleared)
        return FALSE;
    if (redirectedResponse)
        return TRUE;
    std::string blocked = std::string(NavigationProtocol::blockedScheme) + ":" + uri;
    webkit_uri_request_set_uri(request, blocked.c_str());
    return FALSE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer)
{
    g_object_weak_ref(G_OBJECT(page), [](gpointer id, GObject*) {
        pagesLoading.erase(*static_cast<guint64*>(id));
        delete static_cast<guint64*>(id);
    }, new guint64(webkit_web_page_get_id(page)));
    g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
}

} // namespace

void start(WebKitWebProcessExtension* extension, GVariant* userData)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE_VARDICT)) {
        const char* path = nullptr;
        if (g_variant_lookup(userData, NavigationProtocol::clearanceKey, "&s", &path))
            clearanceFile = path;
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

} // namespace RequestClearances
