#include "core/bulk_array.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/memory_budget.h"
#include "core/tuning.h"

#if defined(__linux__) && ZANDREL_LARGE_BLOCKS
#include <sys/mman.h>
#define ZANDREL_MAP_BLOCKS 1
#else
#define ZANDREL_MAP_BLOCKS 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Mapped blocks are invisible to AddressSanitizer's allocator; marking the
// bytes nobody asked for (and whole blocks while they wait in the cache) as
// poisoned lets it catch reads and writes there all the same.
#define ZANDREL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZANDREL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZANDREL_POISON(p, n) ((void)(p), (void)(n))
#define ZANDREL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Zandrel::Core::detail {

namespace {

#if ZANDREL_MAP_BLOCKS
constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) { return (bytes + huge_page - 1) & ~(huge_page - 1); }

// Recently freed blocks are kept and handed out again: a script that builds
// mesh after mesh then reuses memory whose pages are already faulted in,
// instead of paying for fresh pages every time (about as long as building the
// mesh). The cache is one for the whole process (for this module), bounded in
// bytes, so freeing meshes still returns memory to the system beyond that
// bound, however many threads free them.
//
// A request takes the smallest cached block that holds it; a bigger block is
// split, its head handed out and its tail left in the cache, so that memory
// freed by meshes of one size serves meshes of another (a joined mesh's
// doubled arrays serve the next two meshes of the original size). When a
// freed block does not fit, the blocks freed longest ago make room for it.
// Blocks are multiples of the huge page and start on one, so a split never
// cuts a huge page in two.
//
// It uses no thread-local storage and no lock that could allocate: a spin
// flag guards a few slots, held only for a scan of them; unmapping happens
// after the flag is released. Meshes are freed with the interpreter's lock
// held, so the flag is hardly ever contended; it keeps the cache sound without
// relying on that. The cache has no destructor: blocks still cached at exit go
// with the process, and a mesh freed during interpreter shutdown, after static
// destructors may have run, still finds a working cache.
//
// The bound: the arrays of the meshes a script builds over and over must fit,
// or each such mesh pays for fresh pages again. A 4-million-vertex sphere has
// two arrays of 168 MB; with a bound of 256 MiB they never both stayed, and
// building one cost 7.3 times the 1-million-vertex sphere instead of 4 (5.6
// with 512 MiB, 4.3 with 768 MiB). With 1 GiB, which also keeps the doubled
// arrays of a join of two such meshes, every workload of the benchmark suite
// costs 4.1 to 4.4 times its 1M figure at 4M. On a machine with less than 8 GiB of memory the bound is an eighth
// of it (at least 256 MiB), since kept blocks add to what the process holds.
constexpr std::size_t cache_slots = 16;
constexpr std::size_t cache_limit_most = std::size_t{1} << 30;
constexpr std::size_t cache_limit_least = std::size_t{256} << 20;

std::size_t choose_cache_limit() noexcept {
    const std::uint64_t share = physical_memory_bytes() / 8;
    if (share >= cache_limit_most) {
        return cache_limit_most;
    }
    return share > cache_limit_least ? static_cast<std::size_t>(share) & ~(huge_page - 1) : cache_limit_least;
}

// Set when the module loads, before any mesh exists; a constant from then on.
const std::size_t cache_limit = choose_cache_limit();

struct Block {
    void* start;
    std::size_t size;
    std::uint64_t freed;  // when it was freed, in frees counted; the oldest goes first
};

struct BlockCache {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    Block slots[cache_slots] = {};
    std::size_t total = 0;
    std::uint64_t frees = 0;

