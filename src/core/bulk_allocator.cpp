#include "core/bulk_allocator.h"

#include <cstdint>
#include <cstdlib>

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
#endif

}  // namespace

void* bulk_allocate(std::size_t bytes) {
#if ZANDREL_HAVE_MMAP
    if (bytes >= map_threshold) {
        if (bytes > SIZE_MAX - 2 * huge_page) {
            throw std::bad_alloc();
        }
        const std::size_t size = mapped_size(bytes);
        // Map one huge page more than needed and trim, so the block starts on a
        // huge-page boundary and can be backed by huge pages from its first byte.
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
        munmap(p, mapped_size(bytes));
        return;
    }
#endif
    std::free(p);
}

}  // namespace Zandrel::Core::detail
