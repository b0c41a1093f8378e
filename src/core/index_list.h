#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Zandrel::Core {

//! A face's vertex indices: a contiguous list of signed 32-bit ints, replaced whole by assign.
// Up to four entries live inline, so triangles and quads (almost every face a
// generator makes) cost no heap allocation to create, copy or free.
class IndexList {
public:
    using value_type = std::int32_t;
    using size_type = std::uint32_t;
    static constexpr size_type inline_capacity = 4;

    IndexList() noexcept : size_(0), capacity_(inline_capacity) {}

    IndexList(const value_type* values, std::size_t count) : IndexList() { assign(values, count); }

    IndexList(const IndexList& other) : IndexList(other.data(), other.size()) {}

    IndexList(IndexList&& other) noexcept : IndexList() { take(other); }

    IndexList& operator=(const IndexList& other) {
        if (this != &other) {
            assign(other.data(), other.size());
        }
        return *this;
    }

    IndexList& operator=(IndexList&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    ~IndexList() { release(); }

    std::size_t size() const noexcept { return size_; }

    value_type* data() noexcept { return is_inline() ? inline_ : heap_; }
    const value_type* data() const noexcept { return is_inline() ? inline_ : heap_; }
    value_type* begin() noexcept { return data(); }
    value_type* end() noexcept { return data() + size_; }
    const value_type* begin() const noexcept { return data(); }
    const value_type* end() const noexcept { return data() + size_; }
    value_type& operator[](std::size_t i) noexcept { return data()[i]; }
    const value_type& operator[](std::size_t i) const noexcept { return data()[i]; }

    //! Replace the contents with a copy of values[0, count).
    // values may point into this list; the old storage is kept until the copy is made.
    void assign(const value_type* values, std::size_t count) {
        if (count <= capacity_) {
            if (count != 0) {  // values may be null for an empty list
                std::memmove(data(), values, count * sizeof(value_type));
            }
            size_ = static_cast<size_type>(count);
            return;
        }
        value_type* fresh = allocate(count);
        std::memcpy(fresh, values, count * sizeof(value_type));
        release();
        heap_ = fresh;
        capacity_ = static_cast<size_type>(count);
        size_ = static_cast<size_type>(count);
    }

private:
    bool is_inline() const noexcept { return capacity_ == inline_capacity; }

    //! Move other's entries into this list, which holds no heap block; other is left empty.
    void take(IndexList& other) noexcept {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.is_inline()) {
            std::memcpy(inline_, other.inline_, sizeof(inline_));
        } else {
            heap_ = other.heap_;
            other.capacity_ = inline_capacity;
        }
        other.size_ = 0;
    }

    static value_type* allocate(std::size_t count) {
        if (count > UINT32_MAX) {
            throw std::length_error("a face cannot hold more than 4294967295 indices");
        }
        auto* p = static_cast<value_type*>(std::malloc(count * sizeof(value_type)));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return p;
    }

    void release() noexcept {
        if (!is_inline()) {
            std::free(heap_);
            capacity_ = inline_capacity;
        }
    }

    size_type size_;
    size_type capacity_;  // inline_capacity means the entries live in inline_
    union {
        value_type inline_[inline_capacity];
        value_type* heap_;
    };
};

}  // namespace Zandrel::Core
