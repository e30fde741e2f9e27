#pragma once

// What the web process extension and the UI process say to each other about script channels.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace ChannelProtocol {

// Initialization user data of the extension: a dictionary (a{sv}); the channel names are an
// array of strings under this key.
inline constexpr const char* channelsKey = "channels";

// A page's postMessage: channel, main-frame flag, frame id, the frame's security origin
// (protocol, host, port; empty protocol and host for an opaque origin, 0 for the default port),
// the frame's URL, and the body as JSON text.
inline constexpr const char* messageName = "pelmir.channel";
inline constexpr const char* messageType = "(sbtssqss)";

// The answer: true and the value as JSON text, or false and the error text.
inline constexpr const char* replyName = "pelmir.channel.reply";
inline constexpr const char* replyType = "(bs)";

} // namespace ChannelProtocol
