#pragma once

// What the web process extension tells the UI process about the keys the engine keeps for itself even when the
// page leaves them alone: the desktop's Alt+Left and Alt+Right, which the engine takes for scrolling by a page.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace PageKeyProtocol {

// Sent once the engine is done with such a key, from the frame that had it: the key's DOM name ("ArrowLeft",
// "ArrowRight") and whether the page left it alone (did not call preventDefault, nor changed the text or the
// caret of the field that has the focus with it).
inline constexpr const char* reportName = "pelmir.page-key";
inline constexpr const char* reportType = "(sb)";

} // namespace PageKeyProtocol
