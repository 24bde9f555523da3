// Counted heap blocks of the gateway: every block carries 64 spare zero bytes, and a header
// in front of it keeps its size and a tag.
//
// Subtle: GWfree and GWrealloc look a pointer up among the live blocks before they touch
// its header, so a pointer that is not a live block (foreign, freed twice, into the middle
// of a block) is reported as "Error" and left alone instead of corrupting the heap.
#pragma once

#include <cstddef>

// A block of size + 64 bytes, all zero; null on failure. Counted.
void* GWmalloc(size_t size);
// Resizes to size + 64 bytes; new bytes are zero. Null on failure, the old block then stays
// valid. The count is unchanged. A null block is allocated as by GWmalloc.
void* GWrealloc(void* block, size_t size);
// Frees a live block: non-zero on success, 0 (and the debug line "GWfree" / "Error") when
// the pointer is not a live block. A null pointer is a no-op that succeeds.
int GWfree(void* block);
// Blocks from GWmalloc not freed yet.
unsigned GWLiveBlockCount();

// Hands the heap's free pages back to the system: tcmalloc's release when the program runs on
// it, else glibc's trim of every arena. Either allocator keeps the pages of a large block it
// freed for its next allocation, so after a burst of large requests the program would stay
// at the size of its largest moment; callers ask for this once such a burst is over.
void ReturnFreeMemoryToSystem();
