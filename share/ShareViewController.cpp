#include "share/ShareViewController.h"

#include "base/FileSystem.h"
#include "base/Uuid.h"
#include "platform/Files.h"
#include "platform/Languages.h"
#include "platform/UniformType.h"
#include "shared/IncomingShareStore.h"

#include <utility>

// The state of one press of Post. Loader answers find it through a weak reference: once the controller has
// dropped it (the post ended, or the sheet was cancelled), a late answer only releases its copy.
struct ShareViewController::PostTask {
    ShareViewController* owner = nullptr;
    std::vector<std::shared_ptr<ItemProvider>> providers;
    std::size_t next = 0;
    // Each copy removes its folder when it goes, so dropping the task is the clean-up.
    std::vector<TemporaryCopy> copiedFiles;
    std::vector<std::string> texts;
};

namespace {

std::string lastComponent(std::string_view name)
{
    auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The extension of a name's last component; a leading or trailing full stop makes none.
std::string extensionOf(std::string_view name)
{
    auto component = lastComponent(name);
    auto dot = component.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == component.size())
        return {};
    return component.substr(dot + 1);
}

std::string copyName(const std::filesystem::path& source, const std::optional<std::string>& suggestedName)
{
    auto sourceName = source.filename().string();
    auto name = suggestedName && !suggestedName->empty() ? *suggestedName : sourceName;
    if (extensionOf(name).empty()) {
        if (auto extension = extensionOf(sourceName); !extension.empty())
            name += "." + extension;
    }
    name = lastComponent(name);
    // A suggested name such as "..", or one ending in "/", names no file inside the copy's folder.
    if (name.empty() || name == "." || name == "..")
        name = sourceName;
    return name;
}

std::string joinedWithLineFeeds(const std::vector<std::string>& texts)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            joined += '\n';
        joined += texts[i];
    }
    return joined;
}

} // namespace

ShareViewController::ShareViewController(ComposeSheet& sheet, ExtensionServices services)
    : m_sheet(sheet)
    , m_services(std::move(services))
{
}

ShareViewController::~ShareViewController() { endTask(); }

bool ShareViewController::prefersPersian()
{
    auto languages = Languages::preferred();
    return !languages.empty() && languages.front().starts_with("fa");
}

void ShareViewController::viewDidLoad()
{
    m_sheet.setTitle(title);
    m_sheet.setPlaceholder(prefersPersian() ? placeholderPersian : placeholder);
}

bool ShareViewController::isContentValid() { return !m_saving; }

void ShareViewController::didSelectPost()
{
    if (m_saved) {
        if (auto* context = m_sheet.extensionContext())
            context->completeRequest();
        return;
    }
    // Post is disabled while a post is under way; a shortcut that still reaches here starts nothing.
    if (m_saving)
        return;
    m_saving = true;
    m_sheet.validateContent();

    auto providers = attachments();
    if (providers.size() > maxAttachments) {
        auto error = IncomingShareStore::failure(prefersPersian() ? tooManyItemsPersian : tooManyItems);
        m_saving = false;
        m_sheet.validateContent();
        showError(error);
        return;
    }

    m_task = std::make_shared<PostTask>();
    m_task->owner = this;
    m_task->providers = std::move(providers);
    // The post runs on the main thread, after this press has been handled.
    m_services.toMainThread([weak = std::weak_ptr(m_task)] {
        if (auto task = weak.lock(); task && task->owner)
            task->owner->startPost(task);
    });
}

void ShareViewController::didSelectCancel()
{
    // A load still under way finds no task when it answers, and its copy is removed then.
    endTask();
}

std::vector<std::shared_ptr<ItemProvider>> ShareViewController::attachments()
{
    std::vector<std::shared_ptr<ItemProvider>> providers;
    auto* context = m_sheet.extensionContext();
    if (!context)
        return providers;
    for (auto& item : context->inputItems()) {
        for (auto& provider : item.attachments) {
            if (provider)
                providers.push_back(provider);
        }
    }
    return providers;
}

void ShareViewController::startPost(const std::shared_ptr<PostTask>& task)
{
    task->copiedFiles.clear();
    task->texts.clear();
    if (auto message = m_sheet.contentText().value_or(""); !message.empty())
        task->texts.push_back(std::move(message));
    loadNext(task);
}

ShareViewController::Deliver ShareViewController::deliverTo(const std::shared_ptr<PostTask>& task)
{
    // Called on the provider's thread; the result continues the post on the main thread.
    return [weak = std::weak_ptr(task), toMainThread = m_services.toMainThread](Result<Loaded> loaded) {
        toMainThread([weak, loaded = std::move(loaded)]() mutable {
            if (auto task = weak.lock(); task && task->owner)
                task->owner->resume(task, std::move(loaded));
        });
    };
}

