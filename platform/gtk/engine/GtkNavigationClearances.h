#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The main-frame loads this process allowed, in a file of its own that the web processes read before a top-level
// request leaves (see platform/gtk/protocol/NavigationProtocol.h). Each entry belongs to one web view's page
// and lets its address into that page's main frame, and no other, until it expires.
//
// The engine may carry a view's navigation on in a page it makes in another web process (a new window's first
// page; a page that goes to another site in a window no page opened), whose id this side learns only once it
// commits. Such a fresh page finds the address in an entry for fresh pages, which names no page: what keeps it
// to the view that let the address in is that every top-level load of a page follows its own view's decision.
// So while any view lets a navigation to an address go without letting it into its main frame (a frame nobody
// could name, taken for a subframe), the address is contested: its fresh entries go, before that view's request
// can leave, and no new ones are made until the contest expires. A page of such a view never finds an entry of
// another view, and the worst a hostile frame can do is keep a sign-in to that very address from a fresh page.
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

    // Lets the address into the main frame of the page, and into a fresh page unless the address is contested.
    void grant(std::uint64_t pageID, std::string address);
    // A view let a navigation to the address go without letting it into its main frame.
    void contest(std::string address);

private:
    void removeStaleFiles();
    void removeExpired(std::int64_t now);
    void write();

    std::string m_folder;
    std::string m_file;
    struct Entry {
        std::int64_t expiry;
        std::uint64_t pageID;
        std::string address;
    };
    std::vector<Entry> m_entries;
    struct Contest {
        std::int64_t expiry;
        std::string address;
    };
    std::vector<Contest> m_contests;
    std::int64_t m_allContestedUntil = 0;
};
