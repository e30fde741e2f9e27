// Any message on "pelmirIncomingShares", from any frame: one answer, with the bridge's or the store's own
// words; the share folder is not even read for a refused or unknown request, and changes only when a trusted
// page lists or acknowledges.
//
// Input: the sender byte (BridgeFuzzing.h), a byte whose lowest bit takes the shared container away, then
// the body as JSON.
#include "BridgeFuzzing.h"
#include "main/IncomingSharesBridge.h"
#include "shared/IncomingShareStore.h"
#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

struct StoredFile {
    std::string name, type, bytes;
};

struct StoredShare {
    std::string id, text;
    std::vector<StoredFile> files;
    std::string manifest; // written as is when set, else the store's own form of the share
    bool keepsFiles = true; // false: the manifest names files that are not there
};

const std::vector<StoredShare>& shares()
{
    static const std::vector<StoredShare> all = [] {
        std::string big(IncomingShareStore::readChunk + 3, '\0');
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 % 251);
        return std::vector<StoredShare> {
            {"0A1B2C3D-0000-4000-8000-00000000000A", "Look at this",
                {{"ten.txt", "text/plain", "0123456789"}, {"big.bin", "application/octet-stream", big}}, {}},
            {"0A1B2C3D-0000-4000-8000-00000000000B", "just text", {}, {}},
            {"0A1B2C3D-0000-4000-8000-00000000000C", "", {{"a.txt", "text/plain", "abc"}}, R"({"id": 1})"},
            {"0A1B2C3D-0000-4000-8000-00000000000D", "", {{"gone.txt", "text/plain", "gone"}}, {}, false},
        };
    }();
    return all;
}

const StoredShare* findShare(std::string_view id)
{
    for (auto& share : shares())
        if (share.id == id)
            return &share;
    return nullptr;
}

bool decodable(const StoredShare& share) { return share.manifest.empty(); }

// The store in a folder of its own: the shares above and an expired entry that any listing removes.
class Store {
public:
    Store()
    {
        ::setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
        m_root = IncomingShareStore::root().value();
        for (auto& share : shares()) {
            auto folder = m_pristine.path() / share.id;
            fs::create_directories(folder);
            Share manifest {share.id, share.text, {}};
            for (std::size_t i = 0; i < share.files.size(); ++i) {
                auto& file = share.files[i];
                manifest.files.push_back({file.name, file.type, std::int64_t(file.bytes.size())});
                if (share.keepsFiles)
                    std::ofstream(folder / std::to_string(i), std::ios::binary) << file.bytes;
            }
            std::ofstream(folder / "share.json", std::ios::binary)
                << (decodable(share) ? IncomingShareStore::encode(manifest) : share.manifest);
        }
        m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        restore();
    }
    ~Store() { ::close(m_watch); }

    const fs::path& root() const { return m_root; }

    // Whether anything opened, read, wrote or removed an entry of the folder since the last call.
    bool untouched() const
    {
        bool quiet = true;
        alignas(inotify_event) char events[4096];
        while (::read(m_watch, events, sizeof events) > 0)
            quiet = false;
        return quiet;
    }

    // Puts back what the last message removed: acknowledged shares (linked to their pristine files, so that
    // a big file costs nothing) and the expired entry.
    void restore() const
    {
        bool made = m_watched.empty();
        for (auto& share : shares()) {
            if (fs::exists(m_root / share.id))
                continue;
            fs::create_directory(m_root / share.id);
            for (auto& entry : fs::directory_iterator(m_pristine.path() / share.id))
                fs::create_hard_link(entry.path(), m_root / share.id / entry.path().filename());
            made = true;
        }
        if (!fs::exists(m_root / "stray")) {
            fs::create_directory(m_root / "stray");
            fs::last_write_time(m_root / "stray", fs::file_time_type::clock::now() - std::chrono::hours(48));
            made = true;
        }
        if (made) {
            m_watched = {m_root, m_root / "stray"};
            for (auto& share : shares())
                m_watched.push_back(m_root / share.id);
            for (auto& folder : m_watched)
                ::inotify_add_watch(m_watch, folder.c_str(), IN_ALL_EVENTS);
        }
        (void)untouched();
    }

private:
    TemporaryFolder m_data, m_pristine;
    fs::path m_root;
    int m_watch = -1;
    mutable std::vector<fs::path> m_watched;
};

// Without a shared container while it lives, as when the program runs unsigned.
class NoContainer {
public:
    NoContainer()
    {
        if (auto* value = std::getenv("XDG_DATA_HOME"))
            m_data = value;
        if (auto* value = std::getenv("HOME"))
            m_home = value;
        ::setenv("XDG_DATA_HOME", "relative", 1);
        ::setenv("HOME", "", 1);
    }
    ~NoContainer()
    {
        put("XDG_DATA_HOME", m_data);
        put("HOME", m_home);
    }

private:
    static void put(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> m_data, m_home;
};

json expectedList()
{
    auto listed = json::array();
    for (auto& share : shares()) {
        if (!decodable(share))
            continue;
        auto files = json::array();
        for (auto& file : share.files)
            files.push_back({{"name", file.name}, {"type", file.type}, {"size", file.bytes.size()}});
        listed.push_back({{"id", share.id}, {"text", share.text}, {"files", files}});
    }
    return {{"shares", listed}};
}

// An index or offset the page sent: a whole number, also when written with a fraction part of zero.
std::optional<double> wholeNumber(const json& body, const char* key)
{
    auto found = body.find(key);
    if (found == body.end() || !found->is_number())
        return std::nullopt;
    double value = found->get<double>();
    if (!std::isfinite(value) || std::trunc(value) != value)
        return std::nullopt;
    return value;
}

// Strict: padding only at the end, and no bits set past the last byte.
std::optional<std::string> base64Decoded(std::string_view text)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (char c : text.substr(0, text.size() - padding)) {
        auto digit = alphabet.find(c);
        if (digit == std::string_view::npos)
            return std::nullopt;
        value = (value << 6 | unsigned(digit)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += char(value >> bits & 0xff);
        }
    }
    if (value & ((1u << bits) - 1))
        return std::nullopt;
    return bytes;
}

