// What the optimisation loop (optimise.h) asks of a dense kernel set that
// every dense kernel set answers alike: the mode walk over its layout, the
// updates of the partition and the host's interrupt and repair failure.
// The dense kernel sets derive from it.
#ifndef VELLORIN_DENSE_LOOP_H
#define VELLORIN_DENSE_LOOP_H

#include <cstddef>
#include <cstdint>

#include "layout.h"
#include "optimise.h"

namespace vellorin {

template <class Host>
class DenseLoopServices {
public:
    typedef PlainArray<int> Groups;

    explicit DenseLoopServices(const ModeLayout& layout) : layout_(layout) {}

    std::size_t nModes() const { return layout_.unitStart.size() - 1; }
    Range modeUnits(std::size_t m) const {
        return Range{static_cast<std::int64_t>(layout_.unitStart[m]),
                     static_cast<std::int64_t>(layout_.unitStart[m + 1])};
    }
    Range modeGroups(std::size_t m) const {
        return Range{layout_.groupStart[m], layout_.groupStart[m + 1]};
    }

    void assign(Groups& clu, std::size_t i, int g) const { clu(i) = g; }
    void keepBest(const Groups& work, Groups& best) const { best = work; }
    void checkInterrupt() const { Host::checkInterrupt(); }
    std::size_t interruptStride() const { return 1024; }
    [[noreturn]] void cannotFill(int group, int mode) const { Host::cannotFill(group, mode); }

protected:
    const ModeLayout& layout_;
};

}  // namespace vellorin

#endif
