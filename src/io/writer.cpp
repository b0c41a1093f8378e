/*
 * Implements buffered file output, plus a parse error that names its line and a check of face
 * offsets. Output gathers in one buffer, which goes to the file once it has grown past chunk and
 * finally in close(). A failed open, write or close becomes a FileError made from the path and
 * errno. Callers must end with close(), because the destructor closes the file without writing
 * what buffer_ still holds.
 */
#include "io/writer.h"

#include <cerrno>
#include <cstring>

#include "io/errors.h"
#include "io/faces.h"

namespace Zandrel::IO {

void fail_at(std::int64_t line, const std::string& what) {
    throw ParseError("line " + std::to_string(line) + ": " + what);
}

void check_faces(const FaceTable& faces) {
    const std::int64_t* off = faces.offsets;
    if (off[0] != 0 || off[faces.faces] != static_cast<std::int64_t>(faces.index_count)) {
        throw std::invalid_argument("face offsets must start at 0 and end at the number of indices");
    }
    // With both ends fixed above, rising offsets keep every face's range inside the indices, e.g.
    // {0, 3, 7} for 7 indices.
    for (std::size_t f = 0; f < faces.faces; ++f) {
        if (off[f + 1] < off[f]) {
            throw std::invalid_argument("face offsets must not decrease");
        }
    }
}

Writer::Writer(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
        fail();
    }
    // reserve() flushes only above chunk, so even at used_ == chunk a record of slack bytes still
    // fits.
    buffer_.resize(chunk + slack);
}

Writer::~Writer() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void Writer::text(std::string_view s) {
    while (!s.empty()) {
        char* p = reserve();
        const std::size_t n = s.size() < slack ? s.size() : slack;
        std::memcpy(p, s.data(), n);
        commit(p + n);
        s.remove_prefix(n);
    }
}

void Writer::floats(const float* values, std::size_t count) {
    // Each number with its separator fits 64 bytes, so a row of any width goes in pieces.
    each(0, static_cast<std::int64_t>(count), [values](char* p, std::int64_t c) {
        if (c > 0) {
            *p++ = ' ';
        }
        return put_float(p, values[c]);
    });
}

void Writer::close() {
    flush();
    std::FILE* f = file_;
    // Cleared before fclose, so that the destructor does not close the file again when fail()
    // throws.
    file_ = nullptr;
    if (std::fclose(f) != 0) {
        fail();
    }
}

void Writer::flush() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        fail();
    }
    used_ = 0;
}

void Writer::fail() const { throw FileError(path_, errno); }

}  // namespace Zandrel::IO
