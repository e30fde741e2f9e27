/*
 * Holds WorkspaceFrame::trusted to a table of frames, each row carrying the answer it must give.
 * The rows vary the main-frame flag, protocol, host and port of a frame that is accepted, so a
 * failing row points at the part that was misjudged.
 */
#include "main/WorkspaceFrame.h"

#include <gtest/gtest.h>

TEST(WorkspaceFrame, OnlyTheMainFrameOfAnHttpsLinkHostOnTheDefaultPort)
{
    struct Case {
        const char* name;
        FrameInfo frame;
        bool trusted;
    };
    auto frame = [](bool main, std::string protocol, std::string host, int port) {
        return FrameInfo {main, std::nullopt, SecurityOrigin {std::move(protocol), std::move(host), port}};
    };
    // Port 0 and port 443 must both pass as the default port of https, while 8443 must fail even
    // on a host that is otherwise accepted.
    const Case cases[] = {
        {"workspace host", frame(true, "https", "workspace.pelmir.test", 0), true},
        {"other link host", frame(true, "https", "www.pelmir.test", 0), true},
        {"explicit 443", frame(true, "https", "workspace.pelmir.test", 443), true},
        {"subframe", frame(false, "https", "workspace.pelmir.test", 0), false},
        {"port 8443", frame(true, "https", "workspace.pelmir.test", 8443), false},
        {"http", frame(true, "http", "workspace.pelmir.test", 0), false},
        {"protocol compared exactly", frame(true, "HTTPS", "workspace.pelmir.test", 0), false},
        {"a workspace host that is no link host", frame(true, "https", "api.pelmir.test", 0), false},
        {"host compared exactly", frame(true, "https", "Workspace.pelmir.test", 0), false},
        {"opaque origin", frame(true, "", "", 0), false},
    };
    for (auto& row : cases) {
        // Names the row in a failure message, since the whole table shares one assertion.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WorkspaceFrame::trusted(row.frame), row.trusted);
    }
}
