#include "geometry/topology.h"

#include <algorithm>
#include <numeric>

#include "core/growth.h"

namespace Zandrel::Geometry {

namespace {

//! Sort a short run of keys; the runs here are a vertex's edges or corners, mostly a handful.
void sort_run(std::uint64_t* first, std::uint64_t* last) {
    if (last - first <= 16) {
        for (std::uint64_t* i = first + 1; i < last; ++i) {
            const std::uint64_t key = *i;
            std::uint64_t* j = i;
            for (; j > first && *(j - 1) > key; --j) {
                *j = *(j - 1);
            }
            *j = key;
        }
    } else {
        std::sort(first, last);
    }
}

//! Union-find over elements 0..n-1 with path halving.
struct Sets {
    std::vector<std::uint32_t> parent;
    explicit Sets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    bool join(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) {
            return false;
        }
        // The smaller root wins, so a set's root is its lowest element.
        if (a < b) {
            parent[b] = a;
        } else {
            parent[a] = b;
        }
        return true;
    }
};

std::vector<bool> counted_faces(const Core::Mesh& mesh) {
    const std::size_t vertex_total = mesh.vertices.size();
    std::vector<bool> counted(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Core::IndexList& ring = mesh.faces[f].indices;
        const std::size_t k = ring.size();
        bool ok = k >= 3;
        std::size_t edges = 0;
        for (std::size_t i = 0; i < k && ok; ++i) {
            ok = Core::detail::names_vertex(ring[i], vertex_total);
            edges += ring[i] != ring[i + 1 == k ? 0 : i + 1] ? 1 : 0;
        }
        counted[f] = ok && edges >= 3;
    }
    return counted;
}

//! Call visit(face, ring) for every counted face, in order.
template <typename Visit>
void for_each_counted(const Core::Mesh& mesh, const std::vector<bool>& counted, Visit visit) {
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (counted[f]) {
            visit(f, mesh.faces[f].indices);
        }
    }
}

//! Call visit(face, a, b) for every edge a -> b of the counted faces, in order; repeated corners give none.
template <typename Visit>
void for_each_edge(const Core::Mesh& mesh, const std::vector<bool>& counted, Visit visit) {
    for_each_counted(mesh, counted, [&](std::size_t f, const Core::IndexList& ring) {
        const std::size_t k = ring.size();
        for (std::size_t i = 0; i < k; ++i) {
            const std::int32_t a = ring[i];
            const std::int32_t b = ring[i + 1 == k ? 0 : i + 1];
            if (a != b) {
                visit(f, a, b);
            }
        }
    });
}

}  // namespace

