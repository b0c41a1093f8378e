#include "io/ply.h"

#include <stdexcept>
#include <string>

namespace Zandrel::IO {

// Each record's start depends on the previous count, which is why this is a loop.
std::vector<std::int64_t> list_record_starts(std::string_view data, std::int64_t pos, std::int64_t count,
                                             std::string_view count_type, std::int64_t item_size) {
    if (count_type.size() != 3 || (count_type[0] != '<' && count_type[0] != '>') ||
        std::string_view("iu").find(count_type[1]) == std::string_view::npos ||
        std::string_view("124").find(count_type[2]) == std::string_view::npos || item_size <= 0 || count < 0) {
        throw std::invalid_argument("unsupported list count type " + std::string(count_type));
    }
    const bool big = count_type[0] == '>';
    const bool is_signed = count_type[1] == 'i';
    const int width = count_type[2] - '0';
    const auto* base = reinterpret_cast<const unsigned char*>(data.data());
    const auto size = static_cast<std::int64_t>(data.size());
    std::vector<std::int64_t> starts(static_cast<std::size_t>(count) + 1);
    for (std::int64_t r = 0; r < count; ++r) {
        starts[r] = pos;
        if (pos < 0 || pos + width > size) {
            throw std::invalid_argument("byte " + std::to_string(pos));
        }
        std::uint64_t raw = 0;
        for (int b = 0; b < width; ++b) {
            const unsigned shift = 8u * static_cast<unsigned>(big ? width - 1 - b : b);
            raw |= std::uint64_t{base[pos + b]} << shift;
        }
        auto items = static_cast<std::int64_t>(raw);
        if (is_signed && (raw >> (8 * width - 1)) != 0) {
            items -= std::int64_t{1} << (8 * width);
        }
        if (items < 0 || pos + width + items * item_size > size) {
            throw std::invalid_argument("byte " + std::to_string(pos));
        }
        pos += width + items * item_size;
    }
    starts[count] = pos;
    return starts;
}

}  // namespace Zandrel::IO
