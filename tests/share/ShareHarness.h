#pragma once

#include "FakeComposeSheet.h"
#include "FakeItemProvider.h"
#include "ScopedVariable.h"
#include "TestMainThread.h"
#include "share/ShareViewController.h"
#include "shared/IncomingShareStore.h"
#include "support/TemporaryFolder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// One share sheet with its controller, over a private shared container and a private temporary folder,
// with fake providers that answer on threads of their own.
struct ShareHarness {
    ScopedDataHome dataHome;
    TemporaryFolder cache;
    ScopedVariable cacheVariable {"XDG_CACHE_HOME", cache.path().string()};
    TemporaryFolder sources;
    std::shared_ptr<LoadLog> log = std::make_shared<LoadLog>();
    FakeComposeSheet sheet;
    TestMainThread mainThread;
    std::vector<std::string> opened;
    std::unique_ptr<ShareViewController> controller;

    ShareHarness()
    {
        ExtensionServices services;
        services.toMainThread = mainThread.poster();
        services.openURL = [this](const Url& url) { opened.push_back(url.text()); };
        controller = std::make_unique<ShareViewController>(sheet, std::move(services));
        sheet.controller = controller.get();
    }

    ~ShareHarness() { settle(); }

    void attach(std::vector<std::shared_ptr<ItemProvider>> providers) { sheet.items = {ExtensionItem {std::move(providers)}}; }

    // Presses Post and turns the main loop until the post has ended; then lets every provider thread finish.
    bool post()
    {
        controller->didSelectPost();
        bool ended = mainThread.runUntil([&] { return controller->saved() || !controller->saving(); });
        settle();
        return ended;
    }

    void settle()
    {
        log->joinAll();
        mainThread.drain();
    }

    static std::vector<std::string> entries(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    std::filesystem::path temporaryDirectory() const { return cache.path() / "pelmir" / "tmp"; }
    std::filesystem::path shareRoot() const { return dataHome.path() / "test.pelmir.shared" / "IncomingShares"; }

    std::shared_ptr<FakeItemProvider> provider(std::vector<std::string> types,
        std::optional<std::string> suggestedName = std::nullopt)
    {
        return std::make_shared<FakeItemProvider>(log, std::move(types), std::move(suggestedName));
    }

    // A file as a file manager offers it: a file link, plus the file's own type.
    std::shared_ptr<FakeItemProvider> fileURL(const std::filesystem::path& path, std::string type = "public.data")
    {
        auto item = provider({"public.file-url", std::move(type)});
        item->answerItem("public.file-url", {Url::fileURL(path.string()), std::nullopt});
        return item;
    }

    std::shared_ptr<FakeItemProvider> text(std::string text)
    {
        auto item = provider({"public.utf8-plain-text"});
        item->answerItem("public.text", {std::move(text), std::nullopt});
        return item;
    }

    std::shared_ptr<FakeItemProvider> link(const std::string& address)
    {
        auto item = provider({"public.url"});
        item->answerItem("public.url", {*Url::parse(address), std::nullopt});
        return item;
    }

    // Image data only: the provider hands over a file of its own naming.
    std::shared_ptr<FakeItemProvider> image(const std::string& handedName, std::optional<std::string> suggestedName,
        const std::string& bytes = "PNG bytes")
    {
        auto handed = sources.write("handed/" + handedName, bytes);
        auto item = provider({"public.png"}, std::move(suggestedName));
        item->answerFile("public.png", {handed, std::nullopt});
        return item;
    }
};
