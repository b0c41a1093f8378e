#pragma once

// Switches and constants of the performance mechanisms, in one place.
//
// Each mechanism can be turned off at build time (CMake options of the same
// name, all ON by default) so that the benchmark suite can measure what it
// earns against a build without it. Turning one off never changes a result,
// only the speed or the memory use.

#include <cstddef>

#ifndef ZANDREL_LARGE_BLOCKS
#define ZANDREL_LARGE_BLOCKS 1  // big arrays are mapped on their own instead of taken from the heap
#endif
#ifndef ZANDREL_MOVE_PAGES
#define ZANDREL_MOVE_PAGES 1  // a mapped array grows by moving its pages, not by copying them
#endif
#ifndef ZANDREL_HUGE_PAGES
#define ZANDREL_HUGE_PAGES 1  // mapped arrays are advised to use transparent huge pages
#endif
#ifndef ZANDREL_PREFETCH
#define ZANDREL_PREFETCH 1  // records are asked for ahead of use in the passes over whole arrays
#endif

#ifndef ZANDREL_SIMD
#define ZANDREL_SIMD 1  // the normal pass works on four faces or vertices at a time where the target has SSE2
#endif
// Every lane does the operations the scalar code does, in the same order, so
// the results are the same bits either way.
#if ZANDREL_SIMD && !defined(__SSE2__)
#undef ZANDREL_SIMD
#define ZANDREL_SIMD 0
#endif
#if ZANDREL_SIMD
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace Zandrel::Core::detail {

inline constexpr std::size_t cache_line = 64;

// How far ahead the passes ask for records, in records. Far enough that the
// wait for memory overlaps the work on the records in between, near enough
// that the lines are still cached when the pass reaches them.
inline constexpr std::size_t append_prefetch_distance = 32;  // slots ahead of an append
inline constexpr std::size_t vertex_prefetch_distance = 64;  // vertices ahead of the highest one named so far
inline constexpr std::size_t block_prefetch_distance = 4;  // blocks of records ahead of the current block

//! Ask for the cache lines of [p, p + bytes) ahead of use, for writing.
inline void prefetch_for_write(const void* p, std::size_t bytes) {
#if ZANDREL_PREFETCH
    const char* start = static_cast<const char*>(p);
    for (std::size_t offset = 0; offset < bytes; offset += cache_line) {
        __builtin_prefetch(start + offset, 1);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace Zandrel::Core::detail
