// An allocation failure in native code, told in words: which operation ran
// out of memory.  Both packages' routines run their work through
// reportOutOfMemory, so that R shows this message instead of a bare
// "std::bad_alloc".
#ifndef VELLORIN_MEMORY_H
#define VELLORIN_MEMORY_H

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellorin {

inline std::string outOfMemoryMessage(const char* operation, const char* activity) {
    return std::string(operation) + ": out of memory while " + activity +
           " (a native allocation failed); a smaller network, fewer groups or fewer "
           "parallel workers need less";
}

// Runs work() and turns a std::bad_alloc into an error with that message,
// and a thread the system would not start into one that says what to do.
template <class Work>
auto reportOutOfMemory(const char* operation, const char* activity, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(outOfMemoryMessage(operation, activity));
    } catch (const std::system_error& e) {
        // The system refused a thread (its limit on threads or address space).
        throw std::runtime_error(std::string(operation) + ": could not start its threads while " + activity +
                                 " (" + e.what() + "); give fewer threads, or raise the process's limits " +
                                 "(ulimit -u for threads, ulimit -v for address space)");
    }
}

}  // namespace vellorin

#endif
