#pragma once

#include "base/Error.h"
#include "platform/Once.h"

#include <filesystem>
#include <optional>
#include <string>

// An application the desktop can open files with.
struct FileApplication {
    std::string id;                 // the desktop entry's id, "org.example.Viewer.desktop"; empty when it has none
    std::filesystem::path location; // the desktop entry's file; empty when it has none

    // A whole application the desktop installed (a desktop entry), not a bare command line.
    bool isApplicationBundle() const { return location.extension() == ".desktop"; }
    bool operator==(const FileApplication&) const = default;
};

// The workspace's calls about applications for files: which one opens a file, and opening a file with one.
class DocumentApplications {
public:
    virtual ~DocumentApplications() = default;
    // The desktop's default application for the file's type, if it has one.
    virtual std::optional<FileApplication> applicationToOpen(const std::filesystem::path& file) = 0;
    // Opens the file with the application; done learns whether it could be started, possibly on another thread.
    virtual void open(const std::filesystem::path& file, const FileApplication&, Once<Status> done) = 0;

    // The process's own: the desktop's facility in the app, a double in unit tests.
    static DocumentApplications& shared();
};
