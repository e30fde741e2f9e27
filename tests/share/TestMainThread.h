#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The main thread of a test: work posted from any thread runs when the test turns the loop.
class TestMainThread {
public:
    void post(std::move_only_function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        m_posted.notify_one();
    }

    std::function<void(std::move_only_function<void()>)> poster()
    {
        return [this](std::move_only_function<void()> work) { post(std::move(work)); };
    }

    // Runs posted work until `done` holds; false when it does not within the bound.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120))
    {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            if (!m_posted.wait_until(lock, deadline, [&] { return !m_queue.empty(); }))
                return done();
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            work();
        }
        return true;
    }

    // Runs whatever is queued, including work that the queued work posts.
    void drain()
    {
        while (true) {
            std::unique_lock lock(m_mutex);
            if (m_queue.empty())
                return;
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            work();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::move_only_function<void()>> m_queue;
};
