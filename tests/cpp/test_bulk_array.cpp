#include <doctest/doctest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bulk_array.h"
#include "core/tuning.h"
#include "helpers.h"

#if defined(__linux__) && ZANDREL_LARGE_BLOCKS && ZANDREL_MOVE_PAGES
#include <sys/mman.h>
#include <unistd.h>

using Zandrel::Core::BulkArray;

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

//! How many of the pages of [p, p + bytes) are in memory (touched at some time, not fresh).
std::size_t resident_pages(const void* p, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{page} - 1);
    const std::size_t length = reinterpret_cast<std::uintptr_t>(p) + bytes - start;
    std::vector<unsigned char> status((length + page - 1) / page);
    REQUIRE(mincore(reinterpret_cast<void*>(start), length, status.data()) == 0);
    std::size_t count = 0;
    for (unsigned char s : status) {
        count += s & 1;
    }
    return count;
}

std::size_t pages(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page;
}

//! A large array of count values i * 3 + 1, every page of it touched.
void fill(BulkArray<std::uint64_t>& a, std::size_t count) {
    a.append_made(count, [](std::size_t i) { return std::uint64_t{i * 3 + 1}; });
}

//! Grow a (count values from fill) to twice its elements; CHECK that its values
//! stayed and that the room it grew into is memory already touched.
void check_growth_takes_touched_memory(BulkArray<std::uint64_t>& a, std::size_t count) {
    a.reserve(2 * count);
    bool kept = true;
    for (std::size_t i = 0; i < count; ++i) {
        kept = kept && a[i] == i * 3 + 1;
    }
    CHECK(kept);
    const std::size_t room = count * sizeof(std::uint64_t);
    CHECK(resident_pages(a.data() + count, room) == pages(room));
}

}  // namespace

TEST_CASE("a growing large array takes its room from freed blocks, not fresh pages") {
    const std::size_t count = 8 * mib / sizeof(std::uint64_t);
    SUBCASE("one freed block of the grown size") {
        {
            BulkArray<std::uint64_t> freed;
            fill(freed, 2 * count);
        }
        BulkArray<std::uint64_t> a;
        fill(a, count);
        check_growth_takes_touched_memory(a, count);
    }
    SUBCASE("several freed blocks, each smaller than the room") {
        {
            BulkArray<std::uint64_t> first, second;
            fill(first, count / 2);
            fill(second, count / 2);
        }
        BulkArray<std::uint64_t> a;
        fill(a, count);
        check_growth_takes_touched_memory(a, count);
    }
}
#endif

TEST_CASE("swap exchanges the elements and the blocks of a mapped and a heap array") {
    Zandrel::Core::BulkArray<Zandrel::Core::Face> big;
    Zandrel::Core::BulkArray<Zandrel::Core::Face> small;
    // Enough faces for a mapped block; one of them with its indices on the heap.
    const std::size_t count = Zandrel::Core::detail::large_block_threshold / sizeof(Zandrel::Core::Face) + 1;
    const std::int32_t ring[6] = {0, 1, 2, 3, 4, 5};
    big.append_made(count, [&](std::size_t i) { return Zandrel::Core::new_face(ring, i == 7 ? 6 : 3); });
    small.emplace_back(Zandrel::Core::new_face(ring, 4));
    const Zandrel::Core::Face* big_data = big.data();
    const Zandrel::Core::Face* small_data = small.data();
    big.swap(small);
    CHECK(big.size() == 1);
    CHECK(small.size() == count);
    CHECK(big.data() == small_data);
    CHECK(small.data() == big_data);
    CHECK(big[0].indices.size() == 4);
    CHECK(small[7].indices.size() == 6);
    CHECK(small[7].indices[5] == 5);
    // Each array frees what it now holds, the mapped block included.
    small.emplace_back(Zandrel::Core::new_face(ring, 3));
    CHECK(small.size() == count + 1);
}
