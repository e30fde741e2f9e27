/*
 * Plays an item provider whose answers are prepared by the test and delivered on separate threads,
 * while a LoadLog shared by the providers records the traffic. A load is logged on the caller's
 * thread, its answer is looked up there, and a new thread then waits in answering() until the log
 * is not held before it calls the handler. The log owns those threads and joins them, at the
 * latest when it is destroyed.
 */
#include "FakeItemProvider.h"

#include "platform/UniformType.h"

#include <algorithm>
#include <memory>

std::vector<std::string> LoadLog::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int LoadLog::mostAtOnce() const
{
    std::lock_guard lock(m_mutex);
    return m_mostAtOnce;
}

void LoadLog::joinAll()
{
    // Held answers must be let go first, or their threads would wait in answering() and the joins
    // below would never return.
    release();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // The threads are taken out under the lock but joined without it, because each needs the
        // same mutex in answering() to finish.
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread.join();
}

void LoadLog::started(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    // Counts this load before comparing: with one under way, a second start makes 2 and the peak
    // becomes 2.
    m_mostAtOnce = std::max(m_mostAtOnce, ++m_underWay);
}

void LoadLog::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void LoadLog::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_released.notify_all();
}

void LoadLog::answering()
{
    // Counted down before the handler runs: the controller may start the next load only after it.
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [&] { return !m_held; });
    --m_underWay;
}

void LoadLog::run(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back(std::move(work));
}

FakeItemProvider::FakeItemProvider(std::shared_ptr<LoadLog> log, std::vector<std::string> types,
    std::optional<std::string> suggestedName)
    : m_log(std::move(log))
    , m_types(std::move(types))
    , m_suggestedName(std::move(suggestedName))
{
}

FakeItemProvider& FakeItemProvider::answerItem(std::string type, ItemAnswer answer)
{
    m_items.insert_or_assign(std::move(type), std::move(answer));
    return *this;
}

FakeItemProvider& FakeItemProvider::answerFile(std::string type, FileAnswer answer)
{
    m_files.insert_or_assign(std::move(type), std::move(answer));
    return *this;
}

bool FakeItemProvider::hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const
{
    return std::ranges::any_of(m_types, [&](auto& type) { return UniformType::conformsTo(type, typeIdentifier); });
}

void FakeItemProvider::loadItem(std::string_view typeIdentifier, ItemHandler handler)
{
    m_log->started("item " + std::string(typeIdentifier));
    auto found = m_items.find(typeIdentifier);
    // The answer is copied, so the thread does not depend on the provider still existing.
    ItemAnswer answer = found != m_items.end()
        ? found->second
        : ItemAnswer {std::monostate {}, Error {"Fake", 2, "no item for " + std::string(typeIdentifier)}};
    // std::function needs a callable that can be copied; sharing the handler gives the lambda
    // that.
    auto shared = std::make_shared<ItemHandler>(std::move(handler));
    m_log->run([log = m_log.get(), shared, answer] {
        log->answering();
        (*shared)(answer.item, answer.error);
    });
}

void FakeItemProvider::loadFileRepresentation(std::string_view typeIdentifier, FileHandler handler)
{
    m_log->started("file " + std::string(typeIdentifier));
    auto found = m_files.find(typeIdentifier);
    FileAnswer answer = found != m_files.end()
        ? found->second
        : FileAnswer {std::nullopt, Error {"Fake", 2, "no file for " + std::string(typeIdentifier)}};
    auto shared = std::make_shared<FileHandler>(std::move(handler));
    m_log->run([log = m_log.get(), shared, answer] {
        log->answering();
        (*shared)(answer.file, answer.error);
        // Removal waits for the handler to return, and the error_code overload keeps a failed
        // removal from throwing on this thread.
        if (answer.file) {
            std::error_code ignored;
            std::filesystem::remove(*answer.file, ignored);
        }
    });
}
