#pragma once

#include "platform/ItemProvider.h"

#include <atomic>
#include <memory>
#include <string>
#include <variant>

// An item handed to pelmir-share: a local file, a link, a text, or data in memory (a pasted or dropped image).
// Loads answer on a thread of their own, as the controller expects of any provider.
class GtkItemProvider final : public ItemProvider {
public:
    struct Data {
        std::string mimeType;
        std::string extension;
        std::shared_ptr<const std::string> bytes;
    };

    static std::shared_ptr<GtkItemProvider> file(std::filesystem::path path);
    static std::shared_ptr<GtkItemProvider> link(Url url);
    static std::shared_ptr<GtkItemProvider> text(std::string text);
    // Data that has no file of its own; a load writes it to a private file that lasts as long as the handler.
    static std::shared_ptr<GtkItemProvider> data(Data data, std::string suggestedName);

    // What the sheet shows for the item: a name, and the icon of its kind.
    std::string title() const;
    std::string iconName() const;

    std::vector<std::string> registeredTypeIdentifiers() const override;
    std::optional<std::string> suggestedName() const override { return m_suggestedName; }
    bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const override;
    void loadItem(std::string_view typeIdentifier, ItemHandler handler) override;
    void loadFileRepresentation(std::string_view typeIdentifier, FileHandler handler) override;

    // Whether a load's worker still runs; the program waits for them before it ends, so that no private
    // copy outlives it.
    static bool loadsUnderWay();

private:
    using Payload = std::variant<std::filesystem::path, Url, std::string, Data>;
    GtkItemProvider(Payload payload, std::optional<std::string> suggestedName);

    Payload m_payload;
    std::optional<std::string> m_suggestedName;
};
