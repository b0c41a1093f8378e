/*
 * Drives the buffered text writer with rows and lists far larger than its slack and compares the
 * whole file, so a lost or split piece would show. Each Writer is closed before its file is read.
 * The last case checks the error for a path that cannot be opened.
 */
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "helpers.h"
#include "io/errors.h"
#include "io/writer.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

TEST_CASE("rows of any width are written whole, shortest form, one line each") {
    // -1.17549435e-38 takes 15 characters: a row of 3000 of them is eleven times the slack.
    for (std::size_t width : {std::size_t{1}, std::size_t{163}, std::size_t{164}, std::size_t{3000}}) {
        CAPTURE(width);
        ScratchFile file("rows.txt");
        std::vector<float> row(width, -1.17549435e-38f);
        row[0] = 0.1f;
        {
            IO::Writer w(file.path());
            // The prefix brings its own space; row puts spaces only between values.
            w.row("vt ", row.data(), row.size());
            w.row("", row.data(), row.size());
            w.close();
        }
        std::string expected = "0.1";
        for (std::size_t c = 1; c < width; ++c) {
            expected += " -1.1754944e-38";
        }
        CHECK(file.text() == "vt " + expected + "\n" + expected + "\n");
    }
}

TEST_CASE("each writes lists longer than the slack in pieces") {
    ScratchFile file("list.txt");
    {
        IO::Writer w(file.path());
        // The callback writes at p and returns the new end, which tells the writer how far it got.
        w.each(0, 10000, [](char* p, std::int64_t j) {
            *p++ = ' ';
            return IO::put_int(p, -j);
        });
        w.close();
    }
    const std::string text = file.text();
    // Digits: 10 + 90 * 2 + 900 * 3 + 9000 * 4 = 38890. Zero has no minus sign, hence 9999.
    CHECK(text.size() == 10000 + 38890 + 9999);  // separators, digits, minus signs
    CHECK(text.substr(text.size() - 6) == " -9999");
}

TEST_CASE("a file that cannot be opened is a FileError naming it, with its errno") {
    const std::string path = "/nonexistent-zandrel-folder/out.obj";
    try {
        IO::Writer w(path);
        FAIL("opened " << path);
    } catch (const IO::FileError& e) {
        CHECK(std::string(e.path()) == path);
        // The folder is missing, hence ENOENT.
        CHECK(e.error() == ENOENT);
    }
}
