#pragma once

#include "main/WorkspaceOrigins.h"
#include "platform/ScriptMessage.h"

#include <memory>
#include <string>
#include <string_view>

class SavedFiles;

// "pelmirSavedFiles": the page saves chat attachments where the user picks, and asks after files saved or
// picked before ("rememberOriginal", "save", "exists", "open"). The bridge only decides whether a message is
// trusted; the window's SavedFiles carries the request out.
class SavedFilesBridge final : public ScriptMessageHandler {
public:
    static constexpr const char* untrustedRequest = "Untrusted file request";
    static constexpr const char* invalidDownload = "Invalid download";
    static constexpr const char* invalidDownloadSource = "Invalid download source";
    static constexpr const char* fileUnavailable = "File unavailable";
    static constexpr const char* unknownFileAction = "Unknown file action";

    // Clicks a download anchor for the attachment; "url" and "name" are the call's arguments.
    static constexpr const char* anchorClickScript = "const anchor = document.createElement('a');\n"
                                                     "anchor.href = url;\n"
                                                     "anchor.download = name;\n"
                                                     "document.body.appendChild(anchor);\n"
                                                     "try { anchor.click(); } finally { anchor.remove(); }";

    // Trusts the frames WorkspaceOrigins trusts on the link hosts; once the files are gone (their window with
    // them), or with none, it trusts nothing.
    explicit SavedFilesBridge(WorkspaceOrigins::Lineage = {}, std::weak_ptr<SavedFiles> = {});

    // 64 hexadecimal digits (their full-width forms too), counted as the user sees them.
    static bool isValidID(std::string_view);

    std::optional<ScriptError> refuseSender(const ScriptMessage&) const override;

private:
    void handleScriptMessage(const ScriptMessage&, ScriptReply) override;

    WorkspaceOrigins::Lineage m_lineage;
    std::weak_ptr<SavedFiles> m_files;
};
