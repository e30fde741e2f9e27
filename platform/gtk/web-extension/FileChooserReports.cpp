#include "FileChooserReports.h"

#include "platform/gtk/protocol/FileChooserProtocol.h"
#include "FrameFacts.h"
#include "ScriptWorldTools.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <cstring>
#include <string>

namespace FileChooserReports {
namespace {

using ScriptWorldTools::FrameBinding;
using ScriptWorldTools::clearException;
using ScriptWorldTools::firstInDocument;
using ScriptWorldTools::releaseBinding;
using ScriptWorldTools::stringAt;

// Where the listener runs: page script can neither see nor change this world's objects, nor fake a report.
WebKitScriptWorld* reportWorld = nullptr;

// report(click, phase, originProtocol, originHost, originPort, wantsFolder), called by the listener of our world.
// The main-frame flag and the frame's URL come from the engine's frame, not from script.
void report(GPtrArray* arguments, gpointer data)
{
    auto* binding = static_cast<FrameBinding*>(data);
    auto frame = binding->frame.get();
    auto page = binding->page.get();
    if (!frame || !page || !arguments || arguments->len < 6)
        return;
    double click = jsc_value_to_double(static_cast<JSCValue*>(arguments->pdata[0]));
    auto phase = stringAt(arguments, 1);
    auto protocol = stringAt(arguments, 2), host = stringAt(arguments, 3);
    double port = jsc_value_to_double(static_cast<JSCValue*>(arguments->pdata[4]));
    bool wantsFolder = jsc_value_to_boolean(static_cast<JSCValue*>(arguments->pdata[5]));
    const char* frameURL = webkit_frame_get_uri(frame.get());
    auto* message = webkit_user_message_new(FileChooserProtocol::reportName,
        g_variant_new(FileChooserProtocol::reportType, static_cast<guint64>(click > 0 ? click : 0), phase.c_str(),
            webkit_frame_is_main_frame(frame.get()), frameURL ? frameURL : "",
            protocol.c_str(), host.c_str(), static_cast<guint16>(port > 0 && port <= 65535 ? port : 0), wantsFolder));
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
}

// A file input opens its chooser as the default action of a click on it: the user's, one a label passes on,
// or one the frame's script makes with input.click(). The capture-phase listener sees each of them first, and
// reports the click's end from a task of its own, which runs only after the default action: a chooser belongs
// to a click only between the two, so a click that opened nothing lends its frame to no later chooser.
//
// When the UI announced the times of the files it hands over, the engine's own "input" and "change" of the
// input that gets them are held back (ours are the first listeners of the window), the input's files are
// replaced by the same files with the true times, and both events are dispatched again.
constexpr const char* listener = R"JS((report => {
    let expected = null;
    let replaying = false;
    let clicks = 0;
    addEventListener('click', event => {
        const input = event.composedPath().find(node => node instanceof HTMLInputElement && node.type === 'file');
        if (!input)
            return;
        const click = ++clicks;
        const text = self.origin;
        const origin = typeof text !== 'string' || text === 'null' ? ['', '', 0] : (url => [url.protocol.slice(0, -1),
            url.hostname, url.port === '' ? 0 : Number(url.port)])(new URL(text));
        const folder = input.webkitdirectory === true;
        report(click, 'begin', ...origin, folder);
        setTimeout(() => report(click, 'end', ...origin, folder), 0);
    }, true);
    const matches = (input, wanted) => {
        const files = Array.from(input.files || []);
        return files.length === wanted.length && files.every((file, index) => file.name === wanted[index].name);
    };
    const correct = event => {
        const input = event.composedPath()[0];
        if (replaying || !expected || !(input instanceof HTMLInputElement) || input.type !== 'file')
            return;
        if (Date.now() > expected.until || !matches(input, expected.files)) {
            expected = null;
            return;
        }
        event.stopImmediatePropagation();
        if (event.type !== 'change')
            return;
        const wanted = expected.files;
        expected = null;
        const transfer = new DataTransfer();
        Array.from(input.files).forEach((file, index) =>
            transfer.items.add(new File([file], file.name, {type: file.type, lastModified: wanted[index].lastModified})));
        input.files = transfer.files;
        replaying = true;
        try {
            input.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
            input.dispatchEvent(new Event('change', {bubbles: true}));
        } finally {
            replaying = false;
        }
    };
    addEventListener('input', correct, true);
    addEventListener('change', correct, true);
    return json => { expected = {files: JSON.parse(json), until: Date.now() + 10000}; };
}))JS";

