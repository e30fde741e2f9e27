/*
 * Splits URL text into components with GLib, reads decoded values out of them and joins them into
 * text again. The stored components stay percent-encoded and each accessor decodes on demand
 * through unescape, so joining needs no escaping. Strings that GLib allocates are handed to an
 * owner, which frees them on early returns too.
 */
#include "base/Url.h"

// GLib parses here, held by the same ownership tools as the platform layer's GLib code.
#include "platform/gtk/glib/GObjectPtr.h"

namespace {

// Takes over a string GLib allocated and gives a copy. Null becomes no value, which keeps an
// absent component apart from an empty one.
std::optional<std::string> take(char* text)
{
    if (!text)
        return std::nullopt;
    GText owned(text);
    return std::string(owned.get());
}

std::optional<std::string> unescape(std::string_view text)
{
    GText decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
    if (!decoded)
        return std::nullopt;
    return std::string(decoded.get());
}

} // namespace

std::string asciiLower(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered)
        c = g_ascii_tolower(c);
    return lowered;
}

std::optional<Url> Url::parse(std::string_view text)
{
    // GLib reads up to the first NUL, so text holding one would otherwise be parsed only in part.
    std::string owned(text);
    if (owned.find('\0') != std::string::npos)
        return std::nullopt;
    char *scheme = nullptr, *user = nullptr, *password = nullptr, *host = nullptr, *path = nullptr, *query = nullptr,
         *fragment = nullptr;
    gint port = -1;
    constexpr auto flags = GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);
    bool split = g_uri_split_with_user(owned.c_str(), flags, &scheme, &user, &password, nullptr, &host, &port, &path,
        &query, &fragment, nullptr);
    // Own every piece before looking at the outcome: GLib leaves the user and password allocated when a
    // later part (the port, say) fails.
    Url url;
    url.scheme = take(scheme);
    url.user = take(user);
    url.password = take(password);
    url.host = take(host);
    auto pathText = take(path);
    url.query = take(query);
    url.fragment = take(fragment);
    if (!split)
        return std::nullopt;
    if (url.scheme) // GLib lower-cases the scheme; keep it as written
        url.scheme = owned.substr(0, url.scheme->size());
    if (port >= 0)
        url.port = port;
    url.path = pathText.value_or("");
    return url;
}

Url Url::fileURL(const std::string& absolutePath)
{
    Url url;
    url.scheme = "file";
    url.host = "";
    // Slashes stay as separators while "#", "?" and "%" are escaped: "/a b#1" becomes
    // "/a%20b%231".
    GText escaped(g_uri_escape_string(absolutePath.c_str(), "/", FALSE));
    url.path = escaped.get();
    return url;
}

std::optional<std::string> Url::decodedPath() const { return unescape(path); }

// Splits before decoding, so an escaped "&" or "=" stays inside its piece: "a=1%262&b" gives a
// with "1&2" and b without a value. A piece with a broken escape is kept as written, and an empty
// query gives one item with an empty name.
std::vector<std::pair<std::string, std::optional<std::string>>> Url::queryItems() const
{
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    if (!query)
        return items;
    std::string_view rest(*query);
    while (true) {
        auto end = rest.find('&');
        auto piece = rest.substr(0, end);
        auto equals = piece.find('=');
        auto name = unescape(piece.substr(0, equals)).value_or(std::string(piece.substr(0, equals)));
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            auto raw = piece.substr(equals + 1);
            value = unescape(raw).value_or(std::string(raw));
        }
        items.emplace_back(std::move(name), std::move(value));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

// The first of repeated names wins; a name without "=" gives the same result as an absent one.
std::optional<std::string> Url::queryValue(std::string_view name) const
{
    for (auto& [key, value] : queryItems()) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Decodes first, so an escaped slash separates too: "/a/b%20c/" gives "b c", and a path of slashes
// alone gives "/".
std::string Url::lastPathComponent() const
{
    auto decoded = decodedPath().value_or(path);
    while (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    if (decoded == "/")
        return decoded;
    auto slash = decoded.rfind('/');
    return slash == std::string::npos ? decoded : decoded.substr(slash + 1);
}

bool Url::isFileURL() const { return scheme && asciiLower(*scheme) == "file"; }

std::optional<std::string> Url::filePath() const
{
    if (!isFileURL() || (host && !host->empty() && *host != "localhost"))
        return std::nullopt;
    auto decoded = decodedPath();
    if (!decoded || decoded->empty() || decoded->front() != '/')
        return std::nullopt;
    return decoded;
}

std::string Url::textWithoutFragment() const
{
    auto copy = *this;
    copy.fragment.reset();
    return copy.text();
}

std::string Url::text() const
{
    std::string out;
    if (scheme)
        out += *scheme + ":";
    if (host) {
        out += "//";
        if (user) {
            out += *user;
            if (password)
                out += ":" + *password;
            out += "@";
        }
        // A host with colons is an IPv6 address, whose brackets keep the port apart: "::1" and 80
        // give "[::1]:80".
        if (host->find(':') != std::string::npos)
            out += "[" + *host + "]";
        else
            out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}
