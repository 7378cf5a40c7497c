// The memory of every catalogue document. A large catalogue's DOM is hundreds of megabytes
// written once at load; taken in 4 KiB pages, most of a load goes to page faults. Documents
// therefore take their memory from large regions, 2 MiB-aligned and marked for transparent huge
// pages where the kernel has them (elsewhere they are ordinary pages); pugixml's pages are
// carved from those regions, and a region goes back to the system once every block in it is
// freed. Builds with the address sanitizer keep plain malloc, so that it sees every block.
#pragma once

#include <cstddef>

namespace shelvarium {

// Makes pugixml allocate through the regions. Called once before any document exists; a block
// that pugixml got from malloc before is still freed correctly.
void UseDocumentMemory();

struct DocumentMemoryUsage {
    std::size_t regions = 0;     // regions mapped now
    std::size_t mappedBytes = 0; // their total size
    std::size_t liveBlocks = 0;  // blocks handed out and not yet freed
};

// What the regions hold now; all zero when nothing is allocated or plain malloc is in use.
DocumentMemoryUsage CurrentDocumentMemory();

// Whether documents take their memory from the regions (false in sanitizer builds).
bool DocumentMemoryInUse();

namespace detail {
// The allocator itself, for tests and for UseDocumentMemory.
void* AllocateDocumentMemory(std::size_t size);
void FreeDocumentMemory(void* block);
} // namespace detail

} // namespace shelvarium
