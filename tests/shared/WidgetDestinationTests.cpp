/*
 * Checks both directions of the widget link mapping: url turns an app path into a widget link, and
 * workspaceURL turns such a link into a web address. They treat unknown input differently. A path
 * that is not a widget page becomes the Inbox link, while an unknown link gives no address.
 */
#include "shared/WidgetDestination.h"

#include <gtest/gtest.h>

namespace {

TEST(WidgetDestination, UrlKeepsOnlyWidgetPages)
{
    struct Case { const char* path; const char* link; };
    const Case cases[] = {
        {"/Meet", "pelmir-widget://app/Meet"},
        {"/MyTasks?widgetAction=new-task", "pelmir-widget://app/MyTasks?widgetAction=new-task"},
        {"/Settings", "pelmir-widget://app/Inbox"},
        {"", "pelmir-widget://app/Inbox"},
        {"/MyTasks?tab=other", "pelmir-widget://app/Inbox"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WidgetDestination::url(c.path).text(), c.link);
    }
}

TEST(WidgetDestination, WorkspaceURLMapsExactlyTheSixPages)
{
    struct Case { const char* link; std::optional<std::string> page; };
    // The whole link has to match. A different letter case, a port, a user, a fragment or even a
    // bare "?" after a known page is enough to refuse it.
    const Case cases[] = {
        {"pelmir-widget://app/MyTasks?tab=today-overdue", "https://workspace.pelmir.test/MyTasks?tab=today-overdue"},
        {"pelmir-widget://app/Calendar", "https://workspace.pelmir.test/Calendar"},
        {"pelmir-widget://app/Inbox", "https://workspace.pelmir.test/Inbox"},
        {"pelmir-widget://app/MyTasks?tab=other", {}},
        {"pelmir-widget://app/MyTasks?", {}},
        {"pelmir-widget://app/Meet#x", {}},
        {"PELMIR-WIDGET://app/Meet", {}},
        {"pelmir-widget://APP/Meet", {}},
        {"pelmir-widget://app:1/Meet", {}},
        {"pelmir-widget://u@app/Meet", {}},
        {"pelmir-widget://app/meet", {}},
        {"pelmir://app/Meet", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto url = WidgetDestination::workspaceURL(*Url::parse(c.link));
        // Turns both outcomes into an optional text, so that a refusal compares equal to an empty
        // page.
        EXPECT_EQ(url ? std::optional(url->text()) : std::nullopt, c.page);
    }
}

} // namespace
