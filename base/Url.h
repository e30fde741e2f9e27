#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A URL split into its components without resolving it against anything.
// Components stay percent-encoded as written; decodedPath() gives the decoded form.
struct Url {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<Url> parse(std::string_view text);
    static Url fileURL(const std::string& absolutePath);

    // Nothing when the path holds a broken or NUL escape.
    std::optional<std::string> decodedPath() const;
    // Decoded name/value pairs; a value is absent for "name" without "=".
    std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;
    std::optional<std::string> queryValue(std::string_view name) const;
    std::string lastPathComponent() const;
    bool isFileURL() const;
    // The decoded local path of a file URL.
    std::optional<std::string> filePath() const;

    std::string text() const;
    // The same document's address: the text without the fragment.
    std::string textWithoutFragment() const;

    bool operator==(const Url&) const = default;
};

std::string asciiLower(std::string_view text);
