// A program that saves once, for tests that watch a save's file-system calls from outside (FileCallRecorder).
//   store_save_probe share TEXT FILE...   saves the files and the text as one share
//   store_save_probe snapshot FILE        writes the file's text as the widget snapshot
// Exits 0 when the save succeeded; otherwise prints the error and exits 1.
#include "base/FileSystem.h"
#include "shared/IncomingShareStore.h"
#include "shared/WidgetSnapshotFile.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

class QuietCenter final : public WidgetCenter {
public:
    void reloadAllTimelines() override { }
    void getCurrentConfigurations(std::function<void(Result<std::vector<WidgetInfo>>)> completion) override
    {
        completion(std::vector<WidgetInfo> {});
    }
};

int done(const Status& status)
{
    if (status)
        return 0;
    std::fprintf(stderr, "%s\n", status.error().description.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 2 && arguments[0] == "share") {
        std::vector<Url> urls;
        for (std::size_t i = 2; i < arguments.size(); ++i)
            urls.push_back(Url::fileURL(std::string(arguments[i])));
        auto saved = IncomingShareStore::save(urls, arguments[1]);
        return done(saved ? Status {} : Status(failWith(saved.error())));
    }
    if (arguments.size() == 2 && arguments[0] == "snapshot") {
        auto text = FileSystem::readFile(std::string(arguments[1]));
        if (!text)
            return done(failWith(text.error()));
        QuietCenter center;
        return done(WidgetSnapshotFile::write(*text, center));
    }
    std::fprintf(stderr, "usage: store_save_probe share TEXT FILE... | snapshot FILE\n");
    return 2;
}
