#include "platform/gtk/engine/ScriptChannelHost.h"

#include "platform/ScriptMessage.h"
#include "platform/WebView.h"
#include "platform/gtk/protocol/ChannelProtocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

constexpr const char* unknownChannel = "Unknown channel";
constexpr const char* unreadableMessage = "The message could not be read";
constexpr const char* unanswered = "The message was not answered";
constexpr const char* extensionFile = "libpelmir-web-extension.so";

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto [folderEnd, pathPosition] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}

std::string validUTF8(const std::string& text)
{
    GText valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    return valid.get();
}

bool isASCII(std::string_view text)
{
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080u)
            return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80)
            return false;
    return true;
}

// The text as a GVariant string that owns it: a chunk of a file goes into the message without another copy.
GVariant* stringVariant(std::string text)
{
    // A string in a GVariant ends at its first NUL and is UTF-8.
    text.resize(std::strlen(text.c_str()));
    if (!isASCII(text) && !g_utf8_validate_len(text.data(), text.size(), nullptr))
        text = validUTF8(text);
    auto* owned = new std::string(std::move(text));
    GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), TRUE);
}

// The whole reply, (bs), already in GVariant's serialised form and made in the text's own buffer: a tuple whose last
// member is a string is laid out as its other members (here the boolean's one byte) followed by the string and its
// NUL. The engine then copies the reply as it stands, where a tuple built of its members would first be written
// out into a further copy of the text (7 ms on the main thread for a listing of 16 MiB).
GVariant* replyVariant(bool succeeded, std::string text)
{
    // A string in a GVariant ends at its first NUL and is UTF-8.
    text.resize(std::strlen(text.c_str()));
    if (!isASCII(text) && !g_utf8_validate_len(text.data(), text.size(), nullptr))
        text = validUTF8(text);
    // In place where the text has room, as one written by appending has.
    text.insert(text.begin(), succeeded ? '\1' : '\0');
    auto* owned = new std::string(std::move(text));
    GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
    return g_variant_new_from_bytes(G_VARIANT_TYPE(ChannelProtocol::replyType), bytes.get(), TRUE);
}

// The bytes as a GVariant bytestring that owns them, without another copy.
GVariant* bytesVariant(std::string bytes)
{
    auto* owned = new std::string(std::move(bytes));
    GOwned<GBytes, g_bytes_unref> wrapped(g_bytes_new_with_free_func(owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, wrapped.get(), TRUE);
}

// Holds the page's message until it is answered. The reply goes back even after the host or
// the view is gone; one that is never given is answered with an error rather than left hanging.
class PendingReply {
public:
    explicit PendingReply(WebKitUserMessage* message) : m_message(GObjectPtr<WebKitUserMessage>::retain(message)) { }
    ~PendingReply()
    {
        if (m_message)
            send(false, unanswered);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(bool succeeded, std::string text)
    {
        if (!m_message)
            return;
        auto message = std::exchange(m_message, {});
        webkit_user_message_send_reply(message.get(),
            webkit_user_message_new(ChannelProtocol::replyName, replyVariant(succeeded, std::move(text))));
    }

    void sendBase64Field(const std::string& name, std::string bytes)
    {
        if (!m_message)
            return;
        auto message = std::exchange(m_message, {});
        // (say): ChannelProtocol::base64FieldReplyType
        GVariant* answer[] = {stringVariant(name), bytesVariant(std::move(bytes))};
        webkit_user_message_send_reply(message.get(),
            webkit_user_message_new(ChannelProtocol::base64FieldReplyName, g_variant_new_tuple(answer, 2)));
    }

private:
    GObjectPtr<WebKitUserMessage> m_message;
};

void replyWith(WebKitUserMessage* message, const char* errorText)
{
    PendingReply(message).send(false, errorText);
}

ScriptReply makeReply(WebKitUserMessage* message)
{
    auto pending = std::make_shared<PendingReply>(message);
    return ScriptReply([pending](ScriptReplyValue value) {
        if (auto* json = std::get_if<nlohmann::json>(&value))
            pending->send(true, json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        else if (auto* text = std::get_if<ScriptJSONText>(&value))
            pending->send(true, std::move(text->text));
        else if (auto* field = std::get_if<ScriptBase64Field>(&value))
            pending->sendBase64Field(field->name, std::move(field->bytes));
        else
            pending->send(false, std::get<ScriptError>(value).text);
    });
}

} // namespace

namespace ScriptChannels {

std::filesystem::path extensionsDirectory()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Only a program inside the build tree loads the build tree's extension: code is never taken
    // from a folder an installed program merely finds.
    if (!error && isInside(program, std::filesystem::weakly_canonical(PELMIR_BUILD_DIR, error)))
        return PELMIR_BUILD_WEB_EXTENSIONS_DIR;
    if (!error) {
        auto besideProgram = program.parent_path().parent_path() / PELMIR_INSTALL_WEB_EXTENSIONS_SUBDIR;
        if (std::filesystem::is_regular_file(besideProgram / extensionFile, error))
            return besideProgram;
    }
    return PELMIR_INSTALL_WEB_EXTENSIONS_DIR;
}

void configureContext(WebKitWebContext* context, const std::vector<std::string>& channelNames,
    const std::vector<std::pair<std::string, std::string>>& settings)
{
    auto directory = extensionsDirectory();
    webkit_web_context_set_web_process_extensions_directory(context, directory.c_str());
    // The web processes run sandboxed and would not see the folder otherwise.
    webkit_web_context_add_path_to_sandbox(context, directory.c_str(), TRUE);

    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& name : channelNames)
        g_variant_builder_add(&names, "s", name.c_str());
    GVariantBuilder userData;
    g_variant_builder_init(&userData, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&userData, "{sv}", ChannelProtocol::channelsKey, g_variant_builder_end(&names));
    for (const auto& [key, value] : settings)
        g_variant_builder_add(&userData, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
    webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_builder_end(&userData));
}

} // namespace ScriptChannels

