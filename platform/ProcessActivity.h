#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The process information object's activities: while one is held, the system neither suspends the program
// nor ends it on its own.
class ProcessActivity {
public:
    // A held activity. Letting go of the token ends the activity, so none can outlive its owner.
    class Token {
    public:
        virtual ~Token() = default;
    };

    // A user-initiated activity that still lets the machine sleep when idle.
    static constexpr std::uint64_t userInitiatedAllowingIdleSystemSleep = 0x00EFFFFF;

    virtual ~ProcessActivity() = default;
    virtual std::unique_ptr<Token> beginActivity(std::uint64_t options, const std::string& reason) = 0;

    // The process's own: the desktop's facility in the app, a double in unit tests.
    static ProcessActivity& processInfo();
};
