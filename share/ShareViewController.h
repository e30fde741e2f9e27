#pragma once

#include "base/Error.h"
#include "platform/ComposeServiceController.h"
#include "platform/ComposeSheet.h"
#include "platform/ExtensionMain.h"
#include "share/TemporaryCopy.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The share sheet's controller: on Post it turns every attachment into a file or a piece of text, stores them
// with the message as one share in the shared container, and opens the chat page of the app.
class ShareViewController final : public ComposeServiceController {
public:
    static constexpr const char* title = "Pelmir";
    static constexpr const char* placeholder
        = "Add a message. Files will be ready in Pelmir; open Pelmir to choose a person or channel.";
    static constexpr const char* placeholderPersian = "پیامی اضافه کنید. فایل\u200cها در پلمیر آماده می\u200cشوند؛ "
                                                      "برای انتخاب شخص یا کانال، پلمیر را باز کنید.";
    static constexpr const char* tooManyItems = "Share up to 10 items at a time.";
    static constexpr const char* tooManyItemsPersian = "هر بار حداکثر ۱۰ مورد اشتراک\u200cگذاری کنید.";
    static constexpr const char* cannotShare = "This content cannot be shared as a file.";
    static constexpr const char* fileTooLarge = "Choose a file up to 250 MB.";
    static constexpr const char* filesTooLarge = "Shared files exceed 500 MB.";
    static constexpr const char* chatLink = "pelmir://app/Chat?incomingShare=1";
    static constexpr std::size_t maxAttachments = 10;

    ShareViewController(ComposeSheet& sheet, ExtensionServices services);
    ~ShareViewController() override;
    ShareViewController(const ShareViewController&) = delete;
    ShareViewController& operator=(const ShareViewController&) = delete;

    void viewDidLoad() override;
    bool isContentValid() override;
    void didSelectPost() override;
    void didSelectCancel() override;

    // A post is under way (Post is disabled); a share has been committed.
    bool saving() const { return m_saving; }
    bool saved() const { return m_saved; }

private:
    struct PostTask;
    // What one loader gives: nothing, a private copy of a file, or a text.
    using Loaded = std::variant<std::monostate, TemporaryCopy, std::string>;
    using Deliver = std::function<void(Result<Loaded>)>;

    static bool prefersPersian();
    static Result<TemporaryCopy> copyFile(const std::filesystem::path& source,
        const std::optional<std::string>& suggestedName);

    std::vector<std::shared_ptr<ItemProvider>> attachments();
    Deliver deliverTo(const std::shared_ptr<PostTask>& task);
    void startPost(const std::shared_ptr<PostTask>& task);
    void loadNext(const std::shared_ptr<PostTask>& task);
    void resume(const std::shared_ptr<PostTask>& task, Result<Loaded> loaded);
    void finish(const std::shared_ptr<PostTask>& task);
    void fail(const Error& error);
    void endTask();
    void showError(const Error& error);

    ComposeSheet& m_sheet;
    ExtensionServices m_services;
    bool m_saving = false;
    bool m_saved = false;
    std::shared_ptr<PostTask> m_task;
};
