/*
 * Checks the ownership wrappers around GLib values, signal handlers and weak references. The first
 * test plugs in a release function that only logs pointers, so the log's order shows when each
 * hold ended. The second counts the calls of a handler on a real action, then destroys the action
 * before its connection and listens for GLib's own complaints.
 */
#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The sanitizer sees a freed instance only when GLib allocates instances with malloc.
const bool mallocInstances = [] { return ::setenv("G_SLICE", "always-malloc", 0) == 0; }();

// Logs addresses of stack ints in place of real resources; it outlives a test, so a test clears it
// first.
std::vector<int*> released;
void record(int* value) { released.push_back(value); }
using Counted = GOwned<int, record>;

TEST(GObjectTools, OwnedValuesAreReleasedOnceByWhoeverHoldsThemLast)
{
    int a = 0, b = 0, c = 0;
    released.clear();
    {
        Counted first(&a);
        Counted second(std::move(first));
        EXPECT_FALSE(first);
        Counted third;
        third = std::move(second);
        EXPECT_TRUE(released.empty()) << "moving hands the value on";
        third.reset(&b);
        EXPECT_EQ(released, std::vector<int*> {&a}) << "reset lets go of the old value";
        *third.out() = &c;
        // b is released inside out(), before c lands in the returned slot, so c is logged only
        // when the block ends.
        EXPECT_EQ(released, (std::vector<int*> {&a, &b})) << "out() lets go of what was held before it is filled";
        third = std::move(third);
        EXPECT_EQ(third.get(), &c) << "moving onto itself keeps the value";
    }
    EXPECT_EQ(released, (std::vector<int*> {&a, &b, &c}));
}

struct Activations {
    int count = 0;
    static void activated(GSimpleAction*, GVariant*, gpointer data) { ++static_cast<Activations*>(data)->count; }
};

TEST(GObjectTools, SignalConnectionsEndWithTheirOwnerAndOutliveTheirInstance)
{
    Activations seen;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
    auto connect = [&] { return SignalConnection(action.get(), g_signal_connect(action.get(), "activate", G_CALLBACK(Activations::activated), &seen)); };
    {
        auto kept = connect();
        SignalConnection moved(std::move(kept));
        // If the move had left the handler's id behind, this assignment would disconnect it and
        // the count below would stay 0.
        kept = SignalConnection();
        g_action_activate(G_ACTION(action.get()), nullptr);
        EXPECT_EQ(seen.count, 1) << "a moved-from connection disconnects nothing";
    }
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(seen.count, 1) << "the handler went with its connection";

    auto outliving = connect();
    GWeakPtr<GSimpleAction> weak(action.get());
    EXPECT_EQ(weak.get().get(), action.get());
    action.reset();
    EXPECT_FALSE(weak.get()) << "a weak reference lets the object go";
    // GLib complains when it is handed an instance that is gone.
    int complaints = 0;
    // Must be removed before the test returns, since it writes through a pointer to the local
    // counter.
    auto handler = g_log_set_handler("GLib-GObject", G_LOG_LEVEL_CRITICAL,
        [](const char*, GLogLevelFlags, const char*, gpointer count) { ++*static_cast<int*>(count); }, &complaints);
    outliving.disconnect();
    g_log_remove_handler("GLib-GObject", handler);
    EXPECT_EQ(complaints, 0) << "a connection whose instance went first touches nothing";
}

} // namespace
