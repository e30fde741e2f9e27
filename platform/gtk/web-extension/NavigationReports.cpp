/*
 * Tells the UI process which frame a navigation comes from. start() creates a script world of its
 * own, and setUpFrame() then puts a set of JavaScript listeners into that world for a frame's
 * document and swaps the page's window.open for a reporting one. The listeners hand what they see
 * to report(), which packs it into a message to the view. The functions that install() stores by
 * name on the world's global object are the link between the parts: open() and messageReceived()
 * look them up there when called. start() has to come first, since setUpFrame() does nothing while
 * the world is unset.
 */
#include "NavigationReports.h"

#include "FrameFacts.h"
#include "platform/gtk/protocol/NavigationProtocol.h"
#include "ScriptWorldTools.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <cstring>
#include <string>

namespace NavigationReports {
namespace {

using ScriptWorldTools::FrameBinding;
using ScriptWorldTools::adopt;
using ScriptWorldTools::clearException;
using ScriptWorldTools::firstInDocument;
using ScriptWorldTools::releaseBinding;
using ScriptWorldTools::stringAt;

// Where the listeners run: page script can neither see nor change this world's objects.
WebKitScriptWorld* reportWorld = nullptr;

// report(kind, url, target, download, documentURL, originProtocol, originHost, originPort), called by the
// listeners of our world, which page script cannot reach. The main-frame flag comes from the engine's frame. The
// frame's address is its document's as our world sees it: the engine's frame address is that of the load under
// way, which for a main frame still showing the workspace page may be a provider's, or a download's that ended.
void report(GPtrArray* arguments, gpointer data)
{
    auto& binding = *static_cast<FrameBinding*>(data);
    // The function can be called when its frame or page is no longer there; either pointer is then
    // empty and nothing is sent.
    GObjectPtr<WebKitFrame> frame = binding.frame.get();
    GObjectPtr<WebKitWebPage> page = binding.page.get();
    // The listeners pass five values and spread the three of origin() after them, which makes
    // eight. The reads at fixed indexes below, up to 7, would run past the end of a shorter array.
    if (!frame || !page || !arguments || arguments->len < 8)
        return;
    auto kind = stringAt(arguments, 0), url = stringAt(arguments, 1), target = stringAt(arguments, 2);
    bool download = jsc_value_to_boolean(static_cast<JSCValue*>(arguments->pdata[3]));
    auto frameURL = stringAt(arguments, 4);
    auto protocol = stringAt(arguments, 5), host = stringAt(arguments, 6);
    // Script numbers arrive as doubles, and converting one outside the range of guint16 is
    // undefined in C++, hence the range test at the cast below: 8443 stays 8443, while 70000, -1
    // and NaN all become 0, the value for the default port.
    double port = jsc_value_to_double(static_cast<JSCValue*>(arguments->pdata[7]));
    // g_variant_new() reads its arguments by the letters of reportType, without help from the
    // compiler: three strings, two booleans, three strings and a 16-bit number. A change to the
    // type or to this order has to be made in both places, and in the reply of messageReceived().
    auto* message = webkit_user_message_new(NavigationProtocol::reportName,
        g_variant_new(NavigationProtocol::reportType, kind.c_str(), url.c_str(), target.c_str(), download,
            webkit_frame_is_main_frame(frame.get()), frameURL.c_str(), protocol.c_str(), host.c_str(),
            static_cast<guint16>(port > 0 && port <= 65535 ? port : 0)));
    // The view takes over the new message's floating reference, so it is not released here. With
    // no callback given, a failed delivery goes unnoticed.
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
}

// Capture-phase listeners on the frame's window see every click and submission before page script can stop
// it; the Navigation API's navigate event fires in the frame being navigated, for script navigations too,
// whenever the navigation comes from that frame or one of the same origin.
constexpr const char* listeners = R"JS((report => {
    const origin = () => {
        const text = self.origin;
        if (typeof text !== 'string' || text === 'null')
            return ['', '', 0];
        const url = new URL(text);
        return [url.protocol.slice(0, -1), url.hostname, url.port === '' ? 0 : Number(url.port)];
    };
    const send = (kind, url, target, download) => {
        try { report(kind, String(url), target, !!download, document.URL, ...origin()); } catch (e) { }
    };
    // Where a link, form or window.open target takes the navigation, seen from this frame.
    const where = name => {
        const keyword = String(name || '').toLowerCase();
        if (keyword === '' || keyword === '_self')
            return window === window.top ? 'main' : 'sub';
        if (keyword === '_top')
            return 'main';
        if (keyword === '_parent')
            return window.parent === window.top ? 'main' : 'sub';
        if (keyword === '_blank')
            return 'new';
        return 'unknown';
    };
    const baseTarget = () => {
        const base = document.querySelector('base[target]');
        return base ? base.target : '';
    };
    const followed = event => {
        const link = event.composedPath().find(node =>
            (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href'));
        if (link)
            send('link', link.href, where(link.target || baseTarget()), link.hasAttribute('download'));
    };
    addEventListener('click', followed, true);
    addEventListener('auxclick', followed, true);
    // A form sent from script (form.submit()) fires no submit event, only formdata; one sent by the user or by
    // requestSubmit() fires both, in the same task, and is reported once, at its submit event.
    let submitted = null;
    addEventListener('submit', event => {
        const form = event.target, submitter = event.submitter;
        const action = submitter && submitter.hasAttribute('formaction') ? submitter.formAction : form.action;
        const target = submitter && submitter.hasAttribute('formtarget') ? submitter.formTarget : (form.target || baseTarget());
        send('form', action, where(target), false);
        submitted = form;
        setTimeout(() => { submitted = null; });
    }, true);
    addEventListener('formdata', event => {
        const form = event.target;
        if (!(form instanceof HTMLFormElement) || form === submitted)
            return;
        send('form', form.action, where(form.target || baseTarget()), false);
    }, true);
    // Whether a frame of this page other than the top one shares its origin: such a frame can navigate the top
    // page by script, and the navigation then looks like the top page's own.
    const sameOriginFrameBelow = () => {
        const visit = (parent, depth) => {
            for (let index = 0; index < parent.length && depth < 16; ++index) {
                const child = parent[index];
                try {
                    if (child.document)
                        return true;
                } catch (e) { }
                if (visit(child, depth + 1))
                    return true;
            }
            return false;
        };
        return visit(window, 0);
    };
    // Where the user's focus is, a frame below may hold the user's activation, which lets even a frame of
    // another origin navigate the top page.
    const focusBelow = () => document.activeElement instanceof HTMLIFrameElement
        || document.activeElement instanceof HTMLFrameElement || document.activeElement instanceof HTMLObjectElement
        || document.activeElement instanceof HTMLEmbedElement;
    if (self.navigation) {
        navigation.addEventListener('navigate', event => {
            if (event.destination.sameDocument)
                return;
            // A navigation of the top page by script, while a frame of its origin is below: it may be that frame's.
            const unattributed = window === window.top && !event.sourceElement && sameOriginFrameBelow();
            send(unattributed ? 'navigate-unattributed' : 'navigate', event.destination.url, where('_self'),
                event.downloadRequest != null);
        });
    }
    // Who may have sent this top page to an address the engine cannot show (a mail or phone link), which fires
    // no navigate event: the kind of report, and this frame's address and origin.
    const whoLeaves = () => [sameOriginFrameBelow() || focusBelow() ? 'leave-unattributed' : 'leave', document.URL, ...origin()];
    return [(url, name) => {
        const text = url === '' ? 'about:blank' : new URL(url, document.baseURI).href;
        send('open', text, where(name === '' ? '_blank' : name), false);
    }, whoLeaves];
}))JS";

constexpr const char* installedMark = "pelmirNavigationInstalled";
// This name and the next hold the two functions the listeners return: the first is called by
// open(), the second by messageReceived().
constexpr const char* reportOpenName = "pelmirReportOpen";
constexpr const char* whoLeavesName = "pelmirWhoLeaves";
// The window.open found in the page's world before it was replaced; open() calls it to do the real
// work.
constexpr const char* pageOpenName = "pelmirPageOpen";

// window.open, replaced in the page's world: reports the call with the frame it belongs to, then opens as
// the engine's own would. A frame can only reach the window.open of frames of its own origin.
JSCValue* open(GPtrArray* arguments, gpointer data)
{
    auto& binding = *static_cast<FrameBinding*>(data);
    JSCContext* pageContext = jsc_context_get_current();
    GObjectPtr<WebKitFrame> frame = binding.frame.get();
    // Null is also what window.open gives a page when no window was opened, so callers are
    // prepared for it.
    if (!frame)
        return jsc_value_new_null(pageContext);
    // Fetched anew at each call instead of being held in the binding, which would keep the
    // document's objects alive through the replacement function.
    GObjectPtr<JSCContext> ours = adopt(webkit_frame_get_js_context_for_script_world(frame.get(), reportWorld));
    GObjectPtr<JSCValue> global = adopt(jsc_context_get_global_object(ours.get()));
    GObjectPtr<JSCValue> reportOpen = adopt(jsc_value_object_get_property(global.get(), reportOpenName));
    GObjectPtr<JSCValue> pageOpen = adopt(jsc_value_object_get_property(global.get(), pageOpenName));
    // Tested before the arguments are read and the report is made, so a call that cannot open
    // anything is not reported.
    if (!jsc_value_is_function(pageOpen.get()))
        return jsc_value_new_null(pageContext);

    // The address and name as the engine will read them; an object argument is turned into text by the page's
    // own code, as window.open does.
    auto text = [&](guint index) -> std::string {
        // A missing argument and an explicit undefined count the same. For open() both texts are
        // empty: the listeners' side turns the address into about:blank and the name into _blank,
        // and reports the target "new". A name of _top would give "main".
        if (!arguments || index >= arguments->len || jsc_value_is_undefined(static_cast<JSCValue*>(arguments->pdata[index])))
            return {};
        GText value(jsc_value_to_string(static_cast<JSCValue*>(arguments->pdata[index])));
        return value ? value.get() : "";
    };
    auto url = text(0), name = text(1);
    // Drops what the page's own text conversion may have thrown. Left in place, it would look like
    // an exception of the engine's window.open further down.
    clearException(pageContext);
    if (jsc_value_is_function(reportOpen.get())) {
        // Only plain text crosses into our world, never an object of the page. The report goes out
        // during this call, which keeps it ahead of whatever the engine asks when pageOpen runs.
        GObjectPtr<JSCValue> ignored = adopt(jsc_value_function_call(reportOpen.get(), G_TYPE_STRING, url.c_str(),
            G_TYPE_STRING, name.c_str(), G_TYPE_NONE));
        // An address that cannot be parsed makes the listeners' new URL() throw outside the try
        // block of their send function. The exception ends here, and the call still goes on to the
        // engine's window.open.
        clearException(ours.get());
    }
    // The page's own values are passed on rather than the texts read above, with their exact
    // count, so later arguments such as the window features reach the engine too. Without
    // arguments the count is 0 and the pointer null.
    auto count = arguments ? arguments->len : 0;
    auto** values = count ? reinterpret_cast<JSCValue**>(arguments->pdata) : nullptr;
    // An exception of the engine's window.open stays on the page's context and reaches the caller.
    return jsc_value_function_callv(pageOpen.get(), count, values);
}

// Prepares one document in two stages: the listeners in our world, then the replacement in the
// page's. A failure returns early and leaves the finished steps in place, so without a page
// context the listeners still report while window.open stays as it was.
void install(WebKitWebPage* page, WebKitFrame* frame)
{
    GObjectPtr<JSCContext> ours = adopt(webkit_frame_get_js_context_for_script_world(frame, reportWorld));
    if (!ours)
        return;
    // The steps below must not run twice on one document. A second run would add the listeners
    // again, doubling each report, and would store our own replacement as the page's open, so that
    // open() would call itself without end.
    if (!firstInDocument(ours.get(), installedMark))
        return;
    GObjectPtr<JSCValue> global = adopt(jsc_context_get_global_object(ours.get()));

    // Given to the listeners as an argument and not stored on the global object, so it lives on in
    // their closures. The function owns its binding, and releaseBinding is run on it when the
    // function goes away.
    GObjectPtr<JSCValue> reportFunction = adopt(jsc_value_new_function_variadic(ours.get(), "report",
        G_CALLBACK(report), new FrameBinding(frame, page), releaseBinding, G_TYPE_NONE));
    // Evaluating the text only yields the outer arrow function; no listener is added until it is
    // called below. The length -1 means that the text ends at its null character.
    GObjectPtr<JSCValue> setUp = adopt(jsc_context_evaluate(ours.get(), listeners, -1));
    GObjectPtr<JSCValue> reporters;
    if (setUp && jsc_value_is_function(setUp.get()))
        reporters = adopt(jsc_value_function_call(setUp.get(), JSC_TYPE_VALUE, reportFunction.get(), G_TYPE_NONE));
    // A failed evaluation or set-up shows in the missing or non-array result tested next, so the
    // exception itself can go.
    clearException(ours.get());
    if (!reporters || !jsc_value_is_array(reporters.get()))
        return;
    // The order is that of the array at the end of the script: the function reporting window.open
    // first, whoLeaves second. Both have to change together.
    GObjectPtr<JSCValue> reportOpen = adopt(jsc_value_object_get_property_at_index(reporters.get(), 0));
    GObjectPtr<JSCValue> whoLeaves = adopt(jsc_value_object_get_property_at_index(reporters.get(), 1));
    if (!jsc_value_is_function(reportOpen.get()) || !jsc_value_is_function(whoLeaves.get()))
        return;
    // Stored before the page's window.open is replaced, because the replacement finds the
    // reporting function by this name.
    jsc_value_object_define_property_data(global.get(), reportOpenName, JSC_VALUE_PROPERTY_CONFIGURABLE, reportOpen.get());
    jsc_value_object_define_property_data(global.get(), whoLeavesName, JSC_VALUE_PROPERTY_CONFIGURABLE, whoLeaves.get());

    GObjectPtr<JSCContext> pageContext = adopt(webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
    if (!pageContext)
        return;
    GObjectPtr<JSCValue> pageGlobal = adopt(jsc_context_get_global_object(pageContext.get()));
    // Whatever is found here is taken for the engine's own function, which holds only as long as
    // no page script has run in this document.
    GObjectPtr<JSCValue> pageOpen = adopt(jsc_value_object_get_property(pageGlobal.get(), "open"));
    clearException(pageContext.get());
    if (!pageOpen || !jsc_value_is_function(pageOpen.get()))
        return;
    // Kept in our world, where the page cannot reach it; the replacement holds no strong reference to it,
    // so nothing ties the document's objects to a root.
    jsc_value_object_define_property_data(global.get(), pageOpenName, JSC_VALUE_PROPERTY_CONFIGURABLE, pageOpen.get());
    GObjectPtr<JSCValue> replacement = adopt(jsc_value_new_function_variadic(pageContext.get(), "open",
        G_CALLBACK(open), new FrameBinding(frame, page), releaseBinding, JSC_TYPE_VALUE));
    // The same three flags that the web standards give a window's operations, so a page can still
    // list, assign or redefine open as usual.
    jsc_value_object_define_property_data(pageGlobal.get(), "open",
        JSCValuePropertyFlags(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE | JSC_VALUE_PROPERTY_WRITABLE),
        replacement.get());
    clearException(pageContext.get());
}

// The UI asks who may have sent the main frame to a mail or phone address: answered with a report of the main
// frame, "leave" when only the main frame itself could have, "leave-unattributed" otherwise.
gboolean messageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    // strcmp() gives 0 for equal names, so this leaves on any other message. FALSE lets further
    // handlers of the signal have it.
    if (!name || std::strcmp(name, NavigationProtocol::attributeName))
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const char* uri = "";
    // The type is checked first because g_variant_get() requires a matching format. With other
    // parameters the address stays empty and the question is still answered. "&s" borrows the text
    // from the message's parameters: it must not be freed, and is valid only as long as they are.
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(NavigationProtocol::attributeType)))
        g_variant_get(parameters, "(&s)", &uri);
    // The starting values are the answer for each case where the frame cannot be asked: no main
    // frame, no context, no stored function or an exception in it. The UI is then told
    // "leave-unattributed" with an empty origin, never that the main frame alone was responsible.
    std::string kind = "leave-unattributed", frameURL, protocol, host;
    double port = 0;
    auto mainFrame = FrameFacts::mainFrame(page);
    GObjectPtr<JSCContext> ours;
    if (mainFrame)
        ours = adopt(webkit_frame_get_js_context_for_script_world(mainFrame.get(), reportWorld));
    if (ours) {
        GObjectPtr<JSCValue> global = adopt(jsc_context_get_global_object(ours.get()));
        // Found only if install() got far enough in the main frame's present document; otherwise
        // the property is undefined and fails the function test below.
        GObjectPtr<JSCValue> describe = adopt(jsc_value_object_get_property(global.get(), whoLeavesName));
        GObjectPtr<JSCValue> answer;
        if (jsc_value_is_function(describe.get()))
            answer = adopt(jsc_value_function_call(describe.get(), G_TYPE_NONE));
        clearException(ours.get());
        // whoLeaves returns five values: the kind, the document's address, then protocol, host and
        // port. A document with an opaque origin gives empty texts and 0 for the last three.
        if (answer && jsc_value_is_array(answer.get())) {
            auto at = [&](guint index) { return adopt(jsc_value_object_get_property_at_index(answer.get(), index)); };
            // The value returned by at() is a temporary that lasts until the end of the full
            // expression, long enough for its text to be read.
            auto text = [&](guint index) { return ScriptWorldTools::text(at(index).get()); };
            // Only the exact word "leave" is let through; whatever else comes back is reported as
            // unattributed.
            kind = text(0) == "leave" ? "leave" : "leave-unattributed";
            frameURL = text(1);
            protocol = text(2);
            host = text(3);
            auto portValue = at(4);
            port = portValue && jsc_value_is_number(portValue.get()) ? jsc_value_to_double(portValue.get()) : 0;
        }
    }
    // The reply has the layout of an ordinary report, so the UI can read both alike. The address
    // is the one the UI sent, while the target "main", no download and the main-frame flag are
    // fixed, as only the main frame is ever asked.
    webkit_user_message_send_reply(message, webkit_user_message_new(NavigationProtocol::reportName,
        g_variant_new(NavigationProtocol::reportType, kind.c_str(), uri, "main", FALSE, TRUE, frameURL.c_str(),
            protocol.c_str(), host.c_str(), static_cast<guint16>(port > 0 && port <= 65535 ? port : 0))));
    // TRUE marks the message as handled and stops further handlers, which would otherwise see a
    // question already answered.
    return TRUE;
}

// Each page needs its own connection, as the signal is emitted on the page and not on the
// extension.
void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(messageReceived), nullptr);
}

} // namespace

// Connects to pages created from now on; a page that already exists gets no handler and its
// questions about the main frame would not be answered here.
void start(WebKitWebProcessExtension* extension)
{
    // The world doubles as the mark that this has run. A second pass would replace the world that
    // existing documents keep their functions in, and connect the handler twice for each new page.
    if (reportWorld)
        return;
    reportWorld = webkit_script_world_new_with_name("pelmir-navigation");
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

// Has to be called for each new document, since it starts with a fresh window object, and before
// its page script runs, since install() takes the window.open it finds for the engine's.
void setUpFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    if (reportWorld)
        install(page, frame);
}

} // namespace NavigationReports
