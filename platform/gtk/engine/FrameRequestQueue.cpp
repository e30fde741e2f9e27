/*
 * Matches requests that name no frame with the frames reported for them earlier. Reports arrive as
 * user messages and are appended to one of two queues, one for calls and one for notifications;
 * take and takeNotification then remove the oldest match. A call also leaves when its end is
 * reported, whereas a notification has no such report and stays until it is taken, expires or is
 * pushed out.
 */
#include "platform/gtk/engine/FrameRequestQueue.h"

#include "platform/gtk/protocol/FrameRequestProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

// The engine's request follows its call within milliseconds; a call it never asked for is dropped when it ends,
// or at the latest after this.
constexpr gint64 callLifetime = 10 * G_USEC_PER_SEC;
// Applies to each queue on its own: a 65th entry pushes out the oldest.
constexpr std::size_t maxCalls = 64;

} // namespace

// The handler gets a raw pointer to this object, so the object must keep its address while
// connected.
FrameRequestQueue::FrameRequestQueue(WebKitWebView* view)
    : m_messages(view, g_signal_connect(view, "user-message-received", G_CALLBACK(messageReceived), this))
{
}

// Returning TRUE marks the message as handled, also for a malformed report of ours; FALSE leaves
// messages with other names to other handlers.
gboolean FrameRequestQueue::messageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    const char* name = webkit_user_message_get_name(message);
    auto* self = static_cast<FrameRequestQueue*>(data);
    if (name && !std::strcmp(name, FrameRequestProtocol::notificationName)) {
        self->notificationMade(webkit_user_message_get_parameters(message));
        return TRUE;
    }
    if (!name || std::strcmp(name, FrameRequestProtocol::reportName))
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // Checked before unpacking, because g_variant_get needs a value that fits its format string.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(FrameRequestProtocol::reportType)))
        return TRUE;
    const char *kind = nullptr, *phase = nullptr, *frameURL = nullptr, *protocol = nullptr, *host = nullptr;
    guint64 number = 0, frameID = 0;
    gboolean isMainFrame = FALSE;
    guint16 port = 0;
    // The & in the format borrows the strings from the message, so what is kept must be copied
    // before this handler returns.
    g_variant_get(parameters, "(&s&stbt&s&s&sq)", &kind, &phase, &number, &isMainFrame, &frameID, &frameURL, &protocol,
        &host, &port);
    auto& calls = self->m_calls;
    if (!std::strcmp(phase, FrameRequestProtocol::endPhase)) {
        // Number and kind must both match. If take already removed the call, nothing is found and
        // nothing happens.
        std::erase_if(calls, [&](const Call& call) { return call.number == number && call.kind == kind; });
        return TRUE;
    }
    if (std::strcmp(phase, FrameRequestProtocol::beginPhase))
        return TRUE;
    calls.push_back(Call {kind, number, frameID,
        FrameInfo {bool(isMainFrame), *frameURL ? Url::parse(frameURL) : std::nullopt, SecurityOrigin {protocol, host, port}},
        g_get_monotonic_time()});
    if (calls.size() > maxCalls)
        calls.pop_front();
    return TRUE;
}

std::optional<FrameInfo> FrameRequestQueue::take(std::string_view kind)
{
    auto now = g_get_monotonic_time();
    // Times are monotonic microseconds, so changes to the wall clock do not matter. An entry
    // exactly ten seconds old is still kept.
    std::erase_if(m_calls, [&](const Call& call) { return call.time + callLifetime < now; });
    auto oldest = std::ranges::find(m_calls, kind, &Call::kind);
    if (oldest == m_calls.end())
        return std::nullopt;
    // Removed before the check below, so a request uses up its call even when the answer is none.
    auto call = std::move(*oldest);
    m_calls.erase(oldest);
    // Two waiting dialogs of frame 7 still give frame 7, as either one leads to the same answer.
    // One of frame 7 and one of frame 9 give none.
    bool othersUnderWay = std::ranges::any_of(m_calls, [&](const Call& other) {
        return other.kind == kind && other.frameID != call.frameID;
    });
    if (othersUnderWay)
        return std::nullopt;
    return call.frame;
}

void FrameRequestQueue::notificationMade(GVariant* parameters)
{
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(FrameRequestProtocol::notificationType)))
        return;
    const char *frameURL = nullptr, *protocol = nullptr, *host = nullptr, *title = nullptr, *body = nullptr, *tag = nullptr;
    const char* icon = nullptr;
    guint64 number = 0, frameID = 0;
    gboolean isMainFrame = FALSE;
    guint16 port = 0;
    g_variant_get(parameters, "(tbt&s&s&sq&s&s&s&s)", &number, &isMainFrame, &frameID, &frameURL, &protocol, &host, &port,
        &title, &body, &tag, &icon);
    m_notifications.push_back(Notification {{title, body, tag}, frameID,
        {FrameInfo {bool(isMainFrame), *frameURL ? Url::parse(frameURL) : std::nullopt, SecurityOrigin {protocol, host, port}}, icon},
        g_get_monotonic_time()});
    if (m_notifications.size() > maxCalls)
        m_notifications.pop_front();
}

// Works like take, with title, body and tag together in place of the kind; all three must be
// equal.
std::optional<FrameRequestQueue::MadeNotification> FrameRequestQueue::takeNotification(const NotificationTexts& texts)
{
    auto now = g_get_monotonic_time();
    std::erase_if(m_notifications, [&](const Notification& made) { return made.time + callLifetime < now; });
    auto oldest = std::ranges::find(m_notifications, texts, &Notification::texts);
    if (oldest == m_notifications.end())
        return std::nullopt;
    auto made = std::move(*oldest);
    m_notifications.erase(oldest);
    // Equal texts from the same frame are no conflict here, though their icons may differ; the
    // oldest one's icon is returned.
    bool othersAlike = std::ranges::any_of(m_notifications, [&](const Notification& other) {
        return other.texts == texts && other.frameID != made.frameID;
    });
    if (othersAlike)
        return std::nullopt;
    return made.made;
}