// A folder's files reach the page with their paths inside the folder (webkitRelativePath), as the engine would
// give them had it listed the folder itself; it cannot, from inside the web processes' sandbox. The page's own
// world is the only one whose File objects the page sees, so this listener lives there: set up before any page
// script runs, with the built-ins it needs taken then, it marks the files of the announced pick, and only those.
// Page script that tampers with it can only mislabel its own files.
constexpr const char* relativePaths = R"JS((() => {
    const apply = Reflect.apply, defineProperty = Object.defineProperty, now = Date.now, parse = JSON.parse;
    const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
    const targetOf = getter(Event, 'target');
    const filesOf = getter(HTMLInputElement, 'files'), typeOfInput = getter(HTMLInputElement, 'type');
    const nameOf = getter(File, 'name');
    const InputElement = HTMLInputElement;
    const read = (get, object) => apply(get, object, []);
    let expected = null;
    const relate = event => {
        if (!expected)
            return;
        const input = read(targetOf, event);
        if (!(input instanceof InputElement) || read(typeOfInput, input) !== 'file')
            return;
        const files = read(filesOf, input);
        const wanted = expected.files;
        if (now() > expected.until || !files || files.length !== wanted.length) {
            expected = null;
            return;
        }
        for (let index = 0; index < wanted.length; ++index) {
            if (read(nameOf, files[index]) !== wanted[index].name)
                return;
        }
        // Every event of the pick: ours may come before or after the one that replaces the files with their times.
        for (let index = 0; index < wanted.length; ++index)
            defineProperty(files[index], 'webkitRelativePath', {value: wanted[index].relativePath, configurable: true});
    };
    addEventListener('input', relate, true);
    addEventListener('change', relate, true);
    return json => {
        const files = parse(json);
        expected = files.some(file => file.relativePath) ? {files, until: now() + 10000} : null;
    };
}))JS";

constexpr const char* expectFunctionName = "pelmirFileChooserExpect";
// Each frame's announcer of relative paths, a function of the page's world.
const GQuark relatePathsQuark = g_quark_from_static_string("pelmir-file-chooser-relate-paths");
constexpr const char* installedMark = "pelmirFileChooserInstalled";
// Each page's main frame, for the announcements the UI sends to the page.

void install(WebKitWebPage* page, WebKitFrame* frame)
{
    auto ours = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, reportWorld));
    if (!ours)
        return;
    if (!firstInDocument(ours.get(), installedMark))
        return;
    auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(ours.get()));
    auto reportFunction = GObjectPtr<JSCValue>::adopt(jsc_value_new_function_variadic(ours.get(), "report",
        G_CALLBACK(report), new FrameBinding(frame, page), releaseBinding, G_TYPE_NONE));
    auto setUp = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(ours.get(), listener, -1));
    GObjectPtr<JSCValue> expect;
    if (setUp && jsc_value_is_function(setUp.get()))
        expect = GObjectPtr<JSCValue>::adopt(
            jsc_value_function_call(setUp.get(), JSC_TYPE_VALUE, reportFunction.get(), G_TYPE_NONE));
    if (expect && jsc_value_is_function(expect.get()))
        jsc_value_object_define_property_data(global.get(), expectFunctionName, JSC_VALUE_PROPERTY_CONFIGURABLE, expect.get());
    clearException(ours.get());

    // Added after ours, so it sees the events ours dispatches again with the corrected files.
    auto pageWorld = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
    if (!pageWorld)
        return;
    auto setUpRelate = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(pageWorld.get(), relativePaths, -1));
    GObjectPtr<JSCValue> relate;
    if (setUpRelate && jsc_value_is_function(setUpRelate.get()))
        relate = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(setUpRelate.get(), G_TYPE_NONE));
    if (relate && jsc_value_is_function(relate.get()))
        g_object_set_qdata_full(G_OBJECT(frame), relatePathsQuark, g_object_ref(relate.get()), g_object_unref);
    clearException(pageWorld.get());
}

// The UI announces the files it is about to hand to the main frame's chooser.
gboolean messageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, FileChooserProtocol::expectName))
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(FileChooserProtocol::expectType)))
        return TRUE;
    const char* files = nullptr;
    g_variant_get(parameters, "(&s)", &files);
    auto frame = FrameFacts::mainFrame(page);
    if (!frame)
        return TRUE;
    auto ours = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame.get(), reportWorld));
    if (!ours)
        return TRUE;
    auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(ours.get()));
    auto expect = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(global.get(), expectFunctionName));
    if (expect && jsc_value_is_function(expect.get()))
        GObjectPtr<JSCValue>::adopt(jsc_value_function_call(expect.get(), G_TYPE_STRING, files, G_TYPE_NONE));
    clearException(ours.get());
    if (auto* relate = static_cast<JSCValue*>(g_object_get_qdata(G_OBJECT(frame.get()), relatePathsQuark))) {
        GObjectPtr<JSCValue>::adopt(jsc_value_function_call(relate, G_TYPE_STRING, files, G_TYPE_NONE));
        auto* context = jsc_value_get_context(relate);
        clearException(context);
    }
    return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(messageReceived), nullptr);
}

} // namespace

void start(WebKitWebProcessExtension* extension)
{
    if (reportWorld)
        return;
    reportWorld = webkit_script_world_new_with_name("pelmir-file-chooser");
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

void setUpFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    if (reportWorld)
        install(page, frame);
}

} // namespace FileChooserReports
