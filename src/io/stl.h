#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/faces.h"

namespace Zandrel::IO {

//! Write a binary STL file of the faces fanned into triangles (positions: three floats per row).
void write_stl(const std::string& path, std::string_view header, const FloatTable& positions, const FaceTable& faces);

//! Distinct positions of corners in order of first appearance, and each corner's position.
struct MergedCorners {
    std::vector<float> positions;  // three per distinct position
    std::vector<std::int32_t> index;  // one per corner
};

//! Merge equal corner positions (three floats per row); 0.0 and -0.0 are one, a NaN equals nothing.
MergedCorners merge_corners(const FloatTable& corners);

}  // namespace Zandrel::IO
