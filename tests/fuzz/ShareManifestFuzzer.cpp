// Any bytes as a share manifest, and any share written as one: the manifest form never breaks.
#include "FuzzCheck.h"
#include "shared/IncomingShareStore.h"

namespace {

using json = nlohmann::json;

bool isManifest(const json& value)
{
    auto typed = [](const json& object, const char* key, auto test) {
        auto found = object.find(key);
        return found != object.end() && (found.value().*test)();
    };
    if (!value.is_object() || !typed(value, "id", &json::is_string) || !typed(value, "text", &json::is_string)
        || !typed(value, "files", &json::is_array) || value["files"].size() > IncomingShareStore::maxFiles)
        return false;
    for (auto& file : value["files"]) {
        if (!file.is_object() || !typed(file, "name", &json::is_string) || !typed(file, "type", &json::is_string)
            || !typed(file, "size", &json::is_number_integer))
            return false;
        if (file["size"].is_number_unsigned() && file["size"].get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return false;
    }
    return true;
}

bool utf8(const Share& share)
{
    if (!Fuzz::isUTF8(share.id) || !Fuzz::isUTF8(share.text))
        return false;
    for (auto& file : share.files)
        if (!Fuzz::isUTF8(file.name) || !Fuzz::isUTF8(file.type))
            return false;
    return true;
}

// What any share, decoded or made up, must survive.
void checkWritten(const Share& share)
{
    auto text = IncomingShareStore::encode(share);
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    FUZZ_CHECK(Fuzz::isUTF8(text));
    auto value = json::parse(text, nullptr, false);
    FUZZ_CHECK(isManifest(value) && value.size() == 3);
    auto back = IncomingShareStore::decode(text);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->files.size() == share.files.size());
    for (std::size_t i = 0; i < share.files.size(); ++i)
        FUZZ_CHECK(back->files[i].size == share.files[i].size);
    if (utf8(share))
        FUZZ_CHECK(*back == share);
    // Written again, the stored form does not drift.
    FUZZ_CHECK(IncomingShareStore::encode(*back) == text);

    auto result = IncomingShareStore::result(std::span(&share, 1));
    FUZZ_CHECK(result.has_value());
    FUZZ_CHECK(result->size() == 1 && (*result)["shares"].size() == 1);
    FUZZ_CHECK((*result)["shares"][0] == value);
    // The text the page is sent says the same.
    FUZZ_CHECK(json::parse(IncomingShareStore::resultText({share}), nullptr, false) == *result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = Fuzz::text(data, size);
    auto share = IncomingShareStore::decode(text);
    // Of a key given twice the last one counts, but the reading stops at a list of too many files even when
    // a later "files" replaces it: with more than one, only a refusal may differ from the whole document's.
    int filesKeys = 0;
    json::parser_callback_t countFiles = [&](int depth, json::parse_event_t event, json& parsed) {
        filesKeys += depth == 1 && event == json::parse_event_t::key && parsed == "files";
        return true;
    };
    auto whole = json::parse(text, countFiles, false);
    if (filesKeys <= 1)
        FUZZ_CHECK(share.has_value() == isManifest(whole));
    else
        FUZZ_CHECK(!share || isManifest(whole));
    if (share)
        checkWritten(*share);

    // The same bytes read as the parts of a share, as save() builds one from names on disk.
    Fuzz::Reader reader(data, size);
    Share made {reader.string(), reader.string(), {}};
    for (int count = reader.byte() % 11; count > 0; --count)
        made.files.push_back({reader.string(), reader.string(), reader.integer()});
    checkWritten(made);
    return 0;
}
