#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace Zandrel::Core {

namespace detail {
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
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    BulkArray() noexcept = default;
    BulkArray(const BulkArray&) = delete;
    BulkArray& operator=(const BulkArray&) = delete;
    BulkArray(BulkArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    BulkArray& operator=(BulkArray&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~BulkArray() { release(); }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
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

    void push_back(const T& value) {
        if (size_ == capacity_) {
            // value may be an element of this array: copy it before the storage moves.
            T copy(value);
            grow();
            ::new (static_cast<void*>(data_ + size_)) T(std::move(copy));
        } else {
            ::new (static_cast<void*>(data_ + size_)) T(value);
        }
        ++size_;
    }

    void push_back(T&& value) {
        if (size_ == capacity_) {
            T moved(std::move(value));
            grow();
            ::new (static_cast<void*>(data_ + size_)) T(std::move(moved));
        } else {
            ::new (static_cast<void*>(data_ + size_)) T(std::move(value));
        }
        ++size_;
    }

    //! Construct an element in place at the end from args (brace-initialised, so records work).
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == capacity_) {
            // args may refer into this array: build the element before the storage moves.
            T made{std::forward<Args>(args)...};
            grow();
            ::new (static_cast<void*>(data_ + size_)) T(std::move(made));
        } else {
            // Appending is bound by memory when an array is filled: asking for the
            // slot 32 elements ahead, for writing, overlaps its load with the work.
            if (size_ + 32 < capacity_) {
                __builtin_prefetch(data_ + size_ + 32, 1);
            }
            ::new (static_cast<void*>(data_ + size_)) T{std::forward<Args>(args)...};
        }
        return data_[size_++];
    }

    void clear() noexcept {
        destroy_elements();
        size_ = 0;
    }

private:
    void grow() {
        const std::size_t doubled = capacity_ * 2;
        reallocate(doubled > 4 ? doubled : 4);
    }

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
