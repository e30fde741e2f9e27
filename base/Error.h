#pragma once

#include <expected>
#include <string>

// A failure as the user sees it: the description is shown or sent to the page as it stands.
struct Error {
    std::string domain;
    int code = 0;
    std::string description;

    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> failWith(Error error) { return std::unexpected<Error>(std::move(error)); }

// An error of the operating system, keeping its own wording.
Error posixError(int errnum, const std::string& context = {});
