#pragma once

// What the web process extension tells the UI process when the page reaches for calls the engine cannot make.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace CallsProtocol {

// The global a page's calls start from; an engine built without WebRTC has none.
inline constexpr const char* peerConnectionName = "RTCPeerConnection";

// A main frame's document read that global on an engine without it: sent once per document, at its first read.
// The main-frame flag, the document's URL and its security origin (protocol, host, port; empty protocol and host
// for an opaque origin, 0 for the default port), all as our own script world sees them.
inline constexpr const char* reportName = "pelmir.calls-unavailable";
inline constexpr const char* reportType = "(bsssq)";

} // namespace CallsProtocol
