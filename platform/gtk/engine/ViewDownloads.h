#pragma once

// Hands every download of the shared network session to the navigation delegate of the workspace view it
// came from; a download from no such view is cancelled. Safe to call for every view: it connects once.
void watchDownloads();
