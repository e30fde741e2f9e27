#pragma once

// What the web process extension and the UI process say to each other about script channels.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.

#include <cstddef>

namespace ChannelProtocol {

// Initialization user data of the extension: a dictionary (a{sv}); the channel names are an
// array of strings under this key.
inline constexpr const char* channelsKey = "channels";

// A page's postMessage: channel, main-frame flag, frame id, the frame's security origin
// (protocol, host, port; empty protocol and host for an opaque origin, 0 for the default port),
// the frame's URL, and the body as JSON text.
inline constexpr const char* messageName = "pelmir.channel";
inline constexpr const char* messageType = "(sbtssqss)";

// The most JSON text a message body may be. The largest body a page needs, a widget snapshot of at most 8,192
// bytes written as a JSON string (each byte at most six characters escaped), stays far below it. A larger body is
// refused before it leaves the page, and again unread by the UI, so no page makes the app read more than this.
inline constexpr std::size_t maxBodyBytes = 1'048'576;
inline constexpr const char* bodyTooLarge = "The message body is too large";

// The answer: true and the value as JSON text, or false and the error text.
inline constexpr const char* replyName = "pelmir.channel.reply";
inline constexpr const char* replyType = "(bs)";
// A successful answer whose value is an object of one field holding Base64 text: the field's name and the bytes,
// which the extension encodes.
inline constexpr const char* base64FieldReplyName = "pelmir.channel.reply.base64-field";
inline constexpr const char* base64FieldReplyType = "(say)";

} // namespace ChannelProtocol
