#include "core/bulk_array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Sanitizer builds keep every block on the heap, where the sanitizer can watch it.
#if defined(__linux__) && !defined(ZANDREL_HEAP_ONLY)
#include <sys/mman.h>
#define ZANDREL_HAVE_MMAP 1
#endif

namespace Zandrel::Core::detail {

namespace {

#if ZANDREL_HAVE_MMAP
constexpr std::size_t huge_page = std::size_t{2} << 20;
// Below this a block stays on the ordinary heap: mapping costs a system call
// and a whole huge page, which only pays off for big arrays.
constexpr std::size_t map_threshold = std::size_t{4} << 20;

std::size_t mapped_size(std::size_t bytes) { return (bytes + huge_page - 1) & ~(huge_page - 1); }

// A few recently freed blocks are kept per thread and handed out again: a
// script that builds mesh after mesh then reuses memory whose pages are
// already faulted in, instead of paying for fresh pages every time. The cache
// is per thread so it needs no lock, and it is bounded so that freeing a mesh
// still returns most memory to the system.
constexpr std::size_t cache_slots = 4;
constexpr std::size_t cache_limit = std::size_t{256} << 20;

struct Block {
    void* start = nullptr;
    std::size_t size = 0;
};

struct BlockCache {
    Block slots[cache_slots];
    std::size_t total = 0;

    ~BlockCache() {
        for (Block& b : slots) {
            if (b.start != nullptr) {
                munmap(b.start, b.size);
            }
        }
    }

    //! A cached block of exactly size bytes, or nullptr. Only exact sizes are
    //! reused, so a block is always unmapped with the size it was mapped with.
    void* take(std::size_t size) {
        for (Block& b : slots) {
            if (b.start != nullptr && b.size == size) {
                void* start = b.start;
                total -= size;
                b = Block{};
                return start;
            }
        }
        return nullptr;
    }

    //! Keep the block if there is room; false when the caller must unmap it.
    bool keep(void* start, std::size_t size) {
        if (size > cache_limit - total) {
            return false;
        }
        for (Block& b : slots) {
            if (b.start == nullptr) {
                b = Block{start, size};
                total += size;
                return true;
            }
        }
        return false;
    }
};

thread_local BlockCache cache;

//! A fresh mapping of size bytes (a multiple of the huge page) that starts on a huge-page boundary.
void* map_block(std::size_t size) {
    // Map one huge page more than needed and trim, so the block can be backed by
    // huge pages from its first byte.
    const std::size_t padded = size + huge_page;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = padded - head - size;
    if (head != 0) {
        munmap(raw, head);
    }
    if (tail != 0) {
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(block, size, MADV_HUGEPAGE);  // advice only; failure just means small pages
#endif
    return block;
}
#endif

}  // namespace

void* bulk_allocate(std::size_t bytes) {
#if ZANDREL_HAVE_MMAP
    if (bytes >= map_threshold) {
        if (bytes > SIZE_MAX - 2 * huge_page) {
            throw std::bad_alloc();
        }
        const std::size_t size = mapped_size(bytes);
        if (void* reused = cache.take(size)) {
            return reused;
        }
        return map_block(size);
    }
#endif
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void bulk_deallocate(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) {
        return;
    }
#if ZANDREL_HAVE_MMAP
    if (bytes >= map_threshold) {
        const std::size_t size = mapped_size(bytes);
        if (!cache.keep(p, size)) {
            munmap(p, size);
        }
        return;
    }
#endif
    std::free(p);
}

void* bulk_reallocate(void* p, std::size_t old_bytes, std::size_t used_bytes, std::size_t new_bytes) {
#if ZANDREL_HAVE_MMAP
    if (p != nullptr && old_bytes >= map_threshold && new_bytes >= map_threshold) {
        if (new_bytes > SIZE_MAX - 2 * huge_page) {
            throw std::bad_alloc();
        }
        const std::size_t old_size = mapped_size(old_bytes);
        const std::size_t new_size = mapped_size(new_bytes);
        // Both blocks are mappings: move the pages instead of copying them. The
        // block grows in place when the address space after it is free;
        // otherwise its pages move to the start of a fresh aligned block. Either
        // way nothing is copied and the pages already touched stay touched.
        if (mremap(p, old_size, new_size, 0) != MAP_FAILED) {
            return p;
        }
        void* target = map_block(new_size);
        if (mremap(p, old_size, old_size, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
            munmap(target, new_size);
            throw std::bad_alloc();
        }
        return target;
    }
#endif
    void* fresh = bulk_allocate(new_bytes);
    if (used_bytes != 0) {
        std::memcpy(fresh, p, used_bytes);
    }
    bulk_deallocate(p, old_bytes);
    return fresh;
}

}  // namespace Zandrel::Core::detail
