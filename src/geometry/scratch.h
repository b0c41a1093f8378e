#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "core/bulk_array.h"

namespace Zandrel::Geometry {

//! A working array of plain records with room fixed when made, from the mesh arrays' allocator.
// The algorithms here need arrays as large as the mesh itself for a moment.
// Taking them where the mesh's own arrays come from gives them huge pages,
// and a block freed by one call is found again by the next (the allocator
// keeps the latest large frees), instead of fresh pages faulted in and zeroed
// by the system every time. Elements are not initialised unless a value is given.
template <typename T>
class Scratch {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "Scratch holds plain records only");

public:
    Scratch() noexcept = default;
    //! size elements, uninitialised.
    explicit Scratch(std::size_t size) : capacity_(size), size_(size) {
        if (capacity_ != 0) {
            data_ = static_cast<T*>(Core::detail::bulk_allocate(capacity_ * sizeof(T)));
        }
    }
    //! No elements yet, room for capacity of them (filled by push_back).
    static Scratch with_room(std::size_t capacity) {
        Scratch made(capacity);
        made.size_ = 0;
        return made;
    }
    //! size elements, each value.
    Scratch(std::size_t size, const T& value) : Scratch(size) { std::fill_n(data_, size, value); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Scratch(Scratch&& other) noexcept { swap(other); }
    Scratch& operator=(Scratch&& other) noexcept {
        Scratch gone(std::move(*this));
        swap(other);
        return *this;
    }
    ~Scratch() {
        if (data_ != nullptr) {
            Core::detail::bulk_deallocate(data_, capacity_ * sizeof(T));
        }
    }

    std::size_t size() const noexcept { return size_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    //! Append value; the caller made room for it when the array was made.
    void push_back(const T& value) noexcept { data_[size_++] = value; }

private:
    void swap(Scratch& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
    }

    T* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace Zandrel::Geometry
