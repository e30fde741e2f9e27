#include "main/SavedFilesBridge.h"

#include "main/SavedFiles.h"

namespace {

// The length in bytes of the hexadecimal digit `text` starts with: 1 for 0-9, a-f and A-F, 3 for their
// full-width forms (U+FF10-FF19, U+FF21-FF26, U+FF41-FF46 in UTF-8); 0 when it starts with anything else.
std::size_t hexDigitLength(std::string_view text)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto c = byte(0);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        return 1;
    if (text.size() < 3 || c != 0xEF)
        return 0;
    auto second = byte(1), third = byte(2);
    if (second == 0xBC && ((third >= 0x90 && third <= 0x99) || (third >= 0xA1 && third <= 0xA6)))
        return 3;
    if (second == 0xBD && third >= 0x81 && third <= 0x86)
        return 3;
    return 0;
}

} // namespace

bool SavedFilesBridge::isValidID(std::string_view id)
{
    // A digit is one code point, and nothing joins two digits into one character: so the text is 64
    // characters of hexadecimal digits exactly when it is 64 code points, each a digit. A combining mark
    // after a digit makes a character that is no digit, and fails either way.
    std::size_t count = 0;
    while (!id.empty()) {
        auto length = hexDigitLength(id);
        if (length == 0 || ++count > 64)
            return false;
        id.remove_prefix(length);
    }
    return count == 64;
}

SavedFilesBridge::SavedFilesBridge(WorkspaceOrigins::Lineage lineage, std::weak_ptr<SavedFiles> files)
    : m_lineage(std::move(lineage))
    , m_files(std::move(files))
{
}

std::optional<ScriptError> SavedFilesBridge::refuseSender(const ScriptMessage& message) const
{
    if (m_files.expired() || !WorkspaceOrigins::trusted(message.frameInfo, WorkspaceOrigins::holds(m_lineage)))
        return ScriptError {untrustedRequest};
    return std::nullopt;
}

void SavedFilesBridge::handleScriptMessage(const ScriptMessage& message, ScriptReply reply)
{
    // The check ran at the entry; the files may still have gone with their window since.
    auto files = m_files.lock();
    if (!files || !message.body.is_object()) {
        reply(ScriptError {untrustedRequest});
        return;
    }
    files->request(message.body, message.frameInfo.securityOrigin.host, std::move(reply));
}
