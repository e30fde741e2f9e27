/*
 * Hands out a token for each activity begun and marks the activity's record as ended when that
 * token is destroyed. Record and token share ownership, so the record can still be read after the
 * token has gone, and a token may outlive the list.
 */
#pragma once

#include "platform/ProcessActivity.h"

#include <memory>
#include <string>
#include <vector>

// Records the activities begun and whether each has ended.
class FakeProcessActivity final : public ProcessActivity {
public:
    struct Activity {
        std::uint64_t options = 0;
        std::string reason;
        bool ended = false;
    };

    std::unique_ptr<Token> beginActivity(std::uint64_t options, const std::string& reason) override
    {
        auto activity = std::make_shared<Activity>(Activity {options, reason, false});
        activities.push_back(activity);
        return std::make_unique<HeldToken>(activity);
    }

    // Counts tokens not yet destroyed: three begun and one released gives 2. Ended records stay in
    // the list.
    int held() const
    {
        int count = 0;
        for (auto& activity : activities)
            count += activity->ended ? 0 : 1;
        return count;
    }

    std::vector<std::shared_ptr<Activity>> activities;

private:
    class HeldToken final : public Token {
    public:
        explicit HeldToken(std::shared_ptr<Activity> activity) : m_activity(std::move(activity)) { }
        ~HeldToken() override { m_activity->ended = true; }

    private:
        std::shared_ptr<Activity> m_activity;
    };
};

// The double the app's code finds as ProcessActivity::processInfo() in unit tests.
FakeProcessActivity& fakeProcessInfo();
