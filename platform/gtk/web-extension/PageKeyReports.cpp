#include "PageKeyReports.h"

#include "platform/gtk/protocol/PageKeyProtocol.h"
#include "ScriptWorldTools.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <string>

namespace PageKeyReports {
namespace {

using ScriptWorldTools::adopt;
using ScriptWorldTools::clearException;
using ScriptWorldTools::firstInDocument;
using ScriptWorldTools::releaseBinding;

// Where the listener runs: page script can neither see nor change this world's objects, nor fake a report.
WebKitScriptWorld* reportWorld = nullptr;

constexpr const char* installedMark = "pelmirPageKeysInstalled";

// report(key, leftAlone), called by the listener of our world.
void report(GPtrArray* arguments, gpointer data)
{
    auto page = static_cast<GWeakPtr<WebKitWebPage>*>(data)->get();
    if (!page || !arguments || arguments->len < 2)
        return;
    auto* key = static_cast<JSCValue*>(arguments->pdata[0]);
    if (!jsc_value_is_string(key))
        return;
    GText name(jsc_value_to_string(key));
    bool leftAlone = jsc_value_to_boolean(static_cast<JSCValue*>(arguments->pdata[1]));
    webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(PageKeyProtocol::reportName,
        g_variant_new(PageKeyProtocol::reportType, name ? name.get() : "", leftAlone)), nullptr, nullptr, nullptr);
}

// Ours is the window's first capture listener, so it sees the key before any of the page's; what the page and
// the engine did with it is read from a task of its own, once the key's dispatch and default action are over.
// Only keys the user typed count: a page's synthetic key event moves nobody's history. A key that changed the
// text or the caret of the focused field was used for editing, whether or not the page called preventDefault.
constexpr const char* listener = R"JS((report => {
    const editingState = () => {
        const field = document.activeElement;
        if (field && typeof field.selectionStart === 'number')
            return [field.value, field.selectionStart, field.selectionEnd, field.selectionDirection].join('\u0000');
        if (field && field.isContentEditable) {
            const selection = getSelection();
            return [field.textContent, selection.anchorNode, selection.anchorOffset, selection.focusNode,
                selection.focusOffset];
        }
        return null;
    };
    const same = (before, after) => Array.isArray(before) && Array.isArray(after)
        ? before.length === after.length && before.every((item, index) => item === after[index]) : before === after;
    addEventListener('keydown', event => {
        if (!event.isTrusted || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey)
            return;
        if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')
            return;
        const before = editingState();
        setTimeout(() => {
            try { report(event.key, !event.defaultPrevented && same(before, editingState())); } catch (e) { }
        });
    }, true);
}))JS";

void install(WebKitWebPage* page, WebKitFrame* frame)
{
    auto ours = adopt(webkit_frame_get_js_context_for_script_world(frame, reportWorld));
    if (!ours)
        return;
    if (!firstInDocument(ours.get(), installedMark))
        return;
    auto reportFunction = adopt(jsc_value_new_function_variadic(ours.get(), "report", G_CALLBACK(report),
        new GWeakPtr<WebKitWebPage>(page), releaseBinding<GWeakPtr<WebKitWebPage>>, G_TYPE_NONE));
    auto setUp = adopt(jsc_context_evaluate(ours.get(), listener, -1));
    if (setUp && jsc_value_is_function(setUp.get()))
        adopt(jsc_value_function_call(setUp.get(), JSC_TYPE_VALUE, reportFunction.get(), G_TYPE_NONE));
    clearException(ours.get());
}

} // namespace

void start(WebKitWebProcessExtension*)
{
    if (reportWorld)
        return;
    reportWorld = webkit_script_world_new_with_name("pelmir-page-keys");
}

void setUpFrame(WebKitWebPage* page, WebKitFrame* frame)
{
    if (reportWorld)
        install(page, frame);
}

} // namespace PageKeyReports
