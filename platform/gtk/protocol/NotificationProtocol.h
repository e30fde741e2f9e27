#pragma once

// What the web process extension and the UI process say to each other about notifications besides the frame
// of one made (FrameRequestProtocol.h): a frame's asks, and the icon of a notification the UI shows. Plain
// constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace NotificationProtocol {

// A frame asks to notify (Notification.requestPermission) or to register a service worker, which could notify
// past the page; sent on the page's connection, answered with askReplyType: whether the frame may. The kind,
// then the frame: main-frame flag, its id in the web process, its URL and its security origin (protocol, host,
// port; empty protocol and host for an opaque origin, 0 for the default port).
inline constexpr const char* askName = "pelmir.notification-ask";
inline constexpr const char* askType = "(sbtsssq)";
inline constexpr const char* askReplyType = "(b)";
inline constexpr const char* permissionKind = "permission";
inline constexpr const char* serviceWorkerKind = "service-worker";

// The UI asks the page for the icon of a notification it shows: the icon's address and the most bytes it takes.
// The page's main frame fetches it, the way the page fetches; the reply is the content type and the bytes,
// none when the fetch failed, was not an image, was larger or took longer than `iconMilliseconds`.
inline constexpr const char* iconName = "pelmir.notification-icon";
inline constexpr const char* iconType = "(st)";
inline constexpr const char* iconReplyType = "(say)";
inline constexpr unsigned iconMilliseconds = 10000;

} // namespace NotificationProtocol
