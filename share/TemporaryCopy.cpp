/*
 * Each folder has one owner at a time: a move empties the source's paths, and an empty folder path
 * makes remove do nothing, so a moved-from copy deletes nothing.
 */
#include "share/TemporaryCopy.h"

#include "base/FileSystem.h"

#include <utility>

TemporaryCopy::TemporaryCopy(std::filesystem::path folder, std::filesystem::path file)
    : m_folder(std::move(folder))
    , m_file(std::move(file))
{
}

TemporaryCopy::TemporaryCopy(TemporaryCopy&& other) noexcept
    : m_folder(std::exchange(other.m_folder, {}))
    , m_file(std::exchange(other.m_file, {}))
{
}

TemporaryCopy& TemporaryCopy::operator=(TemporaryCopy&& other) noexcept
{
    if (this != &other) {
        // Overwriting the path first would leave the old folder on disk.
        remove();
        m_folder = std::exchange(other.m_folder, {});
        m_file = std::exchange(other.m_file, {});
    }
    return *this;
}

TemporaryCopy::~TemporaryCopy() { remove(); }

void TemporaryCopy::remove()
{
    if (m_folder.empty())
        return;
    (void)FileSystem::removeTree(std::exchange(m_folder, {}));
    m_file.clear();
}
