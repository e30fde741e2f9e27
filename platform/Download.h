#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "platform/Once.h"
#include "platform/WebView.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class DownloadDelegate {
public:
    virtual ~DownloadDelegate() = default;
    // Naming no destination cancels the download.
    virtual void decideDestination(Download&, const NavigationResponse&, const std::string& suggestedFilename,
        Once<std::optional<std::filesystem::path>> decide) = 0;
    virtual void downloadDidFinish(Download&) = 0;
    virtual void downloadDidFail(Download&, const Error&) = 0;
};

class Download {
public:
    virtual ~Download() = default;
    virtual std::optional<Url> originalRequest() const = 0;
    // The frame that started the download, as the navigation decision that made it named it. A download the
    // engine started on its own, with no decision to say whose it is, has an unknown frame (an untrusted subframe).
    virtual FrameInfo initiatingFrame() const = 0;
    // What arrived of the body, and the length the response declared for it when that length counts the bytes
    // that arrive (none when it declared no length, or a content coding whose length is of the coded bytes).
    virtual std::int64_t receivedLength() const = 0;
    virtual std::optional<std::int64_t> declaredLength() const = 0;
    virtual void setDelegate(DownloadDelegate*) = 0;
    virtual void cancel() = 0;
};