ScriptChannelHost::ScriptChannelHost(
    WebKitWebView* view, std::shared_ptr<const UserContentController> channels, WebView* webView)
    : m_channels(std::move(channels))
    , m_webView(webView)
{
    m_messages = SignalConnection(view, g_signal_connect(view, "user-message-received", G_CALLBACK(userMessageReceived), this));
}

ScriptChannelHost::~ScriptChannelHost() = default;

gboolean ScriptChannelHost::userMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, ChannelProtocol::messageName))
        return FALSE;
    auto* self = static_cast<ScriptChannelHost*>(data);

    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ChannelProtocol::messageType))) {
        replyWith(message, unreadableMessage);
        return TRUE;
    }
    const char* channel = nullptr;
    gboolean isMainFrame = FALSE;
    guint64 frameID = 0;
    const char* protocol = nullptr;
    const char* host = nullptr;
    guint16 port = 0;
    const char* frameURL = nullptr;
    const char* body = nullptr;
    g_variant_get(parameters, "(&sbt&s&sq&s&s)", &channel, &isMainFrame, &frameID, &protocol, &host, &port, &frameURL, &body);

    auto channels = self->m_channels;
    auto* handler = channels ? channels->handler(channel) : nullptr;
    if (!handler) {
        replyWith(message, unknownChannel);
        return TRUE;
    }

    ScriptMessage sender;
    sender.name = channel;
    sender.frameInfo.isMainFrame = isMainFrame;
    sender.frameInfo.request = Url::parse(frameURL);
    sender.frameInfo.securityOrigin = SecurityOrigin { protocol, host, port };
    sender.webView = self->m_webView;
    // The sender first, then the size, and only then the body: what a page sends costs the app no more than
    // its refusal until both are settled.
    handler->didReceiveScriptMessage(std::move(sender), [body]() -> std::expected<nlohmann::json, ScriptError> {
        if (std::strlen(body) > ChannelProtocol::maxBodyBytes)
            return std::unexpected(ScriptError {ChannelProtocol::bodyTooLarge});
        auto json = nlohmann::json::parse(body, nullptr, false);
        if (json.is_discarded())
            return std::unexpected(ScriptError {unreadableMessage});
        return json;
    }, makeReply(message));
    return TRUE;
}
