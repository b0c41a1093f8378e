#pragma once

#include <cstddef>
#include <new>

namespace Zandrel::Core {

namespace detail {
//! Allocate at least bytes bytes; large blocks are mapped directly and advised for huge pages.
void* bulk_allocate(std::size_t bytes);
//! Release a block from bulk_allocate; bytes must be the size it was asked for.
void bulk_deallocate(void* p, std::size_t bytes) noexcept;
}  // namespace detail

//! Allocator for the vertex and face arrays of a mesh.
// Small arrays come from the heap as usual. Arrays of a few megabytes and more
// are mapped on their own and advised to use transparent huge pages, which cuts
// the cost of first touching fresh memory by an order of magnitude and returns
// the memory to the system as soon as the array is freed.
template <typename T>
struct BulkAllocator {
    using value_type = T;

    BulkAllocator() noexcept = default;
    template <typename U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(detail::bulk_allocate(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t n) noexcept { detail::bulk_deallocate(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const BulkAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const BulkAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace Zandrel::Core
