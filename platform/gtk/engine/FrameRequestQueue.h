#pragma once

#include "platform/ScriptMessage.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>

// The frames behind one view's requests that WebKitGTK makes without naming a frame: the page's script dialogs and
// print(), its microphone and camera requests and its notifications. Our web process extension
// (platform/gtk/web-extension/FrameRequestQueue.cpp) reports each call with its frame as it begins, before the engine's
// request, and again as it ends. Lives no longer than its view.
class FrameRequestQueue {
public:
    explicit FrameRequestQueue(WebKitWebView*);
    FrameRequestQueue(const FrameRequestQueue&) = delete;
    FrameRequestQueue& operator=(const FrameRequestQueue&) = delete;

    // The frame of the request of this kind ("dialog", "print", "capture") the engine makes now: the oldest call under
    // way that no request took yet. None when there is no such call, or when calls of other frames are under
    // way beside it, since which one the engine asks for is then not certain.
    std::optional<FrameInfo> take(std::string_view kind);

    struct NotificationTexts {
        std::string title, body, tag;
        bool operator==(const NotificationTexts&) const = default;
    };
    // A notification a frame made: that frame, and the address of the notification's icon (empty for none).
    struct MadeNotification {
        FrameInfo frame;
        std::string icon;
    };
    // The notification with these texts the engine shows now: the oldest such notification not yet shown. None
    // when there is none, or when another frame made one with the same texts beside it.
    std::optional<MadeNotification> takeNotification(const NotificationTexts&);

private:
    struct Call {
        std::string kind;
        guint64 number = 0;
        guint64 frameID = 0;
        FrameInfo frame;
        gint64 time = 0;
    };
    struct Notification {
        NotificationTexts texts;
        guint64 frameID = 0;
        MadeNotification made;
        gint64 time = 0;
    };
    static gboolean messageReceived(WebKitWebView*, WebKitUserMessage*, gpointer self);
    void notificationMade(GVariant*);

    SignalConnection m_messages;
    std::deque<Call> m_calls;
    std::deque<Notification> m_notifications;
};
