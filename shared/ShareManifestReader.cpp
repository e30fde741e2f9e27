/*
 * Turns the parser's events into a Share with a small state machine: m_level tells which container
 * is open, m_key which field the next value belongs to, and m_skipping how deep the reader is
 * inside an ignored value. Values of a wrong kind mark their slot and reading goes on, so a later
 * duplicate key can still put them right; returning false ends the reading for good. The result
 * counts only if id, text and files are all set at the end.
 */
#include "shared/ShareManifestReader.h"

#include <cstdint>
#include <limits>

std::optional<Share> ShareManifestReader::read(std::string_view text, std::size_t maxFiles)
{
    ShareManifestReader reader(maxFiles);
    if (!json::sax_parse(text, &reader))
        return std::nullopt;
    if (!reader.m_id.isSet() || !reader.m_text.isSet() || !reader.m_files.isSet())
        return std::nullopt;
    return Share {std::move(reader.m_id.value), std::move(reader.m_text.value), std::move(reader.m_files.value)};
}

// Both arguments empty stand for a value that is neither text nor a whole number within range,
// such as null, a boolean or a fraction.
bool ShareManifestReader::scalar(std::optional<std::string> text, std::optional<std::int64_t> integer)
{
    if (m_skipping)
        return true;
    switch (m_level) {
    case Level::Document:
        return false; // the manifest is an object
    case Level::Manifest:
        if (m_key == Key::Id || m_key == Key::Text) {
            auto& slot = m_key == Key::Id ? m_id : m_text;
            text ? slot.set(std::move(*text)) : slot.wrong();
        } else if (m_key == Key::Files) {
            m_files.wrong();
        }
        return true;
    case Level::Files:
        // A bare value such as 5 is no file: it spoils the list, yet still counts towards the
        // limit, so with a limit of 10 the eleventh entry stops the reading.
        m_listValid = false;
        return ++m_entries <= m_maxFiles;
    case Level::File:
        if (m_key == Key::Name || m_key == Key::Type) {
            auto& slot = m_key == Key::Name ? m_name : m_type;
            text ? slot.set(std::move(*text)) : slot.wrong();
        } else if (m_key == Key::Size) {
            integer ? m_size.set(*integer) : m_size.wrong();
        }
        return true;
    }
    return false;
}

bool ShareManifestReader::startContainer(bool isArray)
{
    if (m_skipping) {
        // Only the depth matters here: for an ignored [[1]] the first bracket sets 1, the second
        // makes it 2, and the closing ones bring it back to 0, where normal reading resumes.
        ++m_skipping;
        return true;
    }
    switch (m_level) {
    case Level::Document:
        m_level = Level::Manifest;
        return !isArray;
    case Level::Manifest:
        if (m_key == Key::Files && isArray) {
            // A second files key starts afresh, so neither the entries nor a fault of the earlier
            // list carry over.
            m_list.clear();
            m_listValid = true;
            m_entries = 0;
            m_level = Level::Files;
            return true;
        }
        if (m_key == Key::Id)
            m_id.wrong();
        else if (m_key == Key::Text)
            m_text.wrong();
        else if (m_key == Key::Files)
            m_files.wrong();
        m_skipping = 1;
        return true;
    case Level::Files:
        // No share holds more files: the rest of such a list is not worth reading.
        if (++m_entries > m_maxFiles)
            return false;
        if (isArray) {
            m_listValid = false;
            m_skipping = 1;
            return true;
        }
        // The slots are shared by all entries: without this reset a file lacking its size would
        // pass with the one before it.
        m_name = {};
        m_type = {};
        m_size = {};
        m_level = Level::File;
        return true;
    case Level::File:
        if (m_key == Key::Name)
            m_name.wrong();
        else if (m_key == Key::Type)
            m_type.wrong();
        else if (m_key == Key::Size)
            m_size.wrong();
        m_skipping = 1;
        return true;
    }
    return false;
}

bool ShareManifestReader::endContainer()
{
    if (m_skipping) {
        --m_skipping;
        return true;
    }
    switch (m_level) {
    case Level::File:
        if (m_name.isSet() && m_type.isSet() && m_size.isSet())
            m_list.push_back({std::move(m_name.value), std::move(m_type.value), m_size.value});
        else
            m_listValid = false;
        m_level = Level::Files;
        return true;
    case Level::Files:
        // One bad entry refuses the whole list, but this is settled only when the list closes.
        m_listValid ? m_files.set(std::move(m_list)) : m_files.wrong();
        m_list = {};
        m_level = Level::Manifest;
        return true;
    case Level::Manifest:
        m_level = Level::Document;
        return true;
    case Level::Document:
        return false;
    }
    return false;
}

bool ShareManifestReader::null() { return scalar(std::nullopt, std::nullopt); }
bool ShareManifestReader::boolean(bool) { return scalar(std::nullopt, std::nullopt); }
bool ShareManifestReader::number_integer(json::number_integer_t value) { return scalar(std::nullopt, value); }

bool ShareManifestReader::number_unsigned(json::number_unsigned_t value)
{
    // The parser reports whole numbers without a minus sign here. One above 9223372036854775807
    // does not fit the signed size, so it counts as the wrong kind instead of turning negative.
    if (value > json::number_unsigned_t(std::numeric_limits<std::int64_t>::max()))
        return scalar(std::nullopt, std::nullopt);
    return scalar(std::nullopt, std::int64_t(value));
}

// Even 5.0 is refused as a size, since it is written as a fraction.
bool ShareManifestReader::number_float(json::number_float_t, const json::string_t&) { return scalar(std::nullopt, std::nullopt); }
bool ShareManifestReader::string(json::string_t& value) { return scalar(std::move(value), std::nullopt); }
bool ShareManifestReader::binary(json::binary_t&) { return scalar(std::nullopt, std::nullopt); }
bool ShareManifestReader::start_object(std::size_t) { return startContainer(false); }
bool ShareManifestReader::end_object() { return endContainer(); }
bool ShareManifestReader::start_array(std::size_t) { return startContainer(true); }
bool ShareManifestReader::end_array() { return endContainer(); }
bool ShareManifestReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

bool ShareManifestReader::key(json::string_t& name)
{
    if (m_skipping)
        return true;
    // The same word means different things by level: "name" directly in the manifest is Other, as
    // is "id" inside a file, and scalar drops what stands under Other.
    if (m_level == Level::Manifest)
        m_key = name == "id" ? Key::Id : name == "text" ? Key::Text : name == "files" ? Key::Files : Key::Other;
    else if (m_level == Level::File)
        m_key = name == "name" ? Key::Name : name == "type" ? Key::Type : name == "size" ? Key::Size : Key::Other;
    return true;
}
