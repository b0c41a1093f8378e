#include "geometry/orientation.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "geometry/face_steps.h"

// The working arrays are kept small (counting sorts into flat arrays, flags
// packed into spare bits): on large meshes the time goes mostly into first
// touching fresh memory.

namespace Zandrel::Geometry {

namespace {

using Core::Face;
using Core::IndexList;

//! One use of an edge by a face, filed under the edge's lower vertex.
struct EdgeUse {
    std::uint32_t high;  // the edge's higher vertex
    std::uint32_t face_and_direction;  // face << 1, plus 1 if the face runs the edge from low to high
};

//! Offsets of a counting sort: entries of key k go to [start[k], start[k + 1]); counts[k] arrive in start[k + 1].
void counts_to_starts(std::vector<std::size_t>& start) {
    for (std::size_t k = 1; k < start.size(); ++k) {
        start[k] += start[k - 1];
    }
}

//! A flat list of lists: the entries of key k are entries[start[k], start[k + 1]).
template <typename Entry>
struct Filed {
    std::vector<std::size_t> start;
    std::vector<Entry> entries;

    //! File what for_each(visit) visits, where visit(key, entry); keys below keys; filing keeps visit order.
    template <typename ForEach>
    void file(std::size_t keys, ForEach for_each) {
        start.assign(keys + 1, 0);
        for_each([&](std::size_t key, const Entry&) { ++start[key + 1]; });
        counts_to_starts(start);
        entries.resize(start[keys]);
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for_each([&](std::size_t key, const Entry& entry) { entries[next[key]++] = entry; });
    }
};

//! Which faces take part: three or more entries, every one naming a vertex.
std::vector<bool> faces_taking_part(const Core::Mesh& mesh) {
    std::vector<bool> takes_part(mesh.faces.size(), false);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const IndexList& ring = mesh.faces[f].indices;
        takes_part[f] = ring.size() >= 3 && ring_names_vertices(ring, mesh.vertices.size());
    }
    return takes_part;
}

//! Every edge use of the faces that take part, filed under the edge's lower vertex, in face order.
// An edge's uses then lie together in a short list, found without a global sort.
Filed<EdgeUse> file_edge_uses(const Core::Mesh& mesh, const std::vector<bool>& takes_part) {
    const Face* fs = mesh.faces.data();
    Filed<EdgeUse> uses;
    uses.file(mesh.vertices.size(), [&](auto&& visit) {
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            if (!takes_part[f]) {
                continue;
            }
            const IndexList& ring = fs[f].indices;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const auto u = static_cast<std::uint32_t>(ring[k]);
                const auto v = static_cast<std::uint32_t>(ring[(k + 1) % ring.size()]);
                if (u != v) {
                    visit(std::min(u, v), EdgeUse{std::max(u, v), static_cast<std::uint32_t>(f << 1 | (u < v))});
                }
            }
        }
    });
    return uses;
}

//! visit_pair(a, b, differ) for the first face a of each edge and every other face b using it
//! (differ: exactly one of the two must be reversed), and visit_pair(a, a, open) once per edge.
// Sorts each vertex's list by the higher vertex in place (stable; the lists are short).
template <typename Visit>
void for_each_edge(Filed<EdgeUse>& uses, Visit visit_pair) {
    for (std::size_t low = 0; low + 1 < uses.start.size(); ++low) {
        EdgeUse* list = uses.entries.data() + uses.start[low];
        const std::size_t n = uses.start[low + 1] - uses.start[low];
        for (std::size_t i = 1; i < n; ++i) {
            const EdgeUse use = list[i];
            std::size_t j = i;
            for (; j > 0 && list[j - 1].high > use.high; --j) {
                list[j] = list[j - 1];
            }
            list[j] = use;
        }
        for (std::size_t first = 0; first < n;) {
            std::size_t end = first + 1;
            while (end < n && list[end].high == list[first].high) {
                ++end;
            }
            const std::uint32_t a = list[first].face_and_direction;
            for (std::size_t j = first + 1; j < end; ++j) {
                const std::uint32_t b = list[j].face_and_direction;
                if (a >> 1 != b >> 1) {
                    // Consistent neighbours run a shared edge in opposite directions.
                    visit_pair(a >> 1, b >> 1, (a & 1) == (b & 1));
                }
            }
            visit_pair(a >> 1, a >> 1, end - first != 2);  // marks an edge that is not closed
            first = end;
        }
    }
}

//! Each face's neighbours (other face << 1, plus 1 if exactly one of the two must be reversed),
//! and a face of each edge not used by exactly two faces.
struct FaceLinks {
    Filed<std::uint32_t> links;
    std::vector<std::uint32_t> open_edge_face;
};

