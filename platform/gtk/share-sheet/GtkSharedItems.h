#pragma once

#include "platform/gtk/share-sheet/GtkItemProvider.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

// Turns what reaches the open sheet (drops, the clipboard) into item providers.
namespace GtkSharedItems {

enum class ClipboardKind { Nothing, Files, Image, Text };

// What a paste would give, in order of preference: files, an image, or text.
ClipboardKind clipboardKind(GdkContentFormats* formats);
bool offersFilesOrImage(GdkContentFormats* formats);

// A local file, or a link for a file that has no local path (a remote location).
std::shared_ptr<GtkItemProvider> providerForFile(GFile* file);
// An image as PNG data, named by the suggested name.
std::shared_ptr<GtkItemProvider> providerForTexture(GdkTexture* texture, const std::string& suggestedName);
// A link when the text is one address alone (a file address becomes the file), otherwise the text itself.
std::shared_ptr<GtkItemProvider> providerForText(std::string_view text);

} // namespace GtkSharedItems
