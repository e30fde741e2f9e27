#pragma once

#include <sys/stat.h>
#include <unistd.h>

// An entry this user owns that the group and others can neither read, write nor enter: what a private folder and
// the files the app keeps for itself must be. Header only, so the web process extension uses the same rule.
inline bool isOwnerOnly(const struct stat& info) { return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0; }
