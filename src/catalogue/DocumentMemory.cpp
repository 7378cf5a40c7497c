#include "catalogue/DocumentMemory.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/mman.h>

#include <pugixml.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHELVARIUM_PLAIN_DOCUMENT_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SHELVARIUM_PLAIN_DOCUMENT_MEMORY)
#define SHELVARIUM_PLAIN_DOCUMENT_MEMORY 1
#endif

namespace shelvarium {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kSmallPage = 4096;
// Regions that pugixml's 32 KiB pages are carved from: two huge pages each.
constexpr std::size_t kRegionSize = 2 * kHugePage;
// Blocks from this size on (the text buffer of a load, very long strings) get a mapping of
// their own, so that freeing them returns their memory at once.
constexpr std::size_t kOwnMapping = std::size_t(512) << 10;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

struct Region {
    std::size_t size = 0;
    std::size_t used = 0; // carved so far, from the start
    std::size_t live = 0; // blocks handed out and not freed
};

class Regions {
public:
    void* Allocate(std::size_t size) {
        size = RoundUp(size == 0 ? 1 : size, kAlignment);
        const std::lock_guard lock(mutex_);
        if (size >= kOwnMapping) {
            const std::size_t length = RoundUp(size, kSmallPage);
            char* base = Map(length);
            if (!base)
                return nullptr;
            regions_.emplace(Key(base), Region{length, length, 1});
            return base;
        }
        if (current_ == regions_.end() || current_->second.size - current_->second.used < size) {
            char* base = Map(kRegionSize);
            if (!base)
                return nullptr;
            // The region being left keeps its blocks; it goes when they have all been freed.
            if (current_ != regions_.end() && current_->second.live == 0)
                Unmap(current_);
            current_ = regions_.emplace(Key(base), Region{kRegionSize, 0, 0}).first;
        }
        Region& region = current_->second;
        void* block = reinterpret_cast<char*>(current_->first) + region.used;
        region.used += size;
        ++region.live;
        return block;
    }

    // False for a block that none of the regions holds.
    bool Free(void* block) {
        const std::lock_guard lock(mutex_);
        const std::uintptr_t address = Key(block);
        auto it = regions_.upper_bound(address);
        if (it == regions_.begin())
            return false;
        --it;
        if (address >= it->first + it->second.size)
            return false;
        if (--it->second.live == 0) {
            if (it == current_)
                it->second.used = 0; // kept, already faulted in, for the next document
            else
                Unmap(it);
        }
        return true;
    }

    DocumentMemoryUsage Usage() {
        const std::lock_guard lock(mutex_);
        DocumentMemoryUsage usage;
        for (const auto& [base, region] : regions_) {
            if (region.live == 0)
                continue; // the empty region kept for reuse holds nothing
            ++usage.regions;
            usage.mappedBytes += region.size;
            usage.liveBlocks += region.live;
        }
        return usage;
    }

private:
    static std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
    static std::uintptr_t Key(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

    // A new mapping of length bytes; from a huge page's size on, aligned to one and marked for
    // huge pages. The kernel may refuse the advice (huge pages off or absent): ordinary pages
    // serve then.
    static char* Map(std::size_t length) {
        if (length < kHugePage) {
            void* p =
                ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        }
        const std::size_t padded = length + kHugePage - kSmallPage;
        void* p =
            ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        char* raw = static_cast<char*>(p);
        char* base = reinterpret_cast<char*>(RoundUp(Key(raw), kHugePage));
        if (base > raw)
            ::munmap(raw, static_cast<std::size_t>(base - raw));
        if (char* end = base + length; end < raw + padded)
            ::munmap(end, static_cast<std::size_t>(raw + padded - end));
        ::madvise(base, length, MADV_HUGEPAGE);
        return base;
    }

    void Unmap(std::map<std::uintptr_t, Region>::iterator it) {
        ::munmap(reinterpret_cast<void*>(it->first), it->second.size);
        if (it == current_)
            current_ = regions_.end();
        regions_.erase(it);
    }

    std::mutex mutex_;
    std::map<std::uintptr_t, Region> regions_; // by base address
    std::map<std::uintptr_t, Region>::iterator current_ = regions_.end();
};

// Never destroyed: documents held by static objects are freed after every destructor of this
// unit may have run.
Regions& TheRegions() {
    static Regions* regions = new Regions;
    return *regions;
}

} // namespace

namespace detail {

void* AllocateDocumentMemory(std::size_t size) {
    return TheRegions().Allocate(size);
}

void FreeDocumentMemory(void* block) {
    if (block && !TheRegions().Free(block))
        std::free(block); // taken from malloc before the regions were in use
}

} // namespace detail

bool DocumentMemoryInUse() {
#ifdef SHELVARIUM_PLAIN_DOCUMENT_MEMORY
    return false;
#else
    return true;
#endif
}

void UseDocumentMemory() {
    if (!DocumentMemoryInUse())
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        pugi::set_memory_management_functions(detail::AllocateDocumentMemory,
                                              detail::FreeDocumentMemory);
    });
}

DocumentMemoryUsage CurrentDocumentMemory() {
    return DocumentMemoryInUse() ? TheRegions().Usage() : DocumentMemoryUsage{};
}

} // namespace shelvarium
