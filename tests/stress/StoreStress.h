/*
 * Builds files of pseudo-random bytes, writes them to disk for a saving process, and checks that a
 * stored share gives the same bytes back. One list of sources serves both ends: it is written out
 * as file URLs and later compared with the share by position, so its order must not change in
 * between. Failures travel up as assertion results, which lets a caller add its own context or
 * pass them on.
 */
#pragma once

#include "base/Base64.h"
#include "shared/IncomingShareStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Source files for a saving process, and the check that a listed share holds exactly them.
namespace StoreStress {

struct Source {
    std::string name;
    std::string bytes;
};

inline std::vector<Source> makeSources(const std::vector<std::pair<std::string, std::size_t>>& shape, unsigned seed)
{
    // One generator runs through all the files in order, so changing one size also changes the
    // bytes of the files after it. The same shape and seed give the same bytes on each run.
    std::mt19937_64 random(seed);
    std::vector<Source> sources;
    for (auto& [name, size] : shape) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes)
            byte = char(random());
        sources.push_back({name, std::move(bytes)});
    }
    return sources;
}

inline std::vector<Url> write(const TemporaryFolder& folder, const std::vector<Source>& sources)
{
    std::vector<Url> urls;
    for (auto& source : sources)
        urls.push_back(Url::fileURL(folder.write(source.name, source.bytes)));
    return urls;
}

// Reads one file of a share the way the page does: chunks from offset 0 until an empty one.
inline testing::AssertionResult readWhole(const std::string& id, std::int64_t index, std::string& out)
{
    out.clear();
    while (true) {
        // The next offset counts decoded bytes, not Base64 characters: after a chunk of 4 bytes,
        // sent as 8 characters, reading goes on at 4.
        auto chunk = IncomingShareStore::read(id, index, std::int64_t(out.size()));
        if (!chunk)
            return testing::AssertionFailure() << "read " << id << "/" << index << " at " << out.size() << ": "
                                               << chunk.error().description;
        if (chunk->empty())
            return testing::AssertionSuccess();
        auto bytes = Base64::decode(*chunk);
        // Text that decodes to no bytes must fail here, because the offset would stay where it was
        // and the loop would never end.
        if (!bytes || bytes->empty() || bytes->size() > std::size_t(IncomingShareStore::readChunk))
            return testing::AssertionFailure() << "bad chunk of " << id << "/" << index;
        out.append(bytes->begin(), bytes->end());
    }
}

// The share is complete: every file there, named, of the recorded size, with exactly the source's bytes.
inline testing::AssertionResult holdsExactly(const Share& share, const std::vector<Source>& sources)
{
    if (share.files.size() != sources.size())
        return testing::AssertionFailure() << share.id << " lists " << share.files.size() << " files";
    std::string bytes;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto& file = share.files[i];
        if (file.name != sources[i].name || file.size != std::int64_t(sources[i].bytes.size()))
            return testing::AssertionFailure()
                << share.id << " file " << i << " is " << file.name << " of " << file.size << " bytes";
        // The buffer is cleared at the start of each read, so one string can serve all the files.
        if (auto read = readWhole(share.id, std::int64_t(i), bytes); !read)
            return read;
        if (bytes != sources[i].bytes)
            return testing::AssertionFailure()
                << share.id << " file " << i << " reads back " << bytes.size() << " different bytes";
    }
    return testing::AssertionSuccess();
}

} // namespace StoreStress
