#pragma once

// What the web process extension tells the UI process about the frames behind requests the engine makes without
// naming a frame: the page's alert, confirm and prompt, its print(), its microphone and camera requests, and its
// notifications.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace FrameRequestProtocol {

// A frame's call that may make the engine ask the UI, sent as the call begins, before the engine's own request,
// and again when the call is over: the kind ("dialog", "print" or "capture"), the phase ("begin" or "end"), the call's
// number in its web process, then the frame: main-frame flag, its id in the web process, its URL and its
// security origin (protocol, host, port; empty protocol and host for an opaque origin, 0 for the default port).
inline constexpr const char* reportName = "pelmir.frame-request";
inline constexpr const char* reportType = "(sstbtsssq)";

inline constexpr const char* dialogKind = "dialog";
inline constexpr const char* printKind = "print";
inline constexpr const char* captureKind = "capture";
inline constexpr const char* beginPhase = "begin";
inline constexpr const char* endPhase = "end";

// A notification a frame made and the engine will show, sent once made (the engine shows it afterwards, in a task of
// its own): the call's number, the frame as above, then the notification's title, body and tag, by which the UI
// tells which notification the engine shows, and its icon's address (the engine gives the UI none). Frames whose origin may not notify send nothing: the engine never
// shows theirs.
inline constexpr const char* notificationName = "pelmir.frame-notification";
inline constexpr const char* notificationType = "(tbtsssqssss)";

} // namespace FrameRequestProtocol
