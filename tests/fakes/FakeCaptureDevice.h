#pragma once

#include "platform/CaptureDevice.h"

#include <deque>
#include <map>
#include <utility>

// Answers the authorisation state the test set; access requests wait until the test answers them.
class FakeCaptureDevice final : public CaptureDevice {
public:
    CaptureAuthorizationStatus authorizationStatus(CaptureMediaType type) override
    {
        ++statusQueries[type];
        auto found = status.find(type);
        return found == status.end() ? CaptureAuthorizationStatus::NotDetermined : found->second;
    }

    void requestAccess(CaptureMediaType type, Once<bool> completion) override
    {
        requests.emplace_back(type, std::move(completion));
    }

    // Answers the oldest waiting request, as the system does when the user decides.
    void answer(bool granted)
    {
        auto request = std::move(requests.front());
        requests.pop_front();
        request.second(granted);
    }

    std::map<CaptureMediaType, CaptureAuthorizationStatus> status;
    std::map<CaptureMediaType, int> statusQueries;
    std::deque<std::pair<CaptureMediaType, Once<bool>>> requests;
};

// The double the app's code finds as CaptureDevice::shared() in unit tests.
FakeCaptureDevice& fakeCaptureDevice();
