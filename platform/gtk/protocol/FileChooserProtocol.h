#pragma once

// What the web process extension tells the UI process about file choosers.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace FileChooserProtocol {

// A click on a file input, sent as the click happens, before the engine asks the UI to run the chooser, and
// again once the click's default action is over (the chooser it opened, if any, was asked for in between):
// the click's number in its frame, the phase ("begin" or "end"), the main-frame flag, the frame's URL, and the
// frame's security origin (protocol, host, port; empty protocol and host for an opaque origin, 0 for the
// default port), and whether the input asks for a folder (webkitdirectory): the engine's request does not say.
inline constexpr const char* reportName = "pelmir.file-chooser";
inline constexpr const char* reportType = "(tsbsssqb)";
inline constexpr const char* beginPhase = "begin";
inline constexpr const char* endPhase = "end";

// The files the UI is about to hand to the main frame's chooser, sent just before them: a JSON array of
// {name, lastModified, relativePath} in their order, lastModified in milliseconds since 1970, relativePath the
// file's path from the picked folder's name on ("Project/docs/plan.md"; empty when files were picked). The engine reads a file's
// time itself, in whole seconds, and inside the web processes' sandbox it cannot read it at all (a picked
// file then seems modified just now); the main frame's input gets the files with these times instead.
inline constexpr const char* expectName = "pelmir.file-chooser.expect";
inline constexpr const char* expectType = "(s)";

} // namespace FileChooserProtocol
