#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// The page's notification icons as the desktop's notification service gets them: a small PNG file of our own
// in a folder only the user reaches, made off the main thread from the bytes the page fetched, never the page's
// own bytes (which the service would decode). A few recent ones are kept by address, so a page that gives the
// same icon again shows it at once.
class NotificationIcons {
public:
    // What is taken of a page's icon: its bytes, its image's sides before scaling, and the side it is shown at.
    static constexpr std::size_t maxBytes = 1 << 20;
    static constexpr int maxSide = 2048;
    static constexpr int shownSide = 256;

    static NotificationIcons& shared();

    // The file made of the address's image before, if it is still kept.
    std::optional<std::string> kept(const std::string& address) const;
    // Makes the file of the address's image; `done` gets its path on the main thread, or nothing when the bytes
    // are no PNG, JPEG, GIF, WebP, BMP or ICO image within the bounds.
    void make(const std::string& address, GBytes* bytes, std::function<void(std::optional<std::string>)> done);

    // The image of the bytes, scaled to fit `shownSide`; nothing for bytes that are not an allowed image, for
    // more than `maxBytes` and for an image whose sides pass `maxSide`, which is refused before it is decoded.
    static GObjectPtr<GdkPixbuf> decode(GBytes*);

private:
    NotificationIcons() = default;
    std::string folder();
    void keep(const std::string& address, const std::string& path);

    std::string m_folder;
    std::deque<std::pair<std::string, std::string>> m_kept; // address and file, newest last
};
