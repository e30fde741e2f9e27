#include "platform/gtk/engine/GtkNavigationClearances.h"

#include "base/FileSystem.h"
#include "platform/gtk/protocol/NavigationProtocol.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// Long enough for the engine to start a web process for a cross-site load, which sends the request.
constexpr std::int64_t clearanceLifetime = 30 * G_USEC_PER_SEC;
constexpr std::size_t maxContests = 1024;

} // namespace

NavigationClearances& NavigationClearances::shared()
{
    static NavigationClearances instance(g_get_user_runtime_dir());
    return instance;
}

NavigationClearances::NavigationClearances(const std::filesystem::path& runtimeFolder)
{
    // Only a folder of our own, that nobody else can write to, says anything about our navigations.
    auto folder = FileSystem::privateDirectory(runtimeFolder / NavigationProtocol::clearanceFolder);
    if (!folder)
        return;
    m_folder = folder->string();
    removeStaleFiles();
    m_file = m_folder + "/" + std::to_string(getpid()) + NavigationProtocol::clearanceSuffix;
    write();
}

NavigationClearances::~NavigationClearances()
{
    if (!m_file.empty())
        unlink(m_file.c_str());
}

void NavigationClearances::grant(std::uint64_t pageID, std::string address)
{
    if (m_file.empty())
        return;
    auto now = g_get_monotonic_time();
    removeExpired(now);
    bool contested = now < m_allContestedUntil
        || std::ranges::any_of(m_contests, [&](const Contest& contest) { return contest.address == address; });
    std::erase_if(m_entries, [&](const Entry& entry) {
        return entry.address == address && (entry.pageID == pageID || entry.pageID == NavigationProtocol::freshPage);
    });
    m_entries.push_back({now + clearanceLifetime, pageID, address});
    if (contested) {
        // Said without the address, which may carry a sign-in's code.
        g_message("A main-frame load is cleared for its window's current page only: a window let a navigation to "
                  "the same address go as a subframe's a moment ago");
    } else if (pageID != NavigationProtocol::freshPage) {
        m_entries.push_back({now + clearanceLifetime, NavigationProtocol::freshPage, std::move(address)});
    }
    write();
}

void NavigationClearances::contest(std::string address)
{
    if (m_file.empty())
        return;
    auto now = g_get_monotonic_time();
    removeExpired(now);
    // A page of the contesting view sends its request only once its decision is answered, after this: the file
    // is rewritten first.
    auto fresh = std::erase_if(m_entries, [&](const Entry& entry) {
        return entry.pageID == NavigationProtocol::freshPage && entry.address == address;
    });
    std::erase_if(m_contests, [&](const Contest& contest) { return contest.address == address; });
    // As long as a request the engine sends for that decision may still come. A frame that makes more contests
    // than are worth keeping contests every address at once: the fresh entries go, and none are made meanwhile.
    if (m_contests.size() >= maxContests) {
        m_contests.clear();
        m_allContestedUntil = now + clearanceLifetime;
        fresh += std::erase_if(m_entries, [](const Entry& entry) { return entry.pageID == NavigationProtocol::freshPage; });
    } else {
        m_contests.push_back({now + clearanceLifetime, std::move(address)});
    }
    if (fresh)
        write();
}

void NavigationClearances::removeExpired(std::int64_t now)
{
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.expiry <= now; });
    std::erase_if(m_contests, [&](const Contest& contest) { return contest.expiry <= now; });
}

// Files of UI processes that ended without removing theirs.
void NavigationClearances::removeStaleFiles()
{
    GDir* folder = g_dir_open(m_folder.c_str(), 0, nullptr);
    if (!folder)
        return;
    while (const char* name = g_dir_read_name(folder)) {
        if (!g_str_has_suffix(name, NavigationProtocol::clearanceSuffix))
            continue;
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        if (pid <= 0 || std::strcmp(end, NavigationProtocol::clearanceSuffix) || pid == getpid())
            continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            unlink((m_folder + "/" + name).c_str());
    }
    g_dir_close(folder);
}

void NavigationClearances::write()
{
    std::string contents;
    for (auto& entry : m_entries)
        contents += std::to_string(entry.expiry) + " " + std::to_string(entry.pageID) + " " + entry.address + "\n";
    // Replaced in one step: a web process reads the old list or the new one.
    g_file_set_contents_full(m_file.c_str(), contents.data(), gssize(contents.size()), G_FILE_SET_CONTENTS_CONSISTENT,
        0600, nullptr);
}
