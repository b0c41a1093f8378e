/*
 * Reads the memory totals Linux reports through sysinfo and turns down a request larger than RAM
 * and swap together. A total of 0 means unknown, as on other platforms, and lets every request
 * through. Nothing is cached: each slow check asks the system again.
 */
#include "core/memory_budget.h"

#include <cstdio>

#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

namespace Zandrel::Core {

namespace {

std::uint64_t memory_bytes(bool with_swap) noexcept {
#if defined(__linux__)
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // Totals come in units of mem_unit bytes; a unit of 0 counts as 1, or the product would
        // read as unknown.
        const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
        const std::uint64_t swap = with_swap ? static_cast<std::uint64_t>(info.totalswap) : 0;
        return (static_cast<std::uint64_t>(info.totalram) + swap) * unit;
    }
#else
    (void)with_swap;
#endif
    return 0;
}

}  // namespace

std::uint64_t machine_memory_bytes() noexcept { return memory_bytes(true); }

std::uint64_t physical_memory_bytes() noexcept { return memory_bytes(false); }

namespace detail {

namespace {

// 1610612736 bytes gives "1.5 GiB"; the largest 64-bit count needs 17 characters, so text has
// room.
std::string gib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(1u << 30));
    return text;
}

}  // namespace

void check_memory_budget_slow(std::uint64_t bytes, std::string_view operation, std::string_view arguments) {
    const std::uint64_t available = machine_memory_bytes();
    // Compares with totals, not free memory, so allocation may still fail after passing.
    if (available == 0 || bytes <= available) {
        return;
    }
    std::string request(operation);
    if (!arguments.empty()) {
        request.append(" with ").append(arguments);
    }
    throw MemoryBudgetExceeded(request + " would need " + std::to_string(bytes) + " bytes (" + gib(bytes) +
                               "), more than the " + std::to_string(available) + " bytes (" + gib(available) +
                               ") of memory and swap this machine has");
}

}  // namespace detail

}  // namespace Zandrel::Core
