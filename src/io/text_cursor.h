#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "io/errors.h"

namespace Zandrel::IO {

//! A colour component the file does not give (the alpha of "r g b", a vertex or face with no colour).
// NaN, so that the caller can decide the scale from what was written and then fill these in.
inline constexpr float unset_color = std::numeric_limits<float>::quiet_NaN();

//! A cursor over the text of a line-based format (OBJ, OFF), with the current line number.
struct TextCursor {
    const char* p;
    const char* end;
    std::int64_t line = 1;

    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

    void skip_blanks() {
        while (p < end && blank(*p)) {
            ++p;
        }
    }
    bool at_line_end() const { return p >= end || *p == '\n' || *p == '#'; }
    //! Move past the rest of the line (comments included).
    void next_line() {
        const void* nl = p < end ? std::memchr(p, '\n', static_cast<std::size_t>(end - p)) : nullptr;
        if (nl == nullptr) {
            p = end;
        } else {
            p = static_cast<const char*>(nl) + 1;
            ++line;
        }
    }
    std::string_view word() {
        skip_blanks();
        const char* s = p;
        while (p < end && !blank(*p) && *p != '\n') {
            ++p;
        }
        return {s, static_cast<std::size_t>(p - s)};
    }
    //! The next number, correctly rounded to single precision; what names it in errors.
    float number(const char* what) {
        skip_blanks();
        const char* s = p;
        if (s < end && *s == '+') {
            ++s;
        }
        float value = 0.0f;
        auto [ptr, ec] = std::from_chars(s, end, value);
        if (ec == std::errc::result_out_of_range) {
            // Out of float range: follow the usual strtof result (infinity or zero).
            value = std::strtof(std::string(s, ptr).c_str(), nullptr);
        } else if (ec != std::errc() || (ptr < end && !blank(*ptr) && *ptr != '\n' && *ptr != '#')) {
            fail_at(line, std::string("expected a number for ") + what + ", found '" + token_at(p) + "'");
        }
        p = ptr;
        return value;
    }
    //! The next number on this line into value, if the next word is one; else false, the cursor left where it was.
    bool try_number(float& value) {
        skip_blanks();
        if (at_line_end()) {
            return false;
        }
        const char* s = p < end && *p == '+' ? p + 1 : p;
        auto [ptr, ec] = std::from_chars(s, end, value);
        if ((ec != std::errc() && ec != std::errc::result_out_of_range) ||
            (ptr < end && !blank(*ptr) && *ptr != '\n' && *ptr != '#')) {
            return false;
        }
        if (ec == std::errc::result_out_of_range) {
            value = std::strtof(std::string(s, ptr).c_str(), nullptr);
        }
        p = ptr;
        return true;
    }
    std::int64_t integer(const char* what) {
        skip_blanks();
        const char* s = p;
        if (s < end && *s == '+') {
            ++s;
        }
        std::int64_t value = 0;
        auto [ptr, ec] = std::from_chars(s, end, value);
        if (ec != std::errc()) {
            fail_at(line, std::string("expected an integer for ") + what + ", found '" + token_at(p) + "'");
        }
        p = ptr;
        return value;
    }
    //! The word at s, cut at 40 characters, for error messages.
    std::string token_at(const char* s) const {
        const char* e = s;
        while (e < end && !blank(*e) && *e != '\n' && e - s < 40) {
            ++e;
        }
        return e == s ? std::string(s < end ? "end of line" : "end of file") : std::string(s, e);
    }
};

}  // namespace Zandrel::IO
