#pragma once

#include "platform/WidgetCenter.h"

#include <functional>
#include <thread>
#include <vector>

// The widget centre as the test arranges it: placed widgets or a failure, reported at once, from another
// thread, later, or never.
class FakeWidgetCenter final : public WidgetCenter {
public:
    enum class Report { AtOnce, FromAnotherThread, Held, Dropped };
    using Completion = std::function<void(Result<std::vector<WidgetInfo>>)>;

    ~FakeWidgetCenter() override { joinThreads(); }

    void reloadAllTimelines() override { ++reloads; }

    void getCurrentConfigurations(Completion completion) override
    {
        ++queries;
        switch (report) {
        case Report::AtOnce:
            completion(placed);
            break;
        case Report::FromAnotherThread:
            threads.emplace_back([completion = std::move(completion), placed = placed]() mutable {
                completion(placed);
                completion = nullptr; // let go on this thread too
            });
            break;
        case Report::Held:
            held.push_back(std::move(completion));
            break;
        case Report::Dropped:
            break;
        }
    }

    void joinThreads()
    {
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }

    Result<std::vector<WidgetInfo>> placed = std::vector<WidgetInfo> {};
    Report report = Report::AtOnce;
    int reloads = 0, queries = 0;
    std::vector<Completion> held;
    std::vector<std::thread> threads;
};

// The double the app's code finds as sharedWidgetCenter() in unit tests.
FakeWidgetCenter& fakeWidgetCenter();