// A file-system error as the store describes it: the file's name in quotes, then the system's words.
bool isFileError(const std::string& error, const std::string& name)
{
    auto prefix = "“" + name + "”: ";
    return error.starts_with(prefix) && error.size() > prefix.size();
}

void checkRead(const json& body, const ScriptOutcome& outcome, bool container)
{
    auto id = Fuzz::textOf(body, "id");
    auto* share = findShare(id);
    if (!Fuzz::isUUID(id)) {
        FUZZ_CHECK(outcome.error == IncomingShareStore::invalidShare);
    } else if (!container) {
        FUZZ_CHECK(outcome.error == IncomingShareStore::storageUnavailable);
    } else if (!share) {
        FUZZ_CHECK(outcome.error && isFileError(*outcome.error, "share.json"));
    } else if (!decodable(*share)) {
        FUZZ_CHECK(outcome.error == "The data couldn’t be read because it isn’t in the correct format.");
    } else {
        auto index = wholeNumber(body, "index");
        auto offset = wholeNumber(body, "offset");
        if (!index || !offset || *index < 0 || *index >= double(share->files.size()) || *offset < 0
            || *offset > double(share->files[std::size_t(*index)].bytes.size())) {
            FUZZ_CHECK(outcome.error == IncomingShareStore::invalidSharedFile);
            return;
        }
        if (!share->keepsFiles) {
            FUZZ_CHECK(outcome.error && isFileError(*outcome.error, std::to_string(std::size_t(*index))));
            return;
        }
        FUZZ_CHECK(outcome.value && outcome.value->is_object() && outcome.value->size() == 1);
        auto data = outcome.value->find("data");
        FUZZ_CHECK(data != outcome.value->end() && data->is_string());
        auto& bytes = share->files[std::size_t(*index)].bytes;
        FUZZ_CHECK(base64Decoded(data->get<std::string>())
            == bytes.substr(std::size_t(*offset), IncomingShareStore::readChunk));
    }
}

// The states without the entries a trusted listing or acknowledgement may remove, and without the share
// folder's own time, which changes with them.
Fuzz::FolderState without(Fuzz::FolderState state, const std::string& removed)
{
    std::erase_if(state, [&](auto& entry) {
        auto& path = std::get<0>(entry);
        return path == "." || path == removed || path.starts_with(removed + "/");
    });
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Store store;
    static IncomingSharesBridge bridge;
    static const json listed = expectedList();
    if (size < 2)
        return 0;
    auto& from = Fuzz::sender(data[0]);
    bool container = !(data[1] & 1);
    auto body = Fuzz::body(data, size, 2);
    if (!body)
        return 0;

    auto before = Fuzz::folderState(store.root());
    (void)store.untouched();
    std::shared_ptr<ScriptOutcome> outcome;
    {
        std::optional<NoContainer> away;
        if (!container)
            away.emplace();
        outcome = send(bridge, message("pelmirIncomingShares", *body, from.frame));
    }
    // A listing answers from its worker, through the main loop; anything more it sent would come by then too.
    runUntil([&] { return outcome->answers > 0; });
    drainMainThread();
    bool untouched = store.untouched();
    Fuzz::checkAnsweredOnce(*outcome);
    auto after = Fuzz::folderState(store.root());

    bool shaped = body->is_object() && Fuzz::hasText(*body, "method");
    auto method = shaped ? body->at("method").get<std::string>() : std::string();
    if (!from.linkHost || !shaped) {
        FUZZ_CHECK(outcome->error == IncomingSharesBridge::untrustedRequest);
        FUZZ_CHECK(untouched); // not even read
        FUZZ_CHECK(after == before);
    } else if (method == "list") {
        if (container) {
            FUZZ_CHECK(outcome->value == listed);
            FUZZ_CHECK(!fs::exists(store.root() / "stray"));
            FUZZ_CHECK(without(after, "stray") == without(before, "stray"));
        } else {
            FUZZ_CHECK(outcome->error == IncomingShareStore::storageUnavailable);
            FUZZ_CHECK(after == before);
        }
    } else if (method == "read") {
        checkRead(*body, *outcome, container);
        FUZZ_CHECK(after == before);
    } else if (method == "acknowledge") {
        auto id = Fuzz::textOf(*body, "id");
        if (!Fuzz::isUUID(id)) {
            FUZZ_CHECK(outcome->error == IncomingShareStore::invalidShare);
            FUZZ_CHECK(after == before);
        } else if (!container) {
            FUZZ_CHECK(outcome->error == IncomingShareStore::storageUnavailable);
            FUZZ_CHECK(after == before);
        } else {
            FUZZ_CHECK(outcome->value == json::object());
            FUZZ_CHECK(!fs::exists(store.root() / id));
            FUZZ_CHECK(without(after, id) == without(before, id));
        }
    } else {
        FUZZ_CHECK(outcome->error == IncomingSharesBridge::unknownRequest);
        FUZZ_CHECK(untouched);
        FUZZ_CHECK(after == before);
    }
    store.restore();
    return 0;
}
