#pragma once

#include "base/Url.h"
#include "platform/ScriptMessage.h"

#include <cstdint>
#include <string>

// What a workspace window keeps about the files passing through it.

// The page's request to save a chat attachment, waiting for the download it started; that download answers it.
struct ChatSave {
    std::string key; // "chat-download." + host + "." + id
    ScriptReply reply;
};

// A file the user picked for, or dropped on, a workspace page.
struct SelectedChatFile {
    Url url;
    std::int64_t size = 0;
    double modified = 0; // milliseconds since 1970
};
