#pragma once

// A workspace window on the platform doubles, with its own private folders for the user's settings and
// temporary files, for the tests of downloads, chat saves and picked files.

#include "fakes/FakeFileFacilities.h"
#include "fakes/FakePlatform.h"
#include "main/PelmirWindow.h"
#include "support/TemporaryFolder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (auto* previous = std::getenv(name))
            m_previous = previous;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_previous)
            ::setenv(m_name, m_previous->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

// What the page's call got: a value or an error text, and how often it was answered.
struct Reply {
    int answers = 0;
    std::optional<nlohmann::json> value;
    std::optional<std::string> error;
};

inline ScriptReply recordInto(const std::shared_ptr<Reply>& reply)
{
    return ScriptReply([reply](ScriptReplyValue answer) {
        ++reply->answers;
        if (auto* value = std::get_if<nlohmann::json>(&answer))
            reply->value = *value;
        else
            reply->error = std::get<ScriptError>(answer).text;
    });
}

inline void drainMainLoop()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

constexpr const char* workspacePage = "https://workspace.pelmir.test/Chat";
constexpr const char* blobID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
inline const std::string attachmentID(64, 'a');

class WindowFilesTest : public testing::Test {
protected:
    TemporaryFolder cache, config, files;
    ScopedVariable cacheVariable {"XDG_CACHE_HOME", cache.path().string()};
    ScopedVariable configVariable {"XDG_CONFIG_HOME", config.path().string()};
    FakeApplication platform;
    std::unique_ptr<PelmirWindow> window;

    void SetUp() override
    {
        resetFakes();
        window = std::make_unique<PelmirWindow>(platform, WebViewConfiguration {});
        web().currentURL = Url::parse(workspacePage);
    }

    void TearDown() override
    {
        window.reset();
        resetFakes();
        drainMainLoop();
    }

    static void resetFakes()
    {
        fakeSavePanel().reset();
        fakeSavePanel().downloads.reset();
        fakeOpenPanel().reset();
        fakeAppChooser().reset();
        fakeDocumentApplications().reset();
    }

    FakeWebView& web() { return *platform.webViews.at(0); }
    FakeWindow& platformWindow() { return *platform.windows.at(0); }

    // A download the window's page started, handed to the window by the engine.
    std::shared_ptr<FakeDownload> startDownload(std::optional<std::string> request)
    {
        auto download = std::make_shared<FakeDownload>(request ? Url::parse(*request) : std::nullopt);
        window->navigationDidBecomeDownload(web(), download);
        EXPECT_NE(download->delegate, nullptr) << "every download has someone to ask where it goes";
        return download;
    }

    // The engine reports the end of a download to its delegate, as long as it has one.
    static void finish(FakeDownload& download)
    {
        ASSERT_NE(download.delegate, nullptr);
        download.delegate->downloadDidFinish(download);
    }
    static void fail(FakeDownload& download, const Error& error)
    {
        ASSERT_NE(download.delegate, nullptr);
        download.delegate->downloadDidFail(download, error);
    }

    // A "pelmirSavedFiles" request from the workspace page's main frame.
    std::shared_ptr<Reply> request(const nlohmann::json& body, const std::string& origin = "workspace.pelmir.test")
    {
        auto reply = std::make_shared<Reply>();
        window->files().request(body, origin, recordInto(reply));
        return reply;
    }
};

inline FileApplication desktopApplication(const std::string& id)
{
    return FileApplication {id, "/usr/share/applications/" + id};
}
