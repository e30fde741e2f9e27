// The script channels through the real engine: our web process extension in real web processes,
// pages from the local test workspace, messages answered by ScriptChannelHost.

#include "platform/WebView.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/engine/ScriptChannelHost.h"
#include "support/MainLoop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Has no slash at its end, because the paths appended to it start with one.
constexpr const char* workspace = "https://workspace.pelmir.test";
// Names given to the engine for its pages. It must hold one name more than servedChannels: the
// "unknown channel" row below relies on a name that pages can post to and no host serves.
const std::vector<std::string> configuredChannels { "pelmirSavedFiles", "pelmirMediaAccess", "pelmirWidgets" };
// pelmirWidgets is in every page but served by no host: it must be refused.
const std::vector<std::string> servedChannels { "pelmirSavedFiles", "pelmirMediaAccess" };

// Keeps one engine context and one network session for the whole run. Both are static so that
// TestView can reach them without an instance; they are null before SetUp and after TearDown, so a
// TestView can only be made while tests run.
class Engine : public testing::Environment {
public:
    static WebKitWebContext* context() { return s_context.get(); }
    static WebKitNetworkSession* session() { return s_session.get(); }

    // A fatal failure here makes gtest run none of the tests, so a run outside the session script
    // ends with this one message instead of a timeout per test.
    void SetUp() override
    {
        const char* proxy = std::getenv("https_proxy");
        const char* certificatePath = std::getenv("PELMIR_TEST_CERTIFICATE");
        const char* hosts = std::getenv("PELMIR_TEST_HOSTS");
        ASSERT_TRUE(proxy && certificatePath && hosts) << "run through tests/e2e/session-run: the test workspace is not set up";

        s_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
        // The names are handed over while the context has no view yet, so no web process can have
        // started without them.
        ScriptChannels::configureContext(s_context.get(), configuredChannels);

        // An ephemeral session keeps cookies and cache in memory only, so a run never starts with
        // what an earlier one stored.
        s_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        // The null second argument means no host is exempt from the proxy, so requests for the
        // test hosts go to it and not to the real network. The settings can be freed as soon as
        // the session has been given them.
        WebKitNetworkProxySettings* proxySettings = webkit_network_proxy_settings_new(proxy, nullptr);
        webkit_network_session_set_proxy_settings(s_session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxySettings);
        webkit_network_proxy_settings_free(proxySettings);

        GError* error = nullptr;
        auto certificate = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(certificatePath, &error));
        ASSERT_TRUE(certificate) << (error ? error->message : "no certificate");
        std::istringstream names(hosts);
        // The list is split at white space, so "a b" adds two exceptions and an empty text none.
        // An exception is for a host name with no port, so the one for other.pelmir.test also
        // covers its pages on port 8443.
        for (std::string host; names >> host;)
            webkit_network_session_allow_tls_certificate_for_host(s_session.get(), certificate.get(), host.c_str());
    }

    void TearDown() override
    {
        // Released here, while the program still runs normally; left to themselves, the statics
        // would go only after main has returned.
        s_session.reset();
        s_context.reset();
    }

private:
    static inline GObjectPtr<WebKitWebContext> s_context;
    static inline GObjectPtr<WebKitNetworkSession> s_session;
};

// The messages one view's host received; replies as the body asks:
// {"reply": "value", "value": V}, {"reply": "error", "text": T}, {"reply": "hold"},
// {"reply": "base64", "field": F, "size": N} (the field F holding N bytes (i * 7 + 3) % 256 as Base64);
// otherwise {"echo": body}.
struct Recorder {
    // In order of arrival. Tests clear it between steps when they want to count from zero.
    std::vector<ScriptMessage> messages;
    // Replies to "hold" bodies, left unanswered until the test calls them.
    std::vector<ScriptReply> held;

    // The message is stored before the reply is given. A test that has seen the page's promise
    // settle can therefore count on finding the message here, without another wait.
    void handle(ScriptMessage message, ScriptReply reply)
    {
        const json& body = message.body;
        // A body that is no object, or whose "reply" is not text, gives the empty mode and is
        // echoed. This check also protects the branches below: json::value throws on anything but
        // an object, and they are reached only with one.
        std::string mode = body.is_object() && body.contains("reply") && body["reply"].is_string() ? body["reply"].get<std::string>() : "";
        messages.push_back(message);
        if (mode == "value")
            reply(body.value("value", json()));
        else if (mode == "error")
            reply(ScriptError { body.value("text", std::string()) });
        else if (mode == "hold")
            held.push_back(std::move(reply));
        else if (mode == "base64") {
            // For size 5 the bytes are 3, 10, 17, 24 and 31. As 7 and 256 share no factor, 256
            // bytes in a row hold each byte value once. The page script in the Base64 test repeats
            // this formula, so the two must change together.
            std::string bytes(body.value("size", std::size_t(0)), '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7 + 3) % 256);
            reply(ScriptBase64Field { body.value("field", std::string()), std::move(bytes) });
        }
        else
            reply(json { { "echo", body } });
    }

    // Gives the first match, or null. The pointer leads into messages, so it is good only until
    // the next message arrives or the list is cleared. A "label" that is present must be text, as
    // json::value throws on another type.
    const ScriptMessage* withLabel(const std::string& label) const
    {
        for (const auto& message : messages)
            if (message.body.is_object() && message.body.value("label", std::string()) == label)
                return &message;
        return nullptr;
    }
};

// Serves a channel into a recorder. Its rule for senders is the screen's: an error text turns the sender away;
// with no screen every sender is let through.
class RecordingChannel final : public ScriptMessageHandler {
public:
    using Screen = std::function<std::optional<std::string>(const ScriptMessage&)>;

