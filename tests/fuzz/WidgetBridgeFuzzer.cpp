// Any message on "pelmirWidgets", from any frame and whatever the widget centre does: one answer, with one of
// the bridge's three texts, and the snapshot file changes only for a trusted "write" that is answered.
//
// Input: the sender byte (BridgeFuzzing.h); a byte for the situation: bits 0-1 how the centre reports (at
// once, from another thread, later and twice, never), bits 2-5 which of today, meetings, inbox and quick are
// placed, bit 6 the centre fails, bit 7 no snapshot is stored yet; then the body as JSON.
#include "BridgeFuzzing.h"
#include "fakes/FakeWidgetCenter.h"
#include "main/WidgetBridge.h"
#include "shared/WidgetSnapshotFile.h"
#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using Report = FakeWidgetCenter::Report;

constexpr const char* kinds[] = {"today", "meetings", "inbox", "quick"};

std::string validSnapshot()
{
    json card = {{"title", "Today"}, {"value", "3"}, {"label", "tasks"}, {"detail", ""}, {"updated", "now"},
        {"validUntil", 1.7e12}, {"path", "/MyTasks"}, {"actions", json::array()}};
    return json {{"version", 1}, {"language", "en"}, {"appearance", json::object()}, {"validUntil", 1.7e12},
        {"refresh", "Open Pelmir to refresh"}, {"open", "Open"}, {"cards", {{"today", card}}}}
        .dump();
}

// The shared container in a folder of its own, holding a valid snapshot or none before each message.
class SharedFolder {
public:
    SharedFolder()
    {
        ::setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
        m_file = WidgetSnapshotFile::url().value();
    }

    std::optional<std::string> stored() const
    {
        std::ifstream file(m_file, std::ios::binary);
        if (!file)
            return std::nullopt;
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    void prepare(bool withSnapshot) const
    {
        if (!withSnapshot) {
            fs::remove(m_file);
        } else if (stored() != initial) {
            std::ofstream(m_file, std::ios::binary | std::ios::trunc) << initial;
        }
    }

    const std::string initial = validSnapshot();

private:
    TemporaryFolder m_data;
    fs::path m_file;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const SharedFolder container;
    static FakeWidgetCenter center;
    static WidgetBridge bridge {center};
    if (size < 2)
        return 0;
    auto& from = Fuzz::sender(data[0]);
    auto situation = data[1];
    auto body = Fuzz::body(data, size, 2);
    if (!body)
        return 0;

    // Placed in the reverse of the order the page gets them, each twice, and beside a kind nobody knows.
    std::vector<WidgetInfo> placed {{"other", "small"}};
    auto expected = json::array();
    for (int i = 3; i >= 0; --i) {
        if (situation & (4 << i)) {
            placed.push_back({kinds[i], "small"});
            placed.push_back({kinds[i], "medium"});
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (situation & (4 << i))
            expected.push_back(kinds[i]);
    }
    auto report = Report(situation & 3);
    bool fails = situation & 0x40;
    if (fails || report == Report::Dropped)
        expected = json::array();
    center.report = report;
    center.placed = fails ? Result<std::vector<WidgetInfo>>(failWith(Error {"PelmirWidgetCenter", 2, "bad"}))
                          : Result<std::vector<WidgetInfo>>(placed);
    container.prepare(!(situation & 0x80));

    auto before = container.stored();
    int reloads = center.reloads, queries = center.queries;
    auto outcome = send(bridge, message("pelmirWidgets", *body, from.frame));
    int answeredAtOnce = outcome->answers;
    // Whatever the centre still owes, it reports now; a second report must not answer again.
    center.joinThreads();
    auto held = std::move(center.held);
    center.held.clear();
    for (auto& completion : held) {
        completion(center.placed);
        completion(std::vector<WidgetInfo> {{"today", "small"}, {"quick", "small"}});
    }
    held.clear();
    drainMainThread();
    Fuzz::checkAnsweredOnce(*outcome);
    auto after = container.stored();

    bool shaped = body->is_object() && !body->empty() && Fuzz::hasText(*body, "method");
    auto method = shaped ? body->at("method").get<std::string>() : std::string();
    bool available = from.widgetHost && shaped && method == "available";
    FUZZ_CHECK(center.queries == queries + (available ? 1 : 0));
    if (available) {
        FUZZ_CHECK(answeredAtOnce == 0); // the answer comes from the main loop, never within the message
        FUZZ_CHECK(outcome->value == (json {{"kinds", expected}}));
        FUZZ_CHECK(after == before && center.reloads == reloads);
        return 0;
    }
    FUZZ_CHECK(answeredAtOnce == 1);
    if (!from.widgetHost || !shaped) {
        FUZZ_CHECK(outcome->error == WidgetBridge::untrustedRequest);
    } else if (method != "write" || !Fuzz::hasText(*body, "json")) {
        FUZZ_CHECK(outcome->error == WidgetBridge::unknownRequest);
    } else if (auto text = body->at("json").get<std::string>(); text.empty()) {
        FUZZ_CHECK(outcome->value == json::object());
        FUZZ_CHECK(!after);
        FUZZ_CHECK(center.reloads == reloads + (before ? 1 : 0));
        return 0;
    } else if (WidgetSnapshot::decode(text)) {
        FUZZ_CHECK(outcome->value == json::object());
        FUZZ_CHECK(after == text);
        FUZZ_CHECK(center.reloads == reloads + (before == text ? 0 : 1));
        return 0;
    } else {
        FUZZ_CHECK(outcome->error == WidgetBridge::couldNotUpdate);
    }
    // Refused, unknown or failed: the stored snapshot stays as it was, and the widgets are not disturbed.
    FUZZ_CHECK(after == before);
    FUZZ_CHECK(center.reloads == reloads);
    return 0;
}
