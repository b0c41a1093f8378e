#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/faces.h"

namespace Zandrel::IO {

//! What read_off finds in an OFF file.
// The header word says what each vertex line holds after its position:
// "NOFF" a normal, "COFF" a colour (3 or 4 numbers, or none), "STOFF" a texture
// coordinate, in the order normal, colour, texture ("CNOFF", "STCOFF", ...).
// A face line may end with a colour of 3 or 4 numbers. Colours are given as
// written (bytes 0..255 or floats 0..1: the caller tells them apart).
struct OffData {
    std::vector<float> positions;  // three per vertex
    std::vector<float> normals;  // three per vertex, or empty
    std::vector<float> uvs;  // two per vertex, or empty
    // RGBA per vertex and per face, or empty; what the file does not give
    // (alpha, faces without a colour) is unset_color.
    std::vector<float> colors, face_colors;
    std::vector<std::int64_t> face_offsets{0};
    std::vector<std::int32_t> face_indices;
    // Vertex and face lines with values after what they hold that are no colour (read past).
    std::int64_t extra_vertex_values = 0, extra_face_values = 0;
};

//! Parse OFF text; with check_indices, a face naming a vertex that does not exist is a ParseError.
OffData read_off(std::string_view text, bool check_indices);

//! Write header text, one line of floats per row of table, then "k i0 ... ik-1" per face, followed by the
//! face's row of face_table when face_table.values is set.
// The body of OFF and of ASCII PLY; rows may have any width.
void write_counted(const std::string& path, std::string_view header, const FloatTable& table, const FaceTable& faces,
                   const FloatTable& face_table);

}  // namespace Zandrel::IO
