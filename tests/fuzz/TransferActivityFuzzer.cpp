// Any message on "pelmirTransferActivity", from any frame, with transfers already under way or not: one
// answer, true or "Untrusted transfer"; a refused message changes nothing, and one system activity is held
// exactly while a transfer is under way.
//
// Input: the sender byte (BridgeFuzzing.h); a byte whose bits 0-2 say which transfers were begun before (an
// upper-case id, a second id, the first id in lower case); then the body as JSON.
#include "BridgeFuzzing.h"
#include "fakes/FakeProcessActivity.h"
#include "main/TransferActivity.h"

#include <set>

namespace {

using json = nlohmann::json;

constexpr const char* begunBefore[] = {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "0A1B2C3D-0000-4000-8000-00000000ABCD",
    "6f9619ff-8b86-d011-b42d-00c04fc964ff"};

void checkActivity(const TransferActivity& transfers, const FakeProcessActivity& system)
{
    FUZZ_CHECK(transfers.holdsActivity() == !transfers.requests().empty());
    FUZZ_CHECK(system.held() == (transfers.holdsActivity() ? 1 : 0));
    for (auto& activity : system.activities)
        FUZZ_CHECK(activity->options == 0xEFFFFF && activity->reason == "Pelmir file transfer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    auto& from = Fuzz::sender(data[0]);
    auto body = Fuzz::body(data, size, 2);
    if (!body)
        return 0;

    FakeProcessActivity system;
    TransferActivity transfers(system);
    for (int i = 0; i < 3; ++i) {
        if (data[1] & (1 << i)) {
            auto begun = send(transfers, message("pelmirTransferActivity", {{"action", "begin"}, {"id", begunBefore[i]}},
                Fuzz::sender(0).frame));
            FUZZ_CHECK(begun->answers == 1 && begun->value == json(true));
        }
    }
    checkActivity(transfers, system);
    auto requests = transfers.requests();
    auto activities = system.activities.size();

    auto outcome = send(transfers, message("pelmirTransferActivity", *body, from.frame));
    Fuzz::checkAnsweredOnce(*outcome);
    checkActivity(transfers, system);

    auto id = Fuzz::textOf(*body, "id");
    if (!from.linkHost || !Fuzz::textsOnly(*body) || !Fuzz::hasText(*body, "id") || !Fuzz::isUUID(id)) {
        FUZZ_CHECK(outcome->error == TransferActivity::untrustedTransfer);
        FUZZ_CHECK(transfers.requests() == requests);
        FUZZ_CHECK(system.activities.size() == activities);
    } else {
        FUZZ_CHECK(outcome->value == json(true));
        // Ids are kept as written; any action but these two is accepted and does nothing.
        auto action = Fuzz::textOf(*body, "action");
        bool starts = action == "begin" && requests.empty();
        if (action == "begin")
            requests.insert(id);
        else if (action == "end")
            requests.erase(id);
        FUZZ_CHECK(transfers.requests() == requests);
        FUZZ_CHECK(system.activities.size() == activities + (starts ? 1 : 0));
    }

    // The window closes: nothing stays held.
    transfers.reset();
    FUZZ_CHECK(transfers.requests().empty() && system.held() == 0);
    return 0;
}