    // The recorder is held by reference and must outlive the channel; TestView::close sees to that
    // by dropping the host first.
    RecordingChannel(Recorder& recorder, Screen screen) : m_recorder(recorder), m_screen(std::move(screen)) { }

    std::optional<ScriptError> refuseSender(const ScriptMessage& sender) const override
    {
        // An empty std::function throws when called, so the case of no screen is decided before
        // the call.
        if (auto refusal = m_screen ? m_screen(sender) : std::nullopt)
            return ScriptError { *refusal };
        return std::nullopt;
    }

private:
    void handleScriptMessage(const ScriptMessage& message, ScriptReply reply) override { m_recorder.handle(message, std::move(reply)); }

    Recorder& m_recorder;
    Screen m_screen;
};

// A window with a web view of the test engine and a channel host that records what arrives.
class TestView {
public:
    // Without relatedTo this is a view of its own on the shared context and session, with its
    // window shown at once. With it, the view is a popup of that view and takes its context,
    // session and web process from there; this is the kind of view a "create" handler must return.
    explicit TestView(WebKitWebView* relatedTo = nullptr)
    {
        // These properties can be set only while the object is being constructed, hence
        // g_object_new with the properties in place and not setters afterwards.
        auto* widget = relatedTo
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedTo, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Engine::context(), "network-session", Engine::session(), nullptr);
        // A new widget comes with a floating reference. Sinking it makes this object an owner, so
        // the view survives the destruction of its window until close lets go of it.
        m_view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(widget));
        // The tests call window.open from scripts with no click behind them, which the engine
        // would otherwise block.
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view()), TRUE);
        m_window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(m_window, 800, 600);
        gtk_window_set_child(m_window, GTK_WIDGET(view()));
        if (!relatedTo)
            gtk_window_present(m_window);
        // The host is in place before any load, so a message the first page posts while loading
        // already finds it.
        serve();
        g_signal_connect(view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event == WEBKIT_LOAD_FINISHED)
                static_cast<TestView*>(self)->loadsFinished++;
        }), this);
        // Returning FALSE leaves the failure to the engine's own handling as well; here it is only
        // noted, which ends the wait in load.
        g_signal_connect(view(), "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
            static_cast<TestView*>(self)->loadError = std::string(uri) + ": " + error->message;
            return FALSE;
        }), this);
        // Ends the wait in load at once when the web process dies. Tests also read loadError later
        // to see that the process survived a step.
        g_signal_connect(view(), "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
            static_cast<TestView*>(self)->loadError = reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process crashed" : "the web process ended";
        }), this);
        // This is what shows a popup's window, as the constructor presents only views without an
        // opener.
        g_signal_connect(view(), "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
            gtk_window_present(GTK_WINDOW(window));
        }), m_window);
    }

    ~TestView() { close(); }

    // May be called more than once: tests close popups themselves and the destructor calls it
    // again, when everything is null already. The order matters. The host goes while the view and
    // recorder it was built on still exist, and the callbacks holding this object are cut off
    // before destroying the window can set off any signal.
    void close()
    {
        host.reset();
        if (m_view)
            g_signal_handlers_disconnect_by_data(m_view.get(), this);
        if (m_window)
            gtk_window_destroy(std::exchange(m_window, nullptr));
        m_view.reset();
    }

    WebKitWebView* view() const { return m_view.get(); }

    // A new host for the view, serving each of servedChannels into the recorder behind the screen's rule.
    void serve(RecordingChannel::Screen screen = {})
    {
        // Both channels write to the one recorder, and each has its own copy of the screen. If the
        // view already has a host, the new one is built before the assignment below destroys the
        // old one.
        auto channels = std::make_shared<UserContentController>();
        for (const auto& name : servedChannels)
            channels->addScriptMessageHandler(std::make_shared<RecordingChannel>(recorder, screen), name);
        host = std::make_unique<ScriptChannelHost>(view(), std::move(channels));
    }

    // Loads the address and waits until it finished loading.
    bool load(const std::string& uri)
    {
        // Counting finished loads, and not keeping a flag, lets one view load several pages: with
        // one load behind it, the wait ends when the count reaches two.
        int before = loadsFinished;
        loadError.clear();
        webkit_web_view_load_uri(view(), uri.c_str());
        // The engine reports a failed load as finished too, after "load-failed". A rise in the
        // count alone is therefore no success, and the result is taken from loadError.
        if (!runUntil([&] { return loadsFinished > before || !loadError.empty(); }))
            loadError = uri + ": not loaded in time";
        return loadError.empty();
    }

    // Public so that a test can drop it while the view lives on. It is declared before the
    // recorder, so member destruction alone would end it after the recorder its channels refer to;
    // close, called by the destructor, resets it first.
    std::unique_ptr<ScriptChannelHost> host;
    Recorder recorder;
    int loadsFinished = 0;
    std::string loadError;

private:
    GObjectPtr<WebKitWebView> m_view;
    GtkWindow* m_window = nullptr;
};

