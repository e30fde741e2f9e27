// The app's part of one chunk of a shared-file read: the "read" handler of the incoming shares bridge (the store
// read, on its worker; the Base64 text is made in the web process) on a real share of the given file, chunk after
// chunk, as the page asks for them, from the call to its answer through the main loop; and of that, what the main
// thread itself spends in the handler (mainMedianMs, mainMaxMs), which is all the loop waits on.
// Prints one JSON object: median and largest time per chunk, in milliseconds, over every chunk of two passes
// from the page cache (the first pass warms it), and the same for one pass with the stored file first dropped
// from the page cache (posix_fadvise), so that every chunk comes from the disk; and the median of the chunk's
// pread alone on a descriptor held open, which is what a read that kept the share open would still cost.
// TEXT_BYTES gives the share a text of that many bytes, which its manifest holds (up to 16 MiB).
// With --fill, it only saves COUNT shares of a text of TEXT_BYTES each into the store of this environment (its
// XDG_DATA_HOME), for a benchmark of the listing: the largest container a listing reads is many such manifests.
//   read_stages FILE SCRATCH [TEXT_BYTES]
//   read_stages --fill COUNT TEXT_BYTES
#include "main/IncomingSharesBridge.h"
#include "shared/IncomingShareStore.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message)
{
    std::cerr << "read_stages: " << message << "\n";
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--fill") {
        std::string text(std::size_t(std::stoull(argv[3])), 'x');
        for (int i = std::stoi(argv[2]); i > 0; --i) {
            if (auto share = IncomingShareStore::save({}, text); !share)
                die(share.error().description);
        }
        return 0;
    }
    if (argc != 3 && argc != 4)
        die("usage: read_stages FILE SCRATCH [TEXT_BYTES] | --fill COUNT TEXT_BYTES");
    fs::path scratch = argv[2];
    fs::create_directories(scratch);
    ::setenv("XDG_DATA_HOME", fs::canonical(scratch).c_str(), 1);
    Url source = Url::fileURL(fs::canonical(argv[1]).string());
    std::string text(argc == 4 ? std::size_t(std::stoull(argv[3])) : 0, 'x');
    auto share = IncomingShareStore::save(std::span(&source, 1), text);
    if (!share)
        die(share.error().description);

    auto stored = *IncomingShareStore::folder(share->id) / "0";
    IncomingSharesBridge bridge;
    ScriptMessage message {"pelmirIncomingShares", {}, {true, std::nullopt, {"https", "workspace.pelmir.test", 0}}, nullptr};
    std::vector<double> times, cold, preads, onMain;
    std::size_t replied = 0;
    int held = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
    if (held < 0)
        die("cannot open the stored file");
    std::string buffer(IncomingShareStore::readChunk, '\0');
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) {
            int fd = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fdatasync(fd) || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED))
                die("cannot drop the stored file from the page cache");
            ::close(fd);
        }
        for (std::int64_t offset = 0; offset < share->files[0].size; offset += IncomingShareStore::readChunk) {
            message.body = {{"method", "read"}, {"id", share->id}, {"index", 0}, {"offset", offset}};
            auto started = Clock::now();
            bool answered = false;
            bridge.didReceiveScriptMessage(message, ScriptReply([&](ScriptReplyValue value) {
                answered = true;
                // What the platform sends: the bytes, the text as it stands, or the value written out.
                if (auto* text = std::get_if<ScriptJSONText>(&value))
                    replied += text->text.size();
                else if (auto* field = std::get_if<ScriptBase64Field>(&value))
                    replied += field->bytes.size();
                else if (auto* json = std::get_if<nlohmann::json>(&value))
                    replied += json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
                else
                    die(std::get<ScriptError>(value).text);
            }));
            onMain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            while (!answered)
                g_main_context_iteration(nullptr, TRUE);
            (pass == 2 ? cold : times).push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            if (pass == 1) {
                started = Clock::now();
                if (::pread(held, buffer.data(), buffer.size(), offset) < 0)
                    die("cannot read the stored file");
                preads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            }
        }
    }
    ::close(held);
    (void)IncomingShareStore::acknowledge(share->id);
    std::printf("{\"chunks\": %zu, \"replyBytes\": %zu, \"medianMs\": %.3f, \"maxMs\": %.3f, \"coldChunks\": %zu, "
                "\"coldMedianMs\": %.3f, \"coldMaxMs\": %.3f, \"preadMedianMs\": %.3f, \"mainMedianMs\": %.3f, "
                "\"mainMaxMs\": %.3f}\n",
        times.size(), replied, median(times), *std::ranges::max_element(times), cold.size(), median(cold),
        *std::ranges::max_element(cold), median(preads), median(onMain), *std::ranges::max_element(onMain));
}
