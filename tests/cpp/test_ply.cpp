/*
 * Walks binary list records whose length depends on a count stored inside them. list_record_starts
 * finds where each record begins, with the end of the last one as an extra entry, and
 * gather_list_items uses those starts to copy the items without counts or scalars. Both throw
 * std::invalid_argument on data that does not fit, and the messages checked here name the byte
 * where the offending record starts.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.h"
#include "io/ply.h"

using namespace Zandrel;

TEST_CASE("list_record_starts follows each record's count, in either byte order and width") {
    // Two records of 4-byte items: counts 2 and 0, then one of 1.
    const std::string little(
        "\x02\x00"
        "aaaabbbb"
        "\x00\x00"
        "\x01\x00"
        "cccc",
        18);
    // Record ends: 2 + 2 * 4 = 10, then 10 + 2 = 12 for the empty list, then 12 + 2 + 4 = 18.
    CHECK(IO::list_record_starts(little, 0, 3, "<u2", 4) == std::vector<std::int64_t>{0, 10, 12, 18});
    const std::string big(
        "\x00\x02"
        "aaaabbbb"
        "\x00\x00",
        12);
    CHECK(IO::list_record_starts(big, 0, 2, ">i2", 4) == std::vector<std::int64_t>{0, 10, 12});
    const std::string offset(
        "xx\x01"
        "z",
        4);
    CHECK(IO::list_record_starts(offset, 2, 1, "<u1", 1) == std::vector<std::int64_t>{2, 4});
}

TEST_CASE("list_record_starts refuses records that do not fit and counts it cannot read") {
    const std::string data(
        "\x03"
        "ab",
        3);
    // The count promises three bytes but only two follow.
    CHECK_THROWS_WITH_AS(IO::list_record_starts(data, 0, 1, "<u1", 1), "byte 0", std::invalid_argument);
    // An item size of 0 is refused with the same message as a count type.
    CHECK_THROWS_WITH_AS(IO::list_record_starts(data, 0, 2, "<u1", 0), "unsupported list count type <u1",
                         std::invalid_argument);
    CHECK_THROWS_AS(IO::list_record_starts(data, 0, 1, "<f4", 1), std::invalid_argument);
    // 0xff read as a signed byte is a count of -1.
    const std::string negative("\xff", 1);
    CHECK_THROWS_WITH_AS(IO::list_record_starts(negative, 0, 1, "<i1", 1), "byte 0", std::invalid_argument);
}

TEST_CASE("gather_list_items copies each record's items back to back and refuses records out of order") {
    // Counts of one byte, items of two: [2: ab cd] [0] [1: ef].
    const std::string data(
        "\x02"
        "abcd\x00\x01"
        "ef",
        9);
    const std::vector<std::int64_t> starts = IO::list_record_starts(data, 0, 3, "<u1", 2);
    const std::vector<unsigned char> items = IO::gather_list_items(data, starts.data(), 3, 1, 2);
    CHECK(std::string(items.begin(), items.end()) == "abcdef");
    // The first record would run from byte 5 back to byte 0.
    const std::vector<std::int64_t> backwards{5, 0, 9};
    CHECK_THROWS_WITH_AS(IO::gather_list_items(data, backwards.data(), 2, 1, 2), "byte 5", std::invalid_argument);
    // The record would end at byte 12 of 9.
    const std::vector<std::int64_t> past{0, 12};
    CHECK_THROWS_AS(IO::gather_list_items(data, past.data(), 1, 1, 2), std::invalid_argument);
}

TEST_CASE("list_record_starts and gather_list_items step over scalars before and after the list") {
    // Records: one scalar byte, a count byte, items of one byte, two scalar bytes: [s 2 a b t t] [s 0 t t].
    const std::string data(
        "S\x02"
        "abTTs\x00tt",
        10);
    const std::vector<std::int64_t> starts = IO::list_record_starts(data, 0, 2, "<u1", 1, 1, 2);
    CHECK(starts == std::vector<std::int64_t>{0, 6, 10});
    // The 2 before the item size covers what precedes the items, one scalar byte and the count
    // byte; the last 2 is the trailing scalars.
    const std::vector<unsigned char> items = IO::gather_list_items(data, starts.data(), 2, 2, 1, 2);
    CHECK(std::string(items.begin(), items.end()) == "ab");
    // Two records use up the 10 bytes, so a third would start at the end.
    CHECK_THROWS_WITH_AS(IO::list_record_starts(data, 0, 3, "<u1", 1, 1, 2), "byte 10", std::invalid_argument);
}
