/*
 * Pairs a download with the delegate that steers it: the delegate names the destination through a
 * reply that must be answered exactly once, possibly after the call has returned, and is told of
 * the finish or failure.
 */
#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "platform/Once.h"
#include "platform/WebView.h"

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
    virtual void setDelegate(DownloadDelegate*) = 0;
    virtual void cancel() = 0;
};
