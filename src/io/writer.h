#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Zandrel::IO {

//! Buffered output to a file opened by path; every write error is a FileError.
// Records are written straight into the buffer: reserve() gives room for one
// record of at most slack bytes, commit() marks where it ended. A record that
// may be longer (a row of any width, a face's index list) goes through the
// helpers below, which write it in pieces that fit.
class Writer {
public:
    static constexpr std::size_t slack = 4096;

    explicit Writer(const std::string& path);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    //! Room for one record of at most slack bytes.
    char* reserve() {
        if (used_ > chunk) {
            flush();
        }
        return buffer_.data() + used_;
    }
    void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    //! One character.
    void put(char c) {
        char* p = reserve();
        *p = c;
        commit(p + 1);
    }
    //! Text of any length.
    void text(std::string_view s);
    //! Floats separated by single spaces, in the shortest form that reads back as the same value.
    void floats(const float* values, std::size_t count);
    //! One line: prefix (at most 8 bytes), then floats(values, count), then a newline.
    void row(std::string_view prefix, const float* values, std::size_t count);
    //! For each j in [begin, end), the text put_one(p, j) writes at p (at most 64 bytes).
    template <typename PutOne>
    void each(std::int64_t begin, std::int64_t end, PutOne put_one);

    //! Write out what is buffered and close the file.
    void close();

private:
    static constexpr std::size_t chunk = std::size_t{1} << 20;

    void flush();
    [[noreturn]] void fail() const;

    std::string path_;
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

//! The longest text put_float or put_int writes.
inline constexpr std::size_t longest_number = 24;

inline char* put_float(char* p, float v) { return std::to_chars(p, p + longest_number, v).ptr; }
inline char* put_int(char* p, std::int64_t v) { return std::to_chars(p, p + longest_number, v).ptr; }

inline void Writer::row(std::string_view prefix, const float* values, std::size_t count) {
    // A short row (every row of a mesh table) fits the slack in one piece.
    constexpr std::size_t short_row = (slack - 16) / (longest_number + 1);
    if (count > short_row) {
        text(prefix);
        floats(values, count);
        text("\n");
        return;
    }
    char* p = reserve();
    for (char c : prefix) {
        *p++ = c;
    }
    for (std::size_t c = 0; c < count; ++c) {
        if (c > 0) {
            *p++ = ' ';
        }
        p = put_float(p, values[c]);
    }
    *p++ = '\n';
    commit(p);
}

template <typename PutOne>
void Writer::each(std::int64_t begin, std::int64_t end, PutOne put_one) {
    constexpr std::int64_t per_piece = slack / 64;
    for (std::int64_t i = begin; i < end; i += per_piece) {
        char* p = reserve();
        const std::int64_t stop = end - i < per_piece ? end : i + per_piece;
        for (std::int64_t j = i; j < stop; ++j) {
            p = put_one(p, j);
        }
        commit(p);
    }
}

}  // namespace Zandrel::IO
