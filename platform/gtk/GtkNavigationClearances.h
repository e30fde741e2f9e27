#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The main-frame loads this process allowed, in a file of its own that the web processes read before a top-level
// request leaves (see platform/gtk/web-extension/NavigationProtocol.h). Each entry belongs to one web view's page
// and lets its address into that page's main frame, and no other, until it expires.
class NavigationClearances {
public:
    // In the user's runtime folder.
    static NavigationClearances& shared();
    // In the folder NavigationProtocol::clearanceFolder of `runtimeFolder`, made 0700 if missing.
    explicit NavigationClearances(const std::filesystem::path& runtimeFolder);
    ~NavigationClearances();
    NavigationClearances(const NavigationClearances&) = delete;
    NavigationClearances& operator=(const NavigationClearances&) = delete;

    // Empty when no folder of our own could be set up: the web processes are then told so, and let through no
    // top-level load a page starts.
    const std::string& folder() const { return m_folder; }
    const std::string& file() const { return m_file; }

    void grant(std::uint64_t pageID, std::string address);

private:
    void removeStaleFiles();
    void write();

    std::string m_folder;
    std::string m_file;
    struct Entry {
        std::int64_t expiry;
        std::uint64_t pageID;
        std::string address;
    };
    std::vector<Entry> m_entries;
};