void ShareViewController::loadNext(const std::shared_ptr<PostTask>& task)
{
    if (task->next == task->providers.size())
        return finish(task);
    auto provider = task->providers[task->next++];

    // The first registered type that is data, but neither text nor a link: the item's own file type.
    std::optional<std::string> fileType;
    for (auto& identifier : provider->registeredTypeIdentifiers()) {
        if (UniformType::isKnown(identifier) && UniformType::conformsTo(identifier, UniformType::data)
            && !UniformType::conformsTo(identifier, UniformType::text)
            && !UniformType::conformsTo(identifier, UniformType::url)) {
            fileType = identifier;
            break;
        }
    }
    auto suggestedName = provider->suggestedName();
    auto deliver = deliverTo(task);
    using IncomingShareStore::failure;

    if (provider->hasItemConformingToTypeIdentifier(UniformType::fileURL)) {
        provider->loadItem(UniformType::fileURL, ItemHandler([deliver](ProvidedItem item, std::optional<Error> error) {
            if (auto* url = std::get_if<Url>(&item)) {
                if (auto path = url->filePath()) {
                    auto copy = copyFile(*path, std::nullopt);
                    return deliver(copy ? Result<Loaded>(std::move(*copy)) : failWith(copy.error()));
                }
            }
            deliver(failWith(error.value_or(failure(IncomingShareStore::fileUnavailable))));
        }));
    } else if (fileType) {
        provider->loadFileRepresentation(*fileType,
            FileHandler([deliver, suggestedName](std::optional<std::filesystem::path> file, std::optional<Error> error) {
                // The handed file lasts only as long as this handler: copy it here, on the provider's thread.
                if (file) {
                    auto copy = copyFile(*file, suggestedName);
                    return deliver(copy ? Result<Loaded>(std::move(*copy)) : failWith(copy.error()));
                }
                deliver(failWith(error.value_or(failure(IncomingShareStore::fileUnavailable))));
            }));
    } else if (provider->hasItemConformingToTypeIdentifier(UniformType::url)) {
        provider->loadItem(UniformType::url, ItemHandler([deliver](ProvidedItem item, std::optional<Error> error) {
            if (error)
                return deliver(failWith(std::move(*error)));
            if (auto* url = std::get_if<Url>(&item))
                return deliver(Loaded(url->text()));
            deliver(Loaded());
        }));
    } else if (provider->hasItemConformingToTypeIdentifier(UniformType::text)) {
        provider->loadItem(UniformType::text, ItemHandler([deliver](ProvidedItem item, std::optional<Error> error) {
            if (error)
                return deliver(failWith(std::move(*error)));
            if (auto* text = std::get_if<std::string>(&item))
                return deliver(Loaded(std::move(*text)));
            deliver(Loaded());
        }));
    } else {
        fail(failure(cannotShare));
    }
}

void ShareViewController::resume(const std::shared_ptr<PostTask>& task, Result<Loaded> loaded)
{
    if (!loaded)
        return fail(loaded.error());
    if (auto* copy = std::get_if<TemporaryCopy>(&*loaded))
        task->copiedFiles.push_back(std::move(*copy));
    else if (auto* text = std::get_if<std::string>(&*loaded))
        task->texts.push_back(std::move(*text));
    loadNext(task);
}

void ShareViewController::finish(const std::shared_ptr<PostTask>& task)
{
    std::int64_t total = 0;
    std::vector<Url> urls;
    for (auto& copy : task->copiedFiles) {
        auto attributes = FileSystem::attributes(copy.file());
        if (!attributes)
            return fail(attributes.error());
        total += attributes->size.value_or(0);
        urls.push_back(Url::fileURL(copy.file().string()));
    }
    if (total > IncomingShareStore::maxTotal)
        return fail(IncomingShareStore::failure(filesTooLarge));

    auto share = IncomingShareStore::save(urls, joinedWithLineFeeds(task->texts));
    if (!share)
        return fail(share.error());

    // Post stays disabled: the sheet is closing.
    m_saved = true;
    if (auto link = Url::parse(chatLink))
        m_services.openURL(*link);
    if (auto* context = m_sheet.extensionContext())
        context->completeRequest();
    endTask();
}

void ShareViewController::fail(const Error& error)
{
    m_saving = false;
    m_sheet.validateContent();
    showError(error);
    endTask();
}

void ShareViewController::endTask()
{
    if (auto task = std::exchange(m_task, nullptr)) {
        task->owner = nullptr;
        task->copiedFiles.clear();
    }
}

void ShareViewController::showError(const Error& error)
{
    if (m_sheet.hasWindow())
        m_sheet.beginErrorAlert(error);
}

Result<TemporaryCopy> ShareViewController::copyFile(const std::filesystem::path& source,
    const std::optional<std::string>& suggestedName)
{
    // Nothing runs sandboxed here, so there is no scoped access to the source to start or stop.
    auto attributes = FileSystem::attributes(source);
    if (!attributes)
        return failWith(attributes.error());
    if (!attributes->isRegularFile || attributes->isSymbolicLink || !attributes->size
        || *attributes->size > IncomingShareStore::maxFile)
        return failWith(IncomingShareStore::failure(fileTooLarge));

    auto temporary = Files::temporaryDirectory();
    if (!temporary)
        return failWith(temporary.error());
    auto folder = *temporary / Uuid::random();
    if (auto created = FileSystem::createDirectories(folder); !created)
        return failWith(created.error());
    // From here the copy owns the folder: a failed copy removes it on the way out.
    TemporaryCopy copy(folder, folder / copyName(source, suggestedName));
    if (auto copied = FileSystem::copyFile(source, copy.file()); !copied)
        return failWith(copied.error());
    return copy;
}
