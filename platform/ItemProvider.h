#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "platform/Once.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Something a provider handed over that is neither a location nor a text (raw data, for instance).
struct OtherItem {
    bool operator==(const OtherItem&) const = default;
};

// What an item load gives: nothing, a location (a local file or a link), a text, or something else.
using ProvidedItem = std::variant<std::monostate, Url, std::string, OtherItem>;

// The answer to an item load: the item and, independently, an error; either or both may be missing.
using ItemHandler = Once<ProvidedItem, std::optional<Error>>;

// The answer to a file load: a local file that is valid only while the handler runs, and an error;
// either or both may be missing.
using FileHandler = Once<std::optional<std::filesystem::path>, std::optional<Error>>;

// One shared item, offered in one or more types (see platform/UniformType.h for the identifiers).
// Handlers may be called on any thread, synchronously or later, and exactly once.
class ItemProvider {
public:
    virtual ~ItemProvider() = default;

    // In the provider's order of preference.
    virtual std::vector<std::string> registeredTypeIdentifiers() const = 0;
    virtual std::optional<std::string> suggestedName() const = 0;
    virtual bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const = 0;

    virtual void loadItem(std::string_view typeIdentifier, ItemHandler handler) = 0;
    virtual void loadFileRepresentation(std::string_view typeIdentifier, FileHandler handler) = 0;
};