EdgeUses collect_edges(const Core::Mesh& mesh) {
    EdgeUses edges;
    edges.counted = counted_faces(mesh);
    const std::size_t vertex_total = mesh.vertices.size();
    // A counting sort by lower vertex, then a short sort within each vertex's
    // run by higher vertex and face: linear in the corners for meshes whose
    // vertices have a few edges each, and independent of the order of faces.
    std::vector<std::size_t> start(vertex_total + 1, 0);
    for_each_edge(mesh, edges.counted, [&](std::size_t, std::int32_t a, std::int32_t b) {
        ++start[static_cast<std::size_t>(std::min(a, b)) + 1];
    });
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::uint64_t> keys(start[vertex_total]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for_each_edge(mesh, edges.counted, [&](std::size_t f, std::int32_t a, std::int32_t b) {
        const std::uint32_t use = static_cast<std::uint32_t>(f << 1) | (a > b ? 1u : 0u);
        keys[fill[static_cast<std::size_t>(std::min(a, b))]++] =
            (std::uint64_t(static_cast<std::uint32_t>(std::max(a, b))) << 32) | use;
    });
    edges.uses.resize(keys.size());
    edges.group_start.reserve(keys.size() / 2 + 1);
    for (std::size_t v = 0; v < vertex_total; ++v) {
        sort_run(keys.data() + start[v], keys.data() + start[v + 1]);
        std::uint64_t previous_high = ~std::uint64_t{0};
        for (std::size_t i = start[v]; i < start[v + 1]; ++i) {
            const std::uint64_t high = keys[i] >> 32;
            if (high != previous_high) {
                edges.group_start.push_back(i);
                edges.low.push_back(static_cast<std::int32_t>(v));
                edges.high.push_back(static_cast<std::int32_t>(high));
                previous_high = high;
            }
            edges.uses[i] = static_cast<std::uint32_t>(keys[i]);
        }
    }
    edges.group_start.push_back(keys.size());
    return edges;
}

bool every_edge_twice(const EdgeUses& edges) {
    for (std::size_t e = 0; e < edges.edge_count(); ++e) {
        if (edges.uses_of(e) != 2) {
            return false;
        }
    }
    return true;
}

namespace {

//! True when the faces around every vertex form one fan (a disc or half-disc), given manifold edges.
// Around a vertex, two of its corners are in one fan when they share the edge
// to a neighbour; a vertex whose corners fall into two or more such groups is
// where separate sheets touch.
bool single_fans(const Core::Mesh& mesh, const std::vector<bool>& counted) {
    const std::size_t vertex_total = mesh.vertices.size();
    std::vector<std::size_t> start(vertex_total + 1, 0);
    // A run of one vertex repeated in a ring is one corner, the run's last.
    auto is_corner = [](const Core::IndexList& ring, std::size_t i) {
        return ring[i] != ring[i + 1 == ring.size() ? 0 : i + 1];
    };
    for_each_counted(mesh, counted, [&](std::size_t, const Core::IndexList& ring) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            if (is_corner(ring, i)) {
                ++start[static_cast<std::size_t>(ring[i]) + 1];
            }
        }
    });
    std::partial_sum(start.begin(), start.end(), start.begin());
    // Per corner, its two neighbours: the next vertex and the last different one before it.
    std::vector<std::int32_t> around(2 * start[vertex_total]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for_each_counted(mesh, counted, [&](std::size_t, const Core::IndexList& ring) {
        const std::size_t k = ring.size();
        for (std::size_t i = 0; i < k; ++i) {
            if (!is_corner(ring, i)) {
                continue;
            }
            std::size_t before = i;
            do {
                before = before == 0 ? k - 1 : before - 1;
            } while (ring[before] == ring[i] && before != i);
            const std::size_t at = fill[static_cast<std::size_t>(ring[i])]++;
            around[2 * at] = ring[before];
            around[2 * at + 1] = ring[i + 1 == k ? 0 : i + 1];
        }
    });
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> parent;
    for (std::size_t v = 0; v < vertex_total; ++v) {
        const std::size_t d = start[v + 1] - start[v];
        if (d <= 1) {
            continue;
        }
        keys.clear();
        for (std::size_t c = 0; c < d; ++c) {
            for (int side = 0; side < 2; ++side) {
                const std::int32_t x = around[2 * (start[v] + c) + side];
                if (static_cast<std::size_t>(x) != v) {
                    keys.push_back((std::uint64_t(static_cast<std::uint32_t>(x)) << 32) | c);
                }
            }
        }
        sort_run(keys.data(), keys.data() + keys.size());
        parent.resize(d);
        std::iota(parent.begin(), parent.end(), 0u);
        auto root = [&](std::uint32_t x) {
            while (parent[x] != x) {
                x = parent[x] = parent[parent[x]];
            }
            return x;
        };
        std::size_t groups = d;
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if ((keys[i] >> 32) == (keys[i - 1] >> 32)) {
                const std::uint32_t a = root(static_cast<std::uint32_t>(keys[i]));
                const std::uint32_t b = root(static_cast<std::uint32_t>(keys[i - 1]));
                if (a != b) {
                    parent[a] = b;
                    --groups;
                }
            }
        }
        if (groups > 1) {
            return false;
        }
    }
    return true;
}

}  // namespace

