#pragma once

#include "shared/IncomingShareStore.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads share.json as it streams past, building the Share directly: values under keys a manifest does not
// have are skipped without being built, and a list of more files than a share can hold ends the reading at
// that file. A manifest made huge on purpose therefore costs a pass over its bytes at most, and usually
// far less. Otherwise it gives exactly what decoding the whole document would: keys in any order, further
// keys ignored, and of a key given twice the last one counts.
class ShareManifestReader {
public:
    static std::optional<Share> read(std::string_view json, std::size_t maxFiles);

    // The parser's events (nlohmann's SAX interface); each gives false to stop reading.
    using json = nlohmann::json;
    bool null();
    bool boolean(bool);
    bool number_integer(json::number_integer_t value);
    bool number_unsigned(json::number_unsigned_t value);
    bool number_float(json::number_float_t, const json::string_t&);
    bool string(json::string_t& value);
    bool binary(json::binary_t&);
    bool start_object(std::size_t);
    bool key(json::string_t& name);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array();
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&);

private:
    explicit ShareManifestReader(std::size_t maxFiles) : m_maxFiles(maxFiles) { }

    // A key's value as last given: absent, of the wrong kind, or taken.
    template <typename T>
    struct Slot {
        enum class State { Missing, Wrong, Set } state = State::Missing;
        T value {};
        void set(T v) { value = std::move(v), state = State::Set; }
        void wrong() { value = {}, state = State::Wrong; }
        bool isSet() const { return state == State::Set; }
    };
    enum class Key { Id, Text, Files, Name, Type, Size, Other };
    // Where the next value lands: the manifest object, its files list, or one file's object.
    enum class Level { Document, Manifest, Files, File };

    bool scalar(std::optional<std::string> text, std::optional<std::int64_t> integer);
    bool startContainer(bool isArray);
    bool endContainer();

    std::size_t m_maxFiles;
    Level m_level = Level::Document;
    int m_skipping = 0; // depth inside a value that is being skipped
    Key m_key = Key::Other;
    Slot<std::string> m_id, m_text;
    Slot<std::vector<SharedFile>> m_files;
    // The files list being read, and whether every entry so far is a well-formed file.
    std::vector<SharedFile> m_list;
    bool m_listValid = true;
    std::size_t m_entries = 0;
    Slot<std::string> m_name, m_type;
    Slot<std::int64_t> m_size;
};
