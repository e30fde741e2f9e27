#pragma once

#include <filesystem>

// A private copy of a shared file, alone in a folder of its own; the folder goes when the copy goes,
// so no path of the post can leave one behind.
class TemporaryCopy {
public:
    TemporaryCopy(std::filesystem::path folder, std::filesystem::path file);
    TemporaryCopy(TemporaryCopy&& other) noexcept;
    TemporaryCopy& operator=(TemporaryCopy&& other) noexcept;
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    ~TemporaryCopy();

    const std::filesystem::path& file() const { return m_file; }
    // Removes the folder with everything in it; failures are ignored.
    void remove();

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};
