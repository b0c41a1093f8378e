#include "core/bulk_array.h"
#include "helpers.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

TEST_CASE("swap exchanges the elements and the blocks of a mapped and a heap array") {
    Core::BulkArray<Core::Face> big;
    Core::BulkArray<Core::Face> small;
    // Enough faces for a mapped block; one of them with its indices on the heap.
    const std::size_t count = Core::detail::large_block_threshold / sizeof(Core::Face) + 1;
    const std::int32_t ring[6] = {0, 1, 2, 3, 4, 5};
    big.append_made(count, [&](std::size_t i) { return Core::new_face(ring, i == 7 ? 6 : 3); });
    small.emplace_back(Core::new_face(ring, 4));
    const Core::Face* big_data = big.data();
    const Core::Face* small_data = small.data();
    big.swap(small);
    CHECK(big.size() == 1);
    CHECK(small.size() == count);
    CHECK(big.data() == small_data);
    CHECK(small.data() == big_data);
    CHECK(big[0].indices.size() == 4);
    CHECK(small[7].indices.size() == 6);
    CHECK(small[7].indices[5] == 5);
    // Each array frees what it now holds, the mapped block included.
    small.emplace_back(Core::new_face(ring, 3));
    CHECK(small.size() == count + 1);
}