TopologyFacts analyse_topology(const Core::Mesh& mesh) {
    TopologyFacts facts;
    const EdgeUses edges = collect_edges(mesh);
    const std::size_t face_total = mesh.faces.size();
    const std::size_t edge_total = edges.edge_count();
    std::size_t faces_counted = 0;
    for (std::size_t f = 0; f < face_total; ++f) {
        faces_counted += edges.counted[f] ? 1 : 0;
    }
    bool closed = faces_counted > 0;
    bool manifold_edges = true;
    bool oriented = true;
    Sets pieces(face_total);
    std::size_t boundary_total = 0;
    for (std::size_t e = 0; e < edge_total; ++e) {
        const std::size_t n = edges.uses_of(e);
        const std::uint32_t* use = edges.uses.data() + edges.group_start[e];
        closed = closed && n == 2;
        manifold_edges = manifold_edges && n <= 2;
        if (n == 1) {
            ++boundary_total;
        } else if (n != 2 || ((use[0] ^ use[1]) & 1u) == 0) {
            oriented = false;
        }
        for (std::size_t i = 1; i < n; ++i) {
            pieces.join(use[0] >> 1, use[i] >> 1);
        }
    }
    facts.is_closed = closed;
    facts.is_manifold = manifold_edges && single_fans(mesh, edges.counted);
    facts.is_oriented = oriented;

    std::vector<bool> used(mesh.vertices.size(), false);
    std::size_t vertices_used = 0;
    for (std::size_t f = 0; f < face_total; ++f) {
        if (edges.counted[f]) {
            for (std::int32_t v : mesh.faces[f].indices) {
                if (!used[static_cast<std::size_t>(v)]) {
                    used[static_cast<std::size_t>(v)] = true;
                    ++vertices_used;
                }
            }
        }
    }
    facts.euler_characteristic = static_cast<std::int64_t>(vertices_used) - static_cast<std::int64_t>(edge_total) +
                                 static_cast<std::int64_t>(faces_counted);

    // Pieces are numbered in order of their first face: a root is its piece's lowest face.
    facts.face_piece.assign(face_total, -1);
    for (std::size_t f = 0; f < face_total; ++f) {
        if (!edges.counted[f]) {
            continue;
        }
        const std::uint32_t r = pieces.find(static_cast<std::uint32_t>(f));
        if (r == f) {
            facts.face_piece[f] = static_cast<std::int32_t>(facts.pieces++);
        } else {
            facts.face_piece[f] = facts.face_piece[r];
        }
    }

    // Boundary loops: each edge used once, run as its face runs it, followed
    // from head to tail through the boundary edges leaving each vertex.
    std::vector<std::int32_t> tail;  // per boundary edge: its start and end vertex
    std::vector<std::int32_t> head;
    tail.reserve(boundary_total);
    head.reserve(boundary_total);
    for (std::size_t e = 0; e < edge_total; ++e) {
        if (edges.uses_of(e) == 1) {
            const bool backwards = (edges.uses[edges.group_start[e]] & 1u) != 0;
            tail.push_back(backwards ? edges.high[e] : edges.low[e]);
            head.push_back(backwards ? edges.low[e] : edges.high[e]);
        }
    }
    if (boundary_total > 0) {
        std::vector<std::size_t> out_start(mesh.vertices.size() + 1, 0);
        for (std::int32_t t : tail) {
            ++out_start[static_cast<std::size_t>(t) + 1];
        }
        std::partial_sum(out_start.begin(), out_start.end(), out_start.begin());
        std::vector<std::uint32_t> leaving(boundary_total);
        std::vector<std::size_t> fill(out_start.begin(), out_start.end() - 1);
        for (std::size_t b = 0; b < boundary_total; ++b) {
            leaving[fill[static_cast<std::size_t>(tail[b])]++] = static_cast<std::uint32_t>(b);
        }
        std::vector<std::size_t> next_unused(out_start.begin(), out_start.end() - 1);
        std::vector<bool> walked(boundary_total, false);
        auto take_from = [&](std::int32_t v) -> std::int64_t {
            const auto at = static_cast<std::size_t>(v);
            while (next_unused[at] < out_start[at + 1]) {
                const std::uint32_t b = leaving[next_unused[at]++];
                if (!walked[b]) {
                    return b;
                }
            }
            return -1;
        };
        for (std::size_t b0 = 0; b0 < boundary_total; ++b0) {
            if (walked[b0]) {
                continue;
            }
            facts.loop_start.push_back(facts.loop_vertices.size());
            std::int64_t b = static_cast<std::int64_t>(b0);
            while (b >= 0) {
                walked[static_cast<std::size_t>(b)] = true;
                facts.loop_vertices.push_back(tail[static_cast<std::size_t>(b)]);
                const std::int32_t to = head[static_cast<std::size_t>(b)];
                b = to == tail[b0] ? -1 : take_from(to);
            }
        }
    }
    facts.loop_start.push_back(facts.loop_vertices.size());
    return facts;
}

}  // namespace Zandrel::Geometry
