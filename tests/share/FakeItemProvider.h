#pragma once

#include "platform/ItemProvider.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the fake providers of one test did: every load in order, and how many were under way at once.
// Answers come on threads of their own, like a real provider's; joinAll() waits for them.
class LoadLog {
public:
    ~LoadLog() { joinAll(); }

    std::vector<std::string> calls() const;
    int mostAtOnce() const;
    void joinAll();

    // While held, providers keep their answers back.
    void hold();
    void release();

    void started(std::string call);
    void answering();
    void run(std::function<void()> work);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    std::vector<std::string> m_calls;
    int m_underWay = 0;
    int m_mostAtOnce = 0;
    std::vector<std::thread> m_threads;
};

class FakeItemProvider final : public ItemProvider {
public:
    struct ItemAnswer {
        ProvidedItem item;
        std::optional<Error> error;
    };
    struct FileAnswer {
        std::optional<std::filesystem::path> file;
        std::optional<Error> error;
    };

    FakeItemProvider(std::shared_ptr<LoadLog> log, std::vector<std::string> types,
        std::optional<std::string> suggestedName = std::nullopt);

    // The answer to a load of exactly this identifier. A handed file is removed once the handler has
    // returned, as a real provider's is; a load without an answer fails.
    FakeItemProvider& answerItem(std::string type, ItemAnswer answer);
    FakeItemProvider& answerFile(std::string type, FileAnswer answer);

    std::vector<std::string> registeredTypeIdentifiers() const override { return m_types; }
    std::optional<std::string> suggestedName() const override { return m_suggestedName; }
    bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const override;
    void loadItem(std::string_view typeIdentifier, ItemHandler handler) override;
    void loadFileRepresentation(std::string_view typeIdentifier, FileHandler handler) override;

private:
    std::shared_ptr<LoadLog> m_log;
    std::vector<std::string> m_types;
    std::optional<std::string> m_suggestedName;
    std::map<std::string, ItemAnswer, std::less<>> m_items;
    std::map<std::string, FileAnswer, std::less<>> m_files;
};
