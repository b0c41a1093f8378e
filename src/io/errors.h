#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The codecs report three kinds of failure. A malformed table or argument is a
// std::invalid_argument (ValueError in Python); the other two have their own
// types so that the bindings can give them their Python form.

namespace Zandrel::IO {

//! A text file that does not parse, at a line: "line N: what". Python adds the file name.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

//! A failed open, write or close of path, with the errno it left.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& path, int error) : std::runtime_error(path), error_(error) {}
    const char* path() const noexcept { return what(); }
    int error() const noexcept { return error_; }

private:
    int error_;
};

//! Throw ParseError for line.
[[noreturn]] void fail_at(std::int64_t line, const std::string& what);

}  // namespace Zandrel::IO
