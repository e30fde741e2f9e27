#pragma once

// Memory a closed window freed goes back to the system. The allocator keeps freed memory for reuse and gives back
// by itself only what lies at the top of its heap; what a closed window freed lies amid memory still in use.
// Without this, windows the page opens and closes leave hundreds of megabytes with the process for good, though
// nothing holds them.
namespace GtkFreedMemory {

// Hands freed memory back shortly, once whatever is closing now has been freed; many calls in a row hand it back once.
void handBackSoon();

} // namespace GtkFreedMemory