FaceLinks link_faces(Filed<EdgeUse>& uses, std::size_t face_total) {
    FaceLinks out;
    bool first_pass = true;  // the first walk also notes the open edges
    out.links.file(face_total, [&](auto&& visit) {
        for_each_edge(uses, [&](std::uint32_t a, std::uint32_t b, bool flag) {
            if (a != b) {
                visit(a, b << 1 | flag);
                visit(b, a << 1 | flag);
            } else if (flag && first_pass) {
                out.open_edge_face.push_back(a);
            }
        });
        first_pass = false;
    });
    return out;
}

//! Faces grouped into pieces, each grown from its lowest-numbered face, with the faces to reverse.
struct Pieces {
    std::vector<std::uint32_t> piece;  // each face's piece
    std::vector<bool> reversed;
    std::vector<std::uint32_t> order;  // faces piece by piece, each piece in the order it was grown
    std::vector<std::size_t> start;  // piece p is order[start[p], start[p + 1])

    std::size_t count() const { return start.size() - 1; }
};

constexpr std::uint32_t no_piece = UINT32_MAX;

Pieces grow_pieces(const Filed<std::uint32_t>& links, const std::vector<bool>& takes_part) {
    const std::size_t face_total = takes_part.size();
    Pieces out;
    out.piece.assign(face_total, no_piece);
    out.reversed.assign(face_total, false);
    out.order.reserve(face_total);
    for (std::size_t seed = 0; seed < face_total; ++seed) {
        if (!takes_part[seed] || out.piece[seed] != no_piece) {
            continue;
        }
        const auto id = static_cast<std::uint32_t>(out.start.size());
        out.start.push_back(out.order.size());
        out.piece[seed] = id;
        out.order.push_back(static_cast<std::uint32_t>(seed));
        for (std::size_t q = out.start.back(); q < out.order.size(); ++q) {
            const std::uint32_t f = out.order[q];
            for (std::size_t i = links.start[f]; i < links.start[f + 1]; ++i) {
                const std::uint32_t other = links.entries[i] >> 1;
                if (out.piece[other] == no_piece) {
                    out.piece[other] = id;
                    out.reversed[other] = out.reversed[f] != ((links.entries[i] & 1) != 0);
                    out.order.push_back(other);
                }
            }
        }
    }
    out.start.push_back(out.order.size());
    return out;
}

//! Six times the signed volume of piece p as it will be wound, in double precision:
//! the sum over the fan triangles of each face of p0 . (p1 x p2).
double signed_volume(const Core::Mesh& mesh, const Pieces& pieces, std::size_t p) {
    const Core::Vertex* vs = mesh.vertices.data();
    double volume = 0.0;
    for (std::size_t q = pieces.start[p]; q < pieces.start[p + 1]; ++q) {
        const std::uint32_t f = pieces.order[q];
        const IndexList& ring = mesh.faces[f].indices;
        const Vec3& a = vs[ring[0]].position;
        double sum = 0.0;
        for (std::size_t k = 1; k + 1 < ring.size(); ++k) {
            const Vec3& b = vs[ring[k]].position;
            const Vec3& c = vs[ring[k + 1]].position;
            const double cx = double(b.y) * c.z - double(b.z) * c.y;
            const double cy = double(b.z) * c.x - double(b.x) * c.z;
            const double cz = double(b.x) * c.y - double(b.y) * c.x;
            sum += a.x * cx + a.y * cy + a.z * cz;
        }
        volume += pieces.reversed[f] ? -sum : sum;
    }
    return volume;
}

//! Turn every closed piece (no open edge) whose signed volume is negative inside out.
void turn_closed_pieces_outward(const Core::Mesh& mesh, const std::vector<std::uint32_t>& open_edge_face,
                                Pieces& pieces) {
    std::vector<bool> closed(pieces.count(), true);
    for (std::uint32_t f : open_edge_face) {
        closed[pieces.piece[f]] = false;
    }
    for (std::size_t p = 0; p < pieces.count(); ++p) {
        if (closed[p] && signed_volume(mesh, pieces, p) < 0.0) {
            for (std::size_t q = pieces.start[p]; q < pieces.start[p + 1]; ++q) {
                pieces.reversed[pieces.order[q]] = !pieces.reversed[pieces.order[q]];
            }
        }
    }
}

}  // namespace

std::size_t orient_outward(Core::Mesh& mesh) {
    const std::vector<bool> takes_part = faces_taking_part(mesh);
    FaceLinks links;
    {
        Filed<EdgeUse> uses = file_edge_uses(mesh, takes_part);
        links = link_faces(uses, mesh.faces.size());
    }
    Pieces pieces = grow_pieces(links.links, takes_part);
    turn_closed_pieces_outward(mesh, links.open_edge_face, pieces);
    std::size_t changed = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (pieces.reversed[f]) {
            IndexList& ring = mesh.faces[f].indices;
            std::reverse(ring.begin(), ring.end());
            ++changed;
        }
    }
    mesh.calculate_normals();
    return changed;
}

}  // namespace Zandrel::Geometry
