/*
 * Gives a test a uniquely named folder that lives as long as its object, and redirects
 * XDG_DATA_HOME to such a folder for a scope. The variable belongs to the whole process, so
 * redirections must nest and end in reverse order.
 */
#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

TemporaryFolder::TemporaryFolder()
{
    auto base = std::filesystem::temp_directory_path() / "pelmir-tests-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // path.
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The error_code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code error;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

std::filesystem::path TemporaryFolder::write(const std::string& name, const std::string& bytes) const
{
    auto path = m_path / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::filesystem::path TemporaryFolder::writeSized(const std::string& name, std::int64_t size) const
{
    // Sparse: large sizes cost no disk.
    auto path = m_path / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        throw std::runtime_error("writeSized failed");
    ::close(fd);
    return path;
}

ScopedDataHome::ScopedDataHome()
{
    if (auto* previous = std::getenv("XDG_DATA_HOME"))
        m_previous = previous;
    ::setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome()
{
    // This runs before m_folder is destroyed, so the variable stops naming the folder before it is
    // removed.
    if (m_previous)
        ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}
