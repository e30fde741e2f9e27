#pragma once

#include "platform/AppChooser.h"
#include "platform/DocumentApplications.h"
#include "platform/Download.h"
#include "platform/OpenPanel.h"
#include "platform/SavePanel.h"

#include <deque>
#include <map>
#include <utility>
#include <vector>

// Test doubles of the desktop's file panels and applications: each records what it was asked and waits
// until the test answers, as a user would.

template <typename Options, typename Answer>
class FakeSheet {
public:
    struct Shown {
        Window* window;
        Options options;
    };

    void show(Window& window, const Options& options, Once<std::optional<Answer>> done)
    {
        shown.push_back({&window, options});
        pending.push_back(std::move(done));
    }
    // Answers the oldest sheet still up.
    void answer(std::optional<Answer> value)
    {
        auto done = std::move(pending.front());
        pending.pop_front();
        done(std::move(value));
    }
    void reset()
    {
        shown.clear();
        while (!pending.empty())
            answer(std::nullopt);
    }

    std::vector<Shown> shown;
    std::deque<Once<std::optional<Answer>>> pending;
};

class FakeSavePanel final : public SavePanel, public FakeSheet<SavePanel::Options, std::filesystem::path> {
public:
    void beginSheetModalForWindow(
        Window& window, const Options& options, Once<std::optional<std::filesystem::path>> done) override
    {
        show(window, options, std::move(done));
    }
    std::optional<std::filesystem::path> downloadsDirectory() override { return downloads; }
    std::optional<std::filesystem::path> downloads;
};

class FakeOpenPanel final : public OpenPanel, public FakeSheet<OpenPanel::Options, std::vector<std::filesystem::path>> {
public:
    void beginSheetModalForWindow(
        Window& window, const Options& options, Once<std::optional<std::vector<std::filesystem::path>>> done) override
    {
        show(window, options, std::move(done));
    }
};

class FakeAppChooser final : public AppChooser, public FakeSheet<AppChooser::Options, FileApplication> {
public:
    void beginSheetModalForWindow(Window& window, const Options& options, Once<std::optional<FileApplication>> done) override
    {
        show(window, options, std::move(done));
    }
};

// Default applications by file extension (".pdf"); opening answers at once with `openResult`.
class FakeDocumentApplications final : public DocumentApplications {
public:
    std::optional<FileApplication> applicationToOpen(const std::filesystem::path& file) override
    {
        auto found = defaults.find(file.extension().string());
        return found == defaults.end() ? std::nullopt : std::optional(found->second);
    }
    void open(const std::filesystem::path& file, const FileApplication& application, Once<Status> done) override
    {
        opened.emplace_back(file, application);
        done(openResult);
    }
    void reset()
    {
        defaults.clear();
        opened.clear();
        openResult = {};
    }

    std::map<std::string, FileApplication> defaults;
    std::vector<std::pair<std::filesystem::path, FileApplication>> opened;
    Status openResult;
};

// A download the engine would make; the test plays the engine's part through its delegate.
class FakeDownload final : public Download {
public:
    explicit FakeDownload(std::optional<Url> request) : request(std::move(request)) { }
    std::optional<Url> originalRequest() const override { return request; }
    FrameInfo initiatingFrame() const override { return frame; }
    std::int64_t receivedLength() const override { return received; }
    std::optional<std::int64_t> declaredLength() const override { return declared; }
    void setDelegate(DownloadDelegate* d) override { delegate = d; }
    void cancel() override { ++cancels; }

    std::optional<Url> request;
    // Started by the workspace page's main frame unless a test says otherwise.
    FrameInfo frame {true, Url::parse("https://workspace.pelmir.test/"), {"https", "workspace.pelmir.test", 0}};
    std::int64_t received = 0;
    std::optional<std::int64_t> declared;
    DownloadDelegate* delegate = nullptr;
    int cancels = 0;
};

// The doubles the app's code finds as the shared facilities in unit tests.
FakeSavePanel& fakeSavePanel();
FakeOpenPanel& fakeOpenPanel();
FakeAppChooser& fakeAppChooser();
FakeDocumentApplications& fakeDocumentApplications();