// Three outcomes: finished is false when time ran out; finished with an error text when the script
// threw or its promise was rejected; otherwise value holds the result.
struct ScriptResult {
    bool finished = false;
    json value;
    std::string error;
};

// Runs an async function body in the view's main frame and waits for its result, as JSON.
ScriptResult callAsync(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = 20s)
{
    // Shared with the callback, because the script may end after the time limit, when this
    // function has returned. The callback's copy then still has a result to write to.
    auto result = std::make_shared<ScriptResult>();
    // The length -1 means the text ends at its null byte. The null arguments stand for no
    // parameters, the page's own script world, no source address and no cancelling. Running in the
    // page's own world is what lets these scripts see the same window properties as the page.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* asyncResult, gpointer data) {
            // Takes back the heap-allocated shared_ptr passed as user data, so it is freed on each
            // way out of the callback.
            std::unique_ptr<std::shared_ptr<ScriptResult>> owner(static_cast<std::shared_ptr<ScriptResult>*>(data));
            auto& result = **owner;
            GError* error = nullptr;
            auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), asyncResult, &error));
            result.finished = true;
            if (!value) {
                result.error = error ? error->message : "no result";
                g_clear_error(&error);
                return;
            }
            // A result with no JSON form, such as undefined, gives a null text and is stored as
            // JSON null. Parsing is told not to throw, as an exception must not pass through the
            // engine's C code.
            char* text = jsc_value_to_json(value.get(), 0);
            result.value = text ? json::parse(text, nullptr, false) : json();
            g_free(text);
        },
        new std::shared_ptr<ScriptResult>(result));
    // Whether the wait ran out is not reported here; callers learn it from finished, which is why
    // they check that before the value.
    runUntil([&] { return result->finished; }, limit);
    return *result;
}

// Joins the three parts so that one comparison covers them. Port 0 stands for the scheme's
// default, as in "https|workspace.pelmir.test|0", and an origin without protocol or host reads
// "||0".
std::string originText(const SecurityOrigin& origin)
{
    return origin.protocol + "|" + origin.host + "|" + std::to_string(origin.port);
}

class Channels : public testing::Test {
protected:
    // gtest makes a new fixture for each test, so the tests start with a new view, host and empty
    // recorder.
    TestView view;
};

