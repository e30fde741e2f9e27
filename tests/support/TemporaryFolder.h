#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A fresh folder under the build's temporary area, removed with everything in it at scope end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;
    std::filesystem::path writeSized(const std::string& name, std::int64_t size) const;

private:
    std::filesystem::path m_path;
};

// Points XDG_DATA_HOME (and so the shared container) at a private folder for one test.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    TemporaryFolder m_folder;
    std::optional<std::string> m_previous;
};
