#pragma once

// What the script-bridge entry points share: the frame a message comes from, picked by a byte; the body, the
// rest of the input read as JSON; and the state of a folder, to tell whether a message changed anything on disk.
#include "FuzzCheck.h"
#include "main/ScriptReplies.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace Fuzz {

// Who a frame may speak for is written out by hand for each sender, not worked out by the code under test,
// so that the two can disagree.
struct Sender {
    const char* name;
    FrameInfo frame;
    bool linkHost; // trusted by the channels open to the link hosts: shares, saved files, transfers
    bool widgetHost; // trusted by the widget channel: workspace hosts but the sign-in and "api." hosts
    // The media channel compares hosts without regard to case with the page the view shows: the host, lower
    // case, when the frame passes the rest of that test (main frame, https, default port, a workspace host).
    const char* mediaHost;
};

// The low four bits of `byte` pick the sender.
inline const Sender& sender(std::uint8_t byte)
{
    auto frame = [](bool main, const char* protocol, const char* host, int port) {
        return FrameInfo {main, std::nullopt, SecurityOrigin {protocol, host, port}};
    };
    static const Sender senders[16] = {
        {"workspace host", frame(true, "https", "workspace.pelmir.test", 0), true, true, "workspace.pelmir.test"},
        {"second link host on 443", frame(true, "https", "www.pelmir.test", 443), true, true, "www.pelmir.test"},
        {"http", frame(true, "http", "workspace.pelmir.test", 0), false, false, nullptr},
        {"port 8443", frame(true, "https", "workspace.pelmir.test", 8443), false, false, nullptr},
        {"sign-in host", frame(true, "https", "login.pelmir.test", 0), false, false, "login.pelmir.test"},
        {"API host", frame(true, "https", "api.pelmir.test", 0), false, false, "api.pelmir.test"},
        {"second API host", frame(true, "https", "files.pelmir.test", 0), false, true, "files.pelmir.test"},
        {"another host", frame(true, "https", "other.pelmir.test", 0), false, false, nullptr},
        {"opaque origin", frame(true, "", "", 0), false, false, nullptr},
        {"sub frame", frame(false, "https", "workspace.pelmir.test", 0), false, false, nullptr},
        {"protocol in capitals", frame(true, "HTTPS", "workspace.pelmir.test", 0), false, false, nullptr},
        {"host in capitals", frame(true, "https", "Workspace.PELMIR.test", 0), false, false, "workspace.pelmir.test"},
        {"longer host", frame(true, "https", "workspace.pelmir.test.evil", 0), false, false, nullptr},
        {"sub frame of a link host", frame(false, "https", "www.pelmir.test", 443), false, false, nullptr},
        {"https on port 80", frame(true, "https", "workspace.pelmir.test", 80), false, false, nullptr},
        {"host with a final dot", frame(true, "https", "workspace.pelmir.test.", 0), false, false, nullptr},
    };
    return senders[byte & 15];
}

// The input after its first `skip` bytes as JSON; nothing when it is not JSON.
inline std::optional<nlohmann::json> body(const std::uint8_t* data, std::size_t size, std::size_t skip)
{
    if (size < skip)
        return std::nullopt;
    auto value = nlohmann::json::parse(text(data + skip, size - skip), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// Exactly one answer, a value or an error text.
inline void checkAnsweredOnce(const ScriptOutcome& outcome)
{
    FUZZ_CHECK(outcome.answers == 1);
    FUZZ_CHECK(outcome.value.has_value() != outcome.error.has_value());
}

// An object whose every value is text: what the bodies of several channels must be.
inline bool textsOnly(const nlohmann::json& body)
{
    if (!body.is_object())
        return false;
    for (auto& value : body)
        if (!value.is_string())
            return false;
    return true;
}

inline bool hasText(const nlohmann::json& body, const char* key)
{
    auto found = body.find(key);
    return found != body.end() && found->is_string();
}

inline std::string textOf(const nlohmann::json& body, const char* key)
{
    return hasText(body, key) ? body.find(key)->get<std::string>() : std::string();
}

// The 8-4-4-4-12 form with hexadecimal digits of either case.
inline bool isUUID(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < 36; ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i == 8 || i == 13 || i == 18 || i == 23 ? c != '-' : !hex)
            return false;
    }
    return true;
}

// Every entry under a folder (the folder included) with its kind, size, inode and modification time: equal
// states mean that nothing was added, removed, replaced or written.
using FolderState = std::vector<std::tuple<std::string, unsigned, std::int64_t, std::uint64_t, std::int64_t>>;

inline FolderState folderState(const std::filesystem::path& root)
{
    FolderState state;
    auto add = [&](const std::filesystem::path& path) {
        struct stat info { };
        if (::lstat(path.c_str(), &info) != 0)
            return;
        state.emplace_back(path.lexically_relative(root).string(), unsigned(info.st_mode), std::int64_t(info.st_size),
            std::uint64_t(info.st_ino), std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec);
    };
    add(root);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        add(it->path());
    std::ranges::sort(state);
    return state;
}

} // namespace Fuzz
