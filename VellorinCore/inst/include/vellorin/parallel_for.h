// A loop over independent items on a few threads (R-free).  Each item is
// run by one thread and writes only its own outputs, so the results do not
// depend on the number of threads or on which thread ran which item.
#ifndef VELLORIN_PARALLEL_FOR_H
#define VELLORIN_PARALLEL_FOR_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vellorin {

// Calls body(item, thread) for every item 0 .. n - 1 on at most `threads`
// threads (the calling thread is thread 0; threads 1 .. are started here),
// items handed out in order as threads become free.  The first exception
// thrown by a body stops the handing out and is rethrown here once every
// thread has ended.
template <class Body>
void parallelFor(std::size_t n, std::size_t threads, Body body) {
    if (threads > n) threads = n;
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) body(i, std::size_t(0));
        return;
    }
    std::atomic<std::size_t> next(0);
    std::atomic<bool> failed(false);
    std::exception_ptr error;
    std::mutex errorLock;
    auto worker = [&](std::size_t t) {
        try {
            for (;;) {
                if (failed.load(std::memory_order_relaxed)) return;
                const std::size_t i = next.fetch_add(1);
                if (i >= n) return;
                body(i, t);
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(errorLock);
            if (!error) error = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    } catch (...) {
        // Threads that could not start leave their items to the others.
    }
    worker(0);
    for (std::thread& th : pool) th.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace vellorin

#endif
