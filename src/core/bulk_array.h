#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "core/tuning.h"

namespace Zandrel::Core {

namespace detail {
//! Blocks of at least this many bytes are mapped on their own instead of taken from the heap.
// Mapping costs a system call and a whole huge page, which only pays off for big arrays.
inline constexpr std::size_t large_block_threshold = std::size_t{4} << 20;

//! True when a block of bytes bytes is a mapped large block (never in builds without them).
bool is_large_block(std::size_t bytes) noexcept;
//! Allocate at least bytes bytes; large blocks are mapped directly and advised for huge pages.
void* bulk_allocate(std::size_t bytes);
//! Release a block from bulk_allocate; bytes must be the size it was asked for.
void bulk_deallocate(void* p, std::size_t bytes) noexcept;
//! Grow a block from old_bytes to new_bytes keeping its first used_bytes; may move it.
// Large blocks move their pages instead of copying them.
void* bulk_reallocate(void* p, std::size_t old_bytes, std::size_t used_bytes, std::size_t new_bytes);
}  // namespace detail

//! A growable contiguous array for the vertex and face lists of a mesh.
// Small arrays live on the heap as usual. Arrays of a few megabytes and more
// are mapped on their own and advised to use transparent huge pages, which
// cuts the cost of first touching fresh memory; when such an array grows, its
// pages are moved rather than copied. Elements are relocated as raw bytes, so
// T must stay valid when its bytes move: true of the mesh records, which hold
// no pointers into themselves.
template <typename T>
class BulkArray {
public:
    BulkArray() noexcept = default;
    BulkArray(const BulkArray&) = delete;
    BulkArray& operator=(const BulkArray&) = delete;
    ~BulkArray() { release(); }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

    //! Make room for at least count elements in all.
    void reserve(std::size_t count) {
        if (count > capacity_) {
            reallocate(count);
        }
    }

    //! Make room for extra more elements, growing geometrically (at least
    //! doubling), so that repeated appends stay amortised O(1).
    void reserve_more(std::size_t extra) {
        const std::size_t needed = size_ + extra;
        if (needed > capacity_) {
            const std::size_t doubled = capacity_ * 2;
            const std::size_t grown = needed > doubled ? needed : doubled;
            reallocate(grown > 4 ? grown : 4);
        }
    }

    //! Construct an element in place at the end from args (brace-initialised, so records work).
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == capacity_) {
            // args may refer into this array: build the element before the storage moves.
            T made{std::forward<Args>(args)...};
            reserve_more(1);
            ::new (static_cast<void*>(data_ + size_)) T(std::move(made));
        } else {
            // Appending is bound by memory when an array is filled: asking for a
            // slot ahead, for writing, overlaps its load with the work.
            if (size_ + detail::append_prefetch_distance < capacity_) {
                detail::prefetch_for_write(data_ + size_ + detail::append_prefetch_distance, 1);
            }
            ::new (static_cast<void*>(data_ + size_)) T{std::forward<Args>(args)...};
        }
        return data_[size_++];
    }

    //! Append count elements, element i made by make(i) (a prvalue, built in
    //! place). For callers that make many records in a row: one test for room
    //! instead of one per element.
    template <typename Make>
    void append_made(std::size_t count, Make make) {
        reserve_more(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (size_ + detail::append_prefetch_distance < capacity_) {
                detail::prefetch_for_write(data_ + size_ + detail::append_prefetch_distance, 1);
            }
            ::new (static_cast<void*>(data_ + size_)) T(make(i));
            ++size_;
        }
    }

    //! Exchange the elements (and the blocks that hold them) with other's.
    void swap(BulkArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    //! Remove every element. A large block goes back (to the block cache or
    //! the system); a small one is kept for the next elements.
    void clear() noexcept {
        if (detail::is_large_block(capacity_ * sizeof(T))) {
            release();
        } else {
            destroy_elements();
            size_ = 0;
        }
    }

private:
    void reallocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        data_ = static_cast<T*>(
            detail::bulk_reallocate(data_, capacity_ * sizeof(T), size_ * sizeof(T), count * sizeof(T)));
        capacity_ = count;
    }

    void destroy_elements() noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::size_t i = 0; i < size_; ++i) {
                data_[i].~T();
            }
        }
    }

    void release() noexcept {
        destroy_elements();
        if (data_ != nullptr) {
            detail::bulk_deallocate(data_, capacity_ * sizeof(T));
        }
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace Zandrel::Core