    void lock() noexcept {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() noexcept { busy.clear(std::memory_order_release); }

    //! A cached block of size bytes (a multiple of the huge page), or nullptr.
    //! The smallest block that holds it is used; what it has beyond size stays cached.
    void* take(std::size_t size) noexcept {
        void* found = nullptr;
        lock();
        Block* best = nullptr;
        for (Block& b : slots) {
            if (b.start != nullptr && b.size >= size && (best == nullptr || b.size < best->size)) {
                best = &b;
            }
        }
        if (best != nullptr) {
            found = best->start;
            total -= size;
            if (best->size == size) {
                *best = Block{};
            } else {
                best->start = static_cast<char*>(best->start) + size;
                best->size -= size;
            }
        }
        unlock();
        return found;
    }

    //! Part of a cached block for room of up to most bytes (a multiple of the
    //! huge page): the largest block, whole when it fits, else its first most
    //! bytes (the rest stays cached). Nothing (a null start) when the cache is empty.
    Block take_piece(std::size_t most) noexcept {
        Block piece{};
        lock();
        Block* largest = nullptr;
        for (Block& b : slots) {
            if (b.start != nullptr && (largest == nullptr || b.size > largest->size)) {
                largest = &b;
            }
        }
        if (largest != nullptr) {
            piece = Block{largest->start, largest->size < most ? largest->size : most, 0};
            total -= piece.size;
            if (piece.size == largest->size) {
                *largest = Block{};
            } else {
                largest->start = static_cast<char*>(largest->start) + piece.size;
                largest->size -= piece.size;
            }
        }
        unlock();
        return piece;
    }

    //! Keep the block, first dropping the blocks freed longest ago while it does
    //! not fit; those are put in evicted (count in evicted_count) for the caller
    //! to unmap. False, with nothing dropped, when the block alone passes the bound.
    bool keep(void* start, std::size_t size, Block (&evicted)[cache_slots], std::size_t& evicted_count) noexcept {
        evicted_count = 0;
        if (size > cache_limit) {
            return false;
        }
        lock();
        Block* free_slot = nullptr;
        for (;;) {
            free_slot = nullptr;
            Block* oldest = nullptr;
            for (Block& b : slots) {
                if (b.start == nullptr) {
                    free_slot = free_slot != nullptr ? free_slot : &b;
                } else if (oldest == nullptr || b.freed < oldest->freed) {
                    oldest = &b;
                }
            }
            if (free_slot != nullptr && size <= cache_limit - total) {
                break;
            }
            // Not empty here: an empty cache has free slots and room for size.
            evicted[evicted_count++] = *oldest;
            total -= oldest->size;
            *oldest = Block{};
        }
        *free_slot = Block{start, size, ++frees};
        total += size;
        unlock();
        return true;
    }
};

static_assert(std::is_trivially_destructible_v<BlockCache>, "the cache must outlive every mesh");
BlockCache cache;

void unmap(void* start, std::size_t size) noexcept {
    ZANDREL_UNPOISON(start, size);
    munmap(start, size);
}

//! A fresh mapping of size bytes (a multiple of the huge page) that starts on a huge-page boundary.
void* map_block(std::size_t size) {
    // Map one huge page more than needed and trim, so the block can be backed by
    // huge pages from its first byte.
    const std::size_t padded = size + huge_page;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = padded - head - size;
    if (head != 0) {
        munmap(raw, head);
    }
    if (tail != 0) {
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
#if ZANDREL_HUGE_PAGES && defined(MADV_HUGEPAGE)
    madvise(block, size, MADV_HUGEPAGE);  // advice only; failure just means small pages
#endif
    return block;
}

#if ZANDREL_MOVE_PAGES
//! Move the pages of cached blocks into [start, start + size) (multiples of the
//! huge page), for as long as the cache has any: the room a growing array gets
//! is then memory already touched rather than fresh pages. What is already at
//! the destination is untouched mapped space; a piece that cannot move (the
//! kernel does not move a range that spans mappings) leaves its part of the
//! destination as it was, and goes back to the system.
void fill_from_cache(char* start, std::size_t size) noexcept {
    while (size != 0) {
        const Block piece = cache.take_piece(size);
        if (piece.start == nullptr) {
            return;
        }
        // The shadow of the old range stays behind: clear it before the pages go.
        ZANDREL_UNPOISON(piece.start, piece.size);
        if (mremap(piece.start, piece.size, piece.size, MREMAP_MAYMOVE | MREMAP_FIXED, start) == MAP_FAILED) {
            munmap(piece.start, piece.size);
        }
        start += piece.size;
        size -= piece.size;
    }
}
#endif

//! Mark the bytes past the bytes asked for as out of bounds, up to the end of the mapping.
void poison_tail(void* block, std::size_t bytes) noexcept {
    ZANDREL_UNPOISON(block, bytes);
    ZANDREL_POISON(static_cast<char*>(block) + bytes, mapped_size(bytes) - bytes);
}
#endif

}  // namespace

bool is_large_block(std::size_t bytes) noexcept {
#if ZANDREL_MAP_BLOCKS
    return bytes >= large_block_threshold;
#else
    (void)bytes;
    return false;
#endif
}

void* bulk_allocate(std::size_t bytes) {
#if ZANDREL_MAP_BLOCKS
    if (is_large_block(bytes)) {
        if (bytes > SIZE_MAX - 2 * huge_page) {
            throw std::bad_alloc();
        }
        const std::size_t size = mapped_size(bytes);
        void* block = cache.take(size);
        if (block == nullptr) {
            block = map_block(size);
        }
        poison_tail(block, bytes);
        return block;
    }
#endif
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void bulk_deallocate(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) {
        return;
    }
#if ZANDREL_MAP_BLOCKS
    if (is_large_block(bytes)) {
        const std::size_t size = mapped_size(bytes);
        ZANDREL_POISON(p, size);
        Block evicted[cache_slots];
        std::size_t evicted_count = 0;
        if (!cache.keep(p, size, evicted, evicted_count)) {
            unmap(p, size);
        }
        for (std::size_t i = 0; i < evicted_count; ++i) {
            unmap(evicted[i].start, evicted[i].size);
        }
        return;
    }
#endif
    std::free(p);
}

void* bulk_reallocate(void* p, std::size_t old_bytes, std::size_t used_bytes, std::size_t new_bytes) {
#if ZANDREL_MAP_BLOCKS && ZANDREL_MOVE_PAGES
    if (p != nullptr && is_large_block(old_bytes) && is_large_block(new_bytes)) {
        if (new_bytes > SIZE_MAX - 2 * huge_page) {
            throw std::bad_alloc();
        }
        const std::size_t old_size = mapped_size(old_bytes);
        const std::size_t new_size = mapped_size(new_bytes);
        // Both blocks are mappings: move the pages instead of copying them, so
        // the pages already touched stay touched. The room they grow into
        // should be touched memory too: the first touch of fresh pages costs
        // more than filling them (on virtual machines several times more). The
        // block grows in place when the address space after it is free, or its
        // pages move to the start of a fresh aligned block; either way the
        // room is then filled with the pages of cached blocks, as many as it
        // needs (a bigger block is split, not given up whole).
        if (new_size == old_size) {
            poison_tail(p, new_bytes);
            return p;
        }
        void* target = p;
        if (mremap(p, old_size, new_size, 0) == MAP_FAILED) {
            target = map_block(new_size);
            // The shadow of the old range stays behind: clear it before the pages go.
            ZANDREL_UNPOISON(p, old_size);
            if (mremap(p, old_size, old_size, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
                // The pages cannot move (the kernel does not move a range that
                // spans mappings, as a block put together by earlier moves may):
                // copy them instead.
                poison_tail(target, new_bytes);
                if (used_bytes != 0) {
                    std::memcpy(target, p, used_bytes);
                }
                bulk_deallocate(p, old_bytes);
            }
        }
        fill_from_cache(static_cast<char*>(target) + old_size, new_size - old_size);
        poison_tail(target, new_bytes);
        return target;
    }
#endif
    void* fresh = bulk_allocate(new_bytes);
    if (used_bytes != 0) {
        std::memcpy(fresh, p, used_bytes);
    }
    bulk_deallocate(p, old_bytes);
    return fresh;
}

}  // namespace Zandrel::Core::detail