TEST_F(Channels, MessagesCarryTheSendingFramesIdentity)
{
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frames.html")) << view.loadError;
    // Waiting for the page's own promise first means the frames have had their answers, and so
    // their messages are already in the recorder.
    auto outcomes = callAsync(view.view(), "return await window.allDone;");
    ASSERT_TRUE(outcomes.finished) << "the frames did not all report";
    ASSERT_TRUE(outcomes.error.empty()) << outcomes.error;

    struct Row {
        const char* label;
        bool isMainFrame;
        const char* origin;
        const char* url;
    };
    // The rows show that origin and address must be reported separately. The "sandboxed-url" frame
    // has a workspace address but an empty origin, while "blank" and "srcdoc" have about:
    // addresses and the workspace's origin. Only a port other than the default appears as a
    // number.
    const Row rows[] = {
        { "main", true, "https|workspace.pelmir.test|0", "https://workspace.pelmir.test/fixtures/channels-frames.html" },
        { "cross-origin", false, "https|other.pelmir.test|0", "https://other.pelmir.test/fixtures/channels-frame.html?label=cross-origin" },
        { "cross-origin-port", false, "https|other.pelmir.test|8443", "https://other.pelmir.test:8443/fixtures/channels-frame.html?label=cross-origin-port" },
        { "same-origin", false, "https|workspace.pelmir.test|0", "https://workspace.pelmir.test/fixtures/channels-frame.html?label=same-origin" },
        { "srcdoc", false, "https|workspace.pelmir.test|0", "about:srcdoc" },
        { "sandboxed-srcdoc", false, "||0", "about:srcdoc" },
        { "sandboxed-url", false, "||0", "https://workspace.pelmir.test/fixtures/channels-frame.html?label=sandboxed-url" },
        { "blank", false, "https|workspace.pelmir.test|0", "about:blank" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const ScriptMessage* message = view.recorder.withLabel(row.label);
        ASSERT_NE(message, nullptr) << "no message arrived";
        EXPECT_EQ(message->name, "pelmirSavedFiles");
        EXPECT_EQ(message->frameInfo.isMainFrame, row.isMainFrame);
        EXPECT_EQ(originText(message->frameInfo.securityOrigin), row.origin);
        ASSERT_TRUE(message->frameInfo.request.has_value());
        EXPECT_EQ(message->frameInfo.request->text(), row.url);
        EXPECT_EQ(message->webView, nullptr);
        // Each frame got its own answer.
        EXPECT_EQ(outcomes.value[row.label], (json { { "label", row.label }, { "value", { { "echo", { { "label", row.label } } } } } }));
    }
    // Every row was found above, so an equal count also rules out duplicates and messages without
    // a known label.
    EXPECT_EQ(view.recorder.messages.size(), std::size(rows));
}

// Senders a channel's rule turns away are answered before their bodies are read: the rule sees every sender
// once and no body, and only the senders it lets through reach the channel's handling, with their bodies.
TEST_F(Channels, ScreenedSendersAreAnsweredBeforeTheirBodiesAreRead)
{
    std::vector<ScriptMessage> screened;
    // Replaces the host made by the constructor, and does so before the load, so the rule already
    // applies to the first message. Only the main frame passes, which leaves exactly one message
    // for the recorder.
    view.serve([&](const ScriptMessage& sender) -> std::optional<std::string> {
        screened.push_back(sender);
        return sender.frameInfo.isMainFrame ? std::nullopt : std::optional<std::string>("Refused unread");
    });
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frames.html")) << view.loadError;
    auto outcomes = callAsync(view.view(), "return await window.allDone;");
    ASSERT_TRUE(outcomes.finished) << "the frames did not all report";
    // One sender for each of the eight frames listed in the test before this one. More would mean
    // the rule was asked twice for a message, fewer that a frame went past it.
    ASSERT_EQ(screened.size(), 8u);
    for (auto& sender : screened)
        EXPECT_TRUE(sender.body.is_null()) << "the screen saw a body: " << sender.body;
    ASSERT_EQ(view.recorder.messages.size(), 1u);
    EXPECT_EQ(view.recorder.messages[0].body, (json { { "label", "main" } }));
    for (auto& [label, outcome] : outcomes.value.items()) {
        SCOPED_TRACE(label);
        if (label == "main")
            EXPECT_EQ(outcome["value"], (json { { "echo", { { "label", "main" } } } }));
        else
            EXPECT_EQ(outcome.value("error", ""), "Refused unread") << outcome;
    }
}

TEST_F(Channels, RepliesSettleThePagesPromise)
{
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frame.html?quiet=1")) << view.loadError;
    // Script text put in front of each row's call. It turns both endings of the promise into a
    // plain value, so a rejection can be compared like a result. The ownError test holds only if
    // the error was made with this page's own Error and not one from another script world.
    const std::string outcome = R"(
        const outcome = async (channel, ...args) => {
            try {
                return {value: await window.webkit.messageHandlers[channel].postMessage(...args)};
            } catch (e) {
                return {error: String(e && e.message), isError: e instanceof Error, ownError: Object.getPrototypeOf(e) === Error.prototype};
            }
        };
    )";
    struct Row {
        const char* name;
        const char* call;
        json expected;
    };
    // This is 400,000 characters but 800,000 bytes in UTF-8, so code that mixes up the two lengths
    // would cut the text short or read past it.
    std::string accents;
    for (int i = 0; i < 400'000; ++i)
        accents += "é";
    // The null, false and empty values are here because they are easily taken for no reply, and
    // the empty error text because it must still reject. In the expected values, a braced list
    // made only of pairs that start with text becomes a JSON object, and any other list an array.
    const Row rows[] = {
        { "large text of two-byte characters", R"(outcome('pelmirMediaAccess', {reply: 'value', value: 'é'.repeat(400000)}))",
          { { "value", accents } } },
        { "value", R"(outcome('pelmirSavedFiles', {reply: 'value', value: {a: 1, b: [1, 1.5, 'x', null, true], c: {d: 'é ✓'}}}))",
          { { "value", { { "a", 1 }, { "b", { 1, 1.5, "x", nullptr, true } }, { "c", { { "d", "é ✓" } } } } } } },
        { "null value", R"(outcome('pelmirMediaAccess', {reply: 'value', value: null}))", { { "value", nullptr } } },
        { "string value", R"(outcome('pelmirMediaAccess', {reply: 'value', value: 'plain'}))", { { "value", "plain" } } },
        { "empty string value", R"(outcome('pelmirMediaAccess', {reply: 'value', value: ''}))", { { "value", "" } } },
        { "false", R"(outcome('pelmirMediaAccess', {reply: 'value', value: false}))", { { "value", false } } },
        { "error without text", R"(outcome('pelmirSavedFiles', {reply: 'error', text: ''}))",
          { { "error", "" }, { "isError", true }, { "ownError", true } } },
        { "error", R"(outcome('pelmirSavedFiles', {reply: 'error', text: 'The file is gone'}))",
          { { "error", "The file is gone" }, { "isError", true }, { "ownError", true } } },
        { "unknown channel", R"(outcome('pelmirWidgets', {label: 'unserved'}))",
          { { "error", "Unknown channel" }, { "isError", true }, { "ownError", true } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = callAsync(view.view(), outcome + "return await " + row.call + ";");
        ASSERT_TRUE(result.finished);
        ASSERT_TRUE(result.error.empty()) << result.error;
        EXPECT_EQ(result.value, row.expected);
    }
    // The unserved channel never reached a handler.
    EXPECT_EQ(view.recorder.withLabel("unserved"), nullptr);
    // Nine rows, of which one went to the unserved channel, leave eight messages. This also relies
    // on the loaded page posting nothing by itself.
    EXPECT_EQ(view.recorder.messages.size(), std::size(rows) - 1);

    // Many calls in flight at once: each promise gets its own answer.
    auto burst = callAsync(view.view(), R"(
        const values = await Promise.all(Array.from({length: 500}, (_, i) =>
            window.webkit.messageHandlers.pelmirMediaAccess.postMessage({reply: 'value', value: i})));
        return values.every((value, i) => value === i);)");
    ASSERT_TRUE(burst.finished);
    // Each call asks for its own index back, so two answers exchanged between promises would show.
    EXPECT_EQ(burst.value, json(true)) << burst.error;
    // 8 messages from the rows and 500 from the burst make 508.
    EXPECT_EQ(view.recorder.messages.size(), std::size(rows) - 1 + 500);
}

// A reply of bytes becomes, in the page, what JSON.parse gives for {"field": "<Base64>"}: a plain object of the
// page's own Object with one ordinary own field, its text checked against the page's own btoa. A page that put a
// setter of that name on Object.prototype neither sees it run nor takes the value.
TEST_F(Channels, Base64FieldRepliesReachThePageAsTheirJSONWould)
{
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frame.html?quiet=1")) << view.loadError;
    // The setter stays for all the rows, since they run in the same document. If the reply were
    // built by plain assignment, "data" would go to this setter and not become a field of the
    // object.
    auto setup = callAsync(view.view(), R"(
        window.stolen = [];
        Object.defineProperty(Object.prototype, 'data', {set(v) { window.stolen.push(v); }, configurable: true});
        return true;)");
    ASSERT_EQ(setup.value, json(true)) << setup.error;
    struct Row {
        const char* name;
        const char* field;
        std::size_t size;
    };
    // Every remainder of three, no bytes, every byte value, and a whole chunk of a shared file.
    const Row rows[] = {
        { "empty", "data", 0 }, { "one byte", "data", 1 }, { "two bytes", "data", 2 }, { "three bytes", "data", 3 },
        { "every byte value", "data", 256 * 3 + 1 }, { "a whole chunk", "data", 524'288 },
        { "another field", "chunk", 5 }, { "a short line of text", "data", 16 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The field name is pasted between single quotes as it is, so a row's name must not
        // contain a quote. Reading the property descriptor tells a real own field from one found
        // through the prototype.
        auto result = callAsync(view.view(), std::string(R"(
            const field = ')") + row.field + "', size = " + std::to_string(row.size) + R"(;
            const value = await window.webkit.messageHandlers.pelmirSavedFiles.postMessage({reply: 'base64', field, size});
            let binary = '';
            for (let i = 0; i < size; i++) binary += String.fromCharCode((i * 7 + 3) % 256);
            const own = Object.getOwnPropertyDescriptor(value, field);
            return {
                plain: Object.getPrototypeOf(value) === Object.prototype,
                keys: Object.keys(value),
                writable: own.writable, enumerable: own.enumerable, configurable: own.configurable,
                matches: value[field] === btoa(binary),
                length: value[field].length,
                stolen: window.stolen.length,
            };)");
        ASSERT_TRUE(result.finished);
        ASSERT_TRUE(result.error.empty()) << result.error;
        // Base64 gives four characters for every three bytes begun. The integer division rounds
        // up: 0 bytes give 0, 1 gives 4, 5 give 7 / 3 * 4 = 8, and the whole chunk of 524,288
        // gives 174,763 * 4 = 699,052.
        EXPECT_EQ(result.value, (json { { "plain", true }, { "keys", { row.field } }, { "writable", true },
            { "enumerable", true }, { "configurable", true }, { "matches", true },
            { "length", (row.size + 2) / 3 * 4 }, { "stolen", 0 } }));
    }
}

TEST_F(Channels, BodiesCrossAsJSONAndOthersAreRefusedAtOnce)
{
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frame.html?quiet=1")) << view.loadError;
    // Values that have no JSON form reject without reaching the handler.
    struct Refused {
        const char* name;
        const char* arguments;
    };
    // The arguments are pasted into the call as script, so the empty text makes a call with no
    // argument at all. The doubled backslash in the last row leaves the escape for the page's
    // script to read.
    const Refused refused[] = {
        { "BigInt", "10n" },
        { "BigInt inside", "{n: 10n}" },
        { "cycle", "(() => { const a = {}; a.self = a; return a; })()" },
        { "function", "() => 1" },
        { "symbol", "Symbol('s')" },
        { "undefined", "undefined" },
        { "nothing", "" },
        { "throwing toJSON", "{toJSON() { throw new Error('no'); }}" },
        // JSON text, but with a lone surrogate no JSON reader takes.
        { "lone surrogate", "'\\ud800'" },
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        auto result = callAsync(view.view(), std::string(R"(
            try {
                await window.webkit.messageHandlers.pelmirSavedFiles.postMessage()") + row.arguments + R"();
                return {settled: 'resolved'};
            } catch (e) {
                return {settled: 'rejected', isError: e instanceof Error};
            })");
        // Refusal has to come as a rejected promise: a body dropped in silence would leave the
        // page waiting and show up here as a timeout.
        ASSERT_TRUE(result.finished) << "the call hung";
        EXPECT_EQ(result.value, (json { { "settled", "rejected" }, { "isError", true } })) << result.error;
    }

    // Values that do cross, as the handler sees them.
    struct Carried {
        const char* name;
        const char* body;
        json expected;
    };
    // The expected values follow JSON.stringify: NaN becomes null, a date its ISO text, and an
    // undefined member disappears, although undefined as the whole body is refused above. In the
    // date row, month 0 is January.
    const Carried carried[] = {
        { "integer and fraction", "{n: 1, f: 1.5}", { { "n", 1 }, { "f", 1.5 } } },
        { "undefined member dropped", "{a: undefined, b: 2}", { { "b", 2 } } },
        { "NaN", "{x: NaN}", { { "x", nullptr } } },
        { "date", "{d: new Date(Date.UTC(2024, 0, 2, 3, 4, 5))}", { { "d", "2024-01-02T03:04:05.000Z" } } },
        { "array", "[1, 'two', [3]]", { 1, "two", { 3 } } },
        { "number", "42", 42 },
        { "string", "'text'", "text" },
        { "null", "null", nullptr },
        { "malformed request passes as is", "{method: 42, path: ['x']}", { { "method", 42 }, { "path", { "x" } } } },
    };
    for (const auto& row : carried) {
        SCOPED_TRACE(row.name);
        auto before = view.recorder.messages.size();
        auto result = callAsync(view.view(), std::string("return await window.webkit.messageHandlers.pelmirSavedFiles.postMessage(")
            + row.body + ");");
        ASSERT_TRUE(result.finished);
        ASSERT_TRUE(result.error.empty()) << result.error;
        // Fatal, because back() on an empty list in the next check would be undefined behaviour.
        ASSERT_EQ(view.recorder.messages.size(), before + 1);
        EXPECT_EQ(view.recorder.messages.back().body, row.expected);
        // None of these bodies has a "reply" text, so the recorder echoes them and the same value
        // is checked on its way back as well.
        EXPECT_EQ(result.value, (json { { "echo", row.expected } }));
    }
    // Messages arrive in order, so every refused body would have come before these.
    EXPECT_EQ(view.recorder.messages.size(), std::size(carried));
}

TEST_F(Channels, AFrameRemovedWhileItsBodyIsReadIsGoneAndThePageLivesOn)
{
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frame.html?quiet=1")) << view.loadError;
    // The body's getter runs page code in the middle of the call: it takes the sending frame away.
    auto result = callAsync(view.view(), R"(
        const frame = document.createElement('iframe');
        document.body.append(frame);
        const post = frame.contentWindow.webkit.messageHandlers.pelmirSavedFiles.postMessage;
        try {
            await post({get x() { frame.remove(); return 1; }});
            return {settled: 'resolved'};
        } catch (e) {
            return {settled: 'rejected', message: String(e && e.message || e)};
        })");
    ASSERT_TRUE(result.finished) << view.loadError;
    // The call is made by the main page, which lives on to see the promise settle, but the
    // function belongs to the frame. The frame still exists when the call starts and is gone once
    // the getter has run, so a check made only at the start would not notice.
    EXPECT_EQ(result.value, (json {{"settled", "rejected"}, {"message", "The page this channel belonged to is gone"}}))
        << result.error;
    // load left this empty, so any text now means the web process ended or a later load failed.
    EXPECT_TRUE(view.loadError.empty()) << view.loadError;
    EXPECT_TRUE(view.recorder.messages.empty()) << "a message of a frame that is gone went out";
    // Shows that the main frame's own channel still works after the removal.
    auto after = callAsync(view.view(), "return await window.webkit.messageHandlers.pelmirSavedFiles.postMessage(1);");
    EXPECT_EQ(after.value, (json {{"echo", 1}})) << after.error << view.loadError;
}

// A page the engine keeps in its back/forward cache comes back with the channel functions it had; they speak for
// it again, and those of the page shown in between, kept by another window, speak for no one.
TEST_F(Channels, APageBackFromTheCacheSpeaksForItselfAndThePageShownMeanwhileNoLonger)
{
    // Holds pointers because the signal handlers of a TestView keep its address, which must not
    // change when the vector grows.
    std::vector<std::unique_ptr<TestView>> popups;
    // The engine asks for a view when a page opens a window. The popup gets its own host and
    // recorder, so its messages are recorded apart from the opener's. The data pointer refers to
    // the local vector, so the handler must be removed before the test ends.
    g_signal_connect(view.view(), "create", G_CALLBACK(+[](WebKitWebView* opener, WebKitNavigationAction*, gpointer data) -> GtkWidget* {
        auto& popups = *static_cast<std::vector<std::unique_ptr<TestView>>*>(data);
        popups.push_back(std::make_unique<TestView>(opener));
        return GTK_WIDGET(popups.back()->view());
    }), &popups);
    // The two addresses differ only in their label, which is how the waits and checks below tell
    // the pages apart.
    const std::string pageA = std::string(workspace) + "/fixtures/channels-frame.html?quiet=1&cacheable=1&label=A";
    const std::string pageB = std::string(workspace) + "/fixtures/channels-frame.html?quiet=1&cacheable=1&label=B";
    auto shown = [&] {
        const char* uri = webkit_web_view_get_uri(view.view());
        return std::string(uri ? uri : "");
    };

    ASSERT_TRUE(view.load(pageA)) << view.loadError;
    // A keeps its function; a window of the same origin stays open to keep B's.
    ASSERT_TRUE(callAsync(view.view(), R"(
        window.keptA = window.webkit.messageHandlers.pelmirSavedFiles.postMessage;
        window.restored = [];
        addEventListener('pageshow', e => window.restored.push(e.persisted));
        window.open('/fixtures/channels-frame.html?quiet=1&label=keeper', 'keeper');
        return 0;)").finished);
    ASSERT_TRUE(runUntil([&] { return popups.size() == 1 && popups[0]->loadsFinished > 0; })) << "the keeper did not open";
    ASSERT_TRUE(view.load(pageB)) << view.loadError;
    auto kept = callAsync(popups[0]->view(), R"(
        window.keptB = opener.webkit.messageHandlers.pelmirSavedFiles.postMessage;
        return opener.location.href;)");
    // Proves that the opener was already showing B when keptB was taken. Had it still been A, the
    // stale call below would test the wrong function.
    ASSERT_EQ(kept.value, json(pageB)) << kept.error;

    // Taken before going back, so that the wait needs a load that finishes afterwards. The address
    // alone could change before the page is ready to run scripts.
    int finished = view.loadsFinished;
    webkit_web_view_go_back(view.view());
    ASSERT_TRUE(runUntil([&] { return shown() == pageA && view.loadsFinished > finished; })) << view.loadError;
    auto restored = callAsync(view.view(), "return window.restored;");
    // The list lives in A's window object. A page loaded anew would not have it and the result
    // would be null, so this also makes sure the rest of the test is really about a cached page.
    ASSERT_EQ(restored.value, json::array({ true })) << "A was not restored from the back/forward cache: " << restored.error;

    view.recorder.messages.clear();
    auto stale = callAsync(popups[0]->view(), R"(
        try {
            await window.keptB({forged: 'B for A'});
            return 'resolved';
        } catch (e) {
            return String(e && e.message || e);
        })");
    EXPECT_EQ(stale.value, json("The page this channel belonged to is gone")) << stale.error;
    // The text after the check is evaluated only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(view.recorder.messages.empty()) << "B's function spoke for A: " << view.recorder.messages.front().body.dump();

    view.recorder.messages.clear();
    // Tries both the function A kept from before it was cached and the one looked up now, as a
    // page may use either.
    auto own = callAsync(view.view(), R"(
        const outcome = async post => {
            try {
                return {value: await post({label: 'A'})};
            } catch (e) {
                return {error: String(e && e.message || e)};
            }
        };
        return [await outcome(window.keptA), await outcome(window.webkit.messageHandlers.pelmirSavedFiles.postMessage)];)");
    EXPECT_EQ(own.value, json::array({ { { "value", { { "echo", { { "label", "A" } } } } } }, { { "value", { { "echo", { { "label", "A" } } } } } } }))
        << "A's channel no longer answers A: " << own.error;
    EXPECT_EQ(view.recorder.messages.size(), 2u);
    for (const auto& message : view.recorder.messages) {
        EXPECT_TRUE(message.frameInfo.isMainFrame);
        EXPECT_EQ(message.frameInfo.request->text(), pageA);
    }

    // The view belongs to the fixture and outlives this function, while the handler's data is the
    // local vector. Without this line a later window.open would write to a destroyed vector.
    g_signal_handlers_disconnect_by_data(view.view(), &popups);
    for (auto& popup : popups)
        popup->close();
}

TEST_F(Channels, APageCannotReplaceOrForgeTheChannels)
{
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-forge.html")) << view.loadError;
    auto checks = callAsync(view.view(), "return await window.forgeDone;");
    ASSERT_TRUE(checks.finished);
    ASSERT_TRUE(checks.error.empty()) << checks.error;
    // Keys of the result object the fixture page builds. A name the page does not report reads as
    // null and fails, so a check that never ran cannot pass unnoticed.
    const char* names[] = { "assign", "assign-strict-throws", "define", "delete", "replace-handlers", "replace-channel",
        "replace-postMessage", "define-postMessage", "set-prototype", "frozen", "add-channel", "native",
        "stale-frame-refused", "after-forgery-answered", "replaced-builtins-answered" };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(checks.value.value(name, json()), json(true)) << checks.value.dump();
    }
    for (const auto& message : view.recorder.messages) {
        SCOPED_TRACE(message.body.dump());
        EXPECT_FALSE(message.body.is_object() && message.body.contains("forged")) << "a forged call reached the handler";
        EXPECT_EQ(originText(message.frameInfo.securityOrigin), "https|workspace.pelmir.test|0");
    }
    // Without this message the loop above could pass on an empty list; it shows that a genuine
    // call still got through after the attempts.
    ASSERT_NE(view.recorder.withLabel("after-forgery"), nullptr);
    EXPECT_TRUE(view.recorder.withLabel("after-forgery")->frameInfo.isMainFrame);
}

TEST_F(Channels, RepliesMayComeLateEvenAfterTheHostOrViewIsGone)
{
    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frame.html?quiet=1")) << view.loadError;
    // Answered later by the handler's owner.
    ASSERT_TRUE(callAsync(view.view(), "window.pending = window.webkit.messageHandlers.pelmirSavedFiles.postMessage({reply: 'hold'}); window.pending.then(v => window.settled = v); return 0;").finished);
    // The script returned without awaiting its promise, so the message may still be on its way
    // when callAsync ends.
    ASSERT_TRUE(runUntil([&] { return view.recorder.held.size() == 1; }));
    // The host goes first; the reply still reaches the page.
    view.host.reset();
    // The host that delivered the message no longer exists here, so a reply must carry what it
    // needs to answer the page.
    view.recorder.held.front()(json { { "late", true } });
    auto late = callAsync(view.view(), "return await window.pending;");
    ASSERT_TRUE(late.finished);
    EXPECT_EQ(late.value, (json { { "late", true } })) << late.error;

    // Without a host the message is refused, not left hanging.
    auto unserved = callAsync(view.view(), "try { await window.webkit.messageHandlers.pelmirSavedFiles.postMessage({}); return 'resolved'; } catch (e) { return e instanceof Error; }");
    ASSERT_TRUE(unserved.finished) << "the call hung";
    EXPECT_EQ(unserved.value, json(true));

    // A second view whose window closes before its reply is given: answering must be harmless.
    {
        TestView closing;
        ASSERT_TRUE(closing.load(std::string(workspace) + "/fixtures/channels-frame.html?quiet=1")) << closing.loadError;
        ASSERT_TRUE(callAsync(closing.view(), "window.webkit.messageHandlers.pelmirSavedFiles.postMessage({reply: 'hold'}); return 0;").finished);
        ASSERT_TRUE(runUntil([&] { return closing.recorder.held.size() == 1; }));
        // Moved out and the list cleared, so that the test holds the reply alone when the view is
        // gone. Nothing can be asserted about the answer itself; the step passes if the call
        // returns and the engine goes on working.
        ScriptReply reply = std::move(closing.recorder.held.front());
        closing.recorder.held.clear();
        closing.close();
        reply(json { { "afterClose", true } });
    }
    // The engine still serves the first view.
    view.serve();
    // The page was not loaded again, so this shows that a new host takes up messages from a
    // document that was there before it.
    auto again = callAsync(view.view(), "return await window.webkit.messageHandlers.pelmirSavedFiles.postMessage({label: 'again'});");
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.value, (json { { "echo", { { "label", "again" } } } })) << again.error;
}

TEST_F(Channels, PopupsHaveTheirOwnChannels)
{
    std::vector<std::unique_ptr<TestView>> popups;
    g_signal_connect(view.view(), "create", G_CALLBACK(+[](WebKitWebView* opener, WebKitNavigationAction*, gpointer data) -> GtkWidget* {
        auto& popups = *static_cast<std::vector<std::unique_ptr<TestView>>*>(data);
        popups.push_back(std::make_unique<TestView>(opener));
        return GTK_WIDGET(popups.back()->view());
    }), &popups);

    ASSERT_TRUE(view.load(std::string(workspace) + "/fixtures/channels-frame.html?quiet=1")) << view.loadError;
    ASSERT_TRUE(callAsync(view.view(), "window.open('/fixtures/channels-frame.html?label=popup'); return 0;").finished);
    // The size is tested first, since indexing an empty vector is undefined behaviour.
    ASSERT_TRUE(runUntil([&] { return popups.size() == 1 && popups[0]->recorder.withLabel("popup"); })) << "no message from the popup";
    const ScriptMessage* message = popups[0]->recorder.withLabel("popup");
    EXPECT_TRUE(message->frameInfo.isMainFrame);
    EXPECT_EQ(originText(message->frameInfo.securityOrigin), "https|workspace.pelmir.test|0");
    EXPECT_EQ(message->frameInfo.request->text(), "https://workspace.pelmir.test/fixtures/channels-frame.html?label=popup");
    // A popup shares the web process with its opener, so being in the same process must not be
    // enough to deliver a message to the opener's host.
    EXPECT_TRUE(view.recorder.messages.empty()) << "the popup's message reached the opener's view";
    auto popupOutcome = callAsync(popups[0]->view(), "return await window.outcome;");
    EXPECT_EQ(popupOutcome.value, (json { { "label", "popup" }, { "value", { { "echo", { { "label", "popup" } } } } } })) << popupOutcome.error;

    // A function the opener took from a popup's first document cannot speak for the page the popup shows next.
    ASSERT_TRUE(callAsync(view.view(), R"(
        const popup = window.open('about:blank', 'second');
        window.stale = popup.webkit.messageHandlers.pelmirSavedFiles.postMessage;
        popup.location = 'https://other.pelmir.test/fixtures/channels-frame.html?quiet=1';
        return 0;)").finished);
    // Both conditions are needed: the popup begins at about:blank, and a finished load of that
    // page would raise the count before the real address is shown.
    ASSERT_TRUE(runUntil([&] {
        if (popups.size() != 2)
            return false;
        const char* uri = webkit_web_view_get_uri(popups[1]->view());
        return uri && std::string(uri).starts_with("https://other.pelmir.test/") && popups[1]->loadsFinished > 0;
    })) << "the second popup did not load";
    // The error may be made with the popup's Error, which is a different constructor from the
    // opener's. An instanceof check would then say no, so the object's tag is compared.
    auto stale = callAsync(view.view(), "try { await window.stale({forged: 'stale-popup'}); return 'resolved'; } catch (e) { return Object.prototype.toString.call(e) === '[object Error]'; }");
    ASSERT_TRUE(stale.finished) << "the call hung";
    EXPECT_EQ(stale.value, json(true)) << stale.error;
    // A message wrongly delivered could turn up with any of the three views, so all their
    // recorders are searched.
    for (const auto* recorder : { &view.recorder, &popups[0]->recorder, &popups[1]->recorder })
        for (const auto& received : recorder->messages)
            EXPECT_FALSE(received.body.is_object() && received.body.contains("forged")) << "a forged call reached a handler";
    g_signal_handlers_disconnect_by_data(view.view(), &popups);
    for (auto& popup : popups)
        popup->close();
}

} // namespace

// GTK is initialised before the tests because Engine::SetUp, which runs inside RUN_ALL_TESTS,
// already creates engine objects. gtest takes ownership of the Engine and deletes it, so it must
// come from new.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    gtk_init();
    testing::AddGlobalTestEnvironment(new Engine);
    return RUN_ALL_TESTS();
}
