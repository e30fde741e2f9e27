#pragma once

#include "platform/DocumentApplications.h"

#include <gio/gio.h>

#include <optional>

// The application the desktop names by a GAppInfo: its desktop entry's id and, where it has one, the entry's
// file. Nothing for no application.
std::optional<FileApplication> fileApplicationOf(GAppInfo*);
