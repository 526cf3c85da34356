// Running a batch of tasks on a pool of threads that share read-only data.
//
// Workers never call R: each takes the next task number from a shared
// counter, and its kernels check a stop flag (checkStop) at their interrupt
// points.  The calling thread only waits, polling its own interrupt check
// every pollInterval; when the poll reports an interrupt, or a worker fails,
// the flag is set, every worker stops at its next check and all are joined
// before runTasks returns, so nothing a worker held outlives the call.
// A task's result must depend on its number only, never on the thread that
// ran it: then the batch's results do not depend on the number of threads.
// parallelFor() is the same pool for work that needs no interrupt poll.
#ifndef VELLORIN_THREADS_H
#define VELLORIN_THREADS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "optimise.h"

namespace vellorin {

// Thrown at a worker's interrupt point once the stop flag is set.
struct Stopped : std::exception {
    const char* what() const noexcept override { return "the search was stopped"; }
};

// The stop flag that this thread's kernels check (none on other threads).
inline const std::atomic<bool>*& stopSlot() {
    static thread_local const std::atomic<bool>* flag = nullptr;
    return flag;
}

inline void checkStop() {
    const std::atomic<bool>* flag = stopSlot();
    if (flag && flag->load(std::memory_order_relaxed)) throw Stopped();
}

// The host services of kernel sets run on a worker thread (dense.h's Host):
// the stop flag instead of R's interrupt, a plain exception for a repair
// that cannot succeed.
struct ThreadHost {
    static void checkInterrupt() { checkStop(); }
    [[noreturn]] static void cannotFill(int group, int mode) {
        throw std::runtime_error(cannotFillMessage(group, mode));
    }
};

const std::chrono::milliseconds pollInterval(50);

enum class BatchEnd { Done, Interrupted };

// Runs work(thread, task) for task = 0 .. nTasks - 1 on nThreads threads
// (at least one, at most nTasks).  poll() runs on the calling thread about
// every pollInterval and returns true on an interrupt.  Returns Interrupted
// when the poll stopped the batch; otherwise rethrows the failure of the
// lowest-numbered task that failed, if any (std::bad_alloc included), after
// every thread has been joined.
template <class Work, class Poll>
BatchEnd runTasks(std::size_t nTasks, std::size_t nThreads, Work work, Poll poll) {
    if (nTasks == 0) return BatchEnd::Done;
    if (nThreads < 1) nThreads = 1;
    if (nThreads > nTasks) nThreads = nTasks;
    std::atomic<bool> stop(false);
    std::atomic<std::size_t> next(0);
    std::mutex lock;
    std::condition_variable finished;
    std::size_t running = nThreads;
    std::size_t failedTask = nTasks;
    std::exception_ptr failure;

    auto body = [&](std::size_t thread) {
        stopSlot() = &stop;
        std::size_t task = nTasks;
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                task = next.fetch_add(1);
                if (task >= nTasks) break;
                work(thread, task);
            }
        } catch (const Stopped&) {
            // Another thread failed or the caller was interrupted.
        } catch (...) {
            std::lock_guard<std::mutex> g(lock);
            if (task < failedTask) {
                failedTask = task;
                failure = std::current_exception();
            }
            stop.store(true);
        }
        stopSlot() = nullptr;
        std::lock_guard<std::mutex> g(lock);
        --running;
        finished.notify_all();
    };

    std::vector<std::thread> pool;
    pool.reserve(nThreads);
    try {
        for (std::size_t t = 0; t < nThreads; ++t) pool.emplace_back(body, t);
    } catch (...) {
        // A thread could not be started: stop those that were.
        stop.store(true);
        {
            std::unique_lock<std::mutex> g(lock);
            running -= nThreads - pool.size();
        }
        for (std::thread& t : pool) t.join();
        throw;
    }
    bool interrupted = false;
    {
        std::unique_lock<std::mutex> g(lock);
        while (running > 0) {
            finished.wait_for(g, pollInterval);
            if (running == 0 || interrupted) continue;
            g.unlock();
            const bool stopNow = poll();
            g.lock();
            if (stopNow) {
                interrupted = true;
                stop.store(true);
            }
        }
    }
    for (std::thread& t : pool) t.join();
    if (interrupted) return BatchEnd::Interrupted;
    if (failure) std::rethrow_exception(failure);
    return BatchEnd::Done;
}

// Calls body(item, thread) for every item 0 .. n - 1 on at most `threads`
// threads of runTasks(), or on the calling thread alone for one; items are
// handed out in order as threads become free. Each item must write only
// its own outputs. The failure of the lowest-numbered failing item is
// rethrown once every thread has ended.
template <class Body>
void parallelFor(std::size_t n, std::size_t threads, Body body) {
    if (threads > n) threads = n;
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) body(i, std::size_t(0));
        return;
    }
    runTasks(n, threads, [&](std::size_t thread, std::size_t item) { body(item, thread); },
             [] { return false; });
}

}  // namespace vellorin

#endif
