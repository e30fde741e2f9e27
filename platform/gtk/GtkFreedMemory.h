#pragma once

// Memory a closed window freed goes back to the system. The allocator keeps what is freed for reuse, and a
// window's drawing buffers are freed amid memory still in use, where it never gives them back by itself: without
// this, the first windows the page opens and closes leave hundreds of megabytes with the process for good.
namespace GtkFreedMemory {

// Hands freed memory back shortly, once whatever is closing now has been freed; many calls in a row hand it back once.
void handBackSoon();

} // namespace GtkFreedMemory
