#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace gridlark {

// The cores this process may run on: those of its CPU affinity mask where the system has one
// (a process started under taskset, or in a container limited to a set of CPUs, gets only
// those), else every core of the machine. Never 0.
inline unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Work over many rows is split into consecutive parts, one per core, so that results gathered
// part by part stay in row order.

// The number of parts for `count` rows: one per core (at most 8) from `minimum` rows on, else 1.
inline unsigned partCount(std::int64_t count, std::int64_t minimum) {
    const unsigned cores = std::max(1u, std::min(8u, usableCores()));
    return count >= minimum ? cores : 1;
}

// The rows [from, to) of part k of `parts` over the rows [first, first + count).
inline std::pair<std::int64_t, std::int64_t> partRange(std::int64_t first, std::int64_t count, unsigned k,
                                                       unsigned parts) {
    return {first + count * k / parts, first + count * (k + 1) / parts};
}

// Runs body(k) for every part k: part 0 on the calling thread, each other part on a thread of
// its own (or after part 0, when no thread can be had). Returns once every part has ended, then
// rethrows the exception of the first part, in part order, that threw.
template <class Body>
void runParts(unsigned parts, const Body& body) {
    std::vector<std::exception_ptr> errors(parts);
    const auto run = [&](unsigned k) {
        try {
            body(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    unsigned started = 1;
    try {
        for (; started < parts; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
    }
    run(0);
    for (unsigned k = started; k < parts; ++k) run(k);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

}  // namespace gridlark
