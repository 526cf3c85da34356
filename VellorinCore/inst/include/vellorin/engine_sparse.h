// The sparse engine's search object: a network held by its ties
// (SparseNetwork, built once per process and read-only), the groups of each
// mode and the options, shared by every thread of a batch.  Each thread's
// Worker holds its own kernel set (block means, sweep tables, O(K K R + N)).
// The sparse engine has no exact moves yet: its moves policy makes none.
#ifndef VELLORIN_ENGINE_SPARSE_H
#define VELLORIN_ENGINE_SPARSE_H

#include <cstddef>
#include <vector>

#include "options.h"
#include "search.h"
#include "sparse_kernels.h"
#include "sparse_network.h"
#include "threads.h"

namespace vellorin {

class SparseEngine {
public:
    // The network and the bound arrays of options must outlive the engine.
    SparseEngine(const SparseNetwork& network, const std::vector<int>& groupCounts,
                 const ModelOptions& options)
        : net_(network), groupCounts_(groupCounts), options_(options) {
        K_ = 0;
        for (int g : groupCounts) K_ += g > 0 ? static_cast<std::size_t>(g) : 0;
    }

    // A kernel set for this engine, with the given interrupt check.
    SparseKernels kernels(SparseKernels::InterruptCheck interrupt) const {
        const BlockBounds& b = options_.bounds;
        return SparseKernels(net_, groupCounts_, options_.diagonale, b.type, b.lower, b.upper,
                             b.diagonalLower, b.diagonalUpper, interrupt);
    }

    struct Worker {
        SparseKernels kernels;
        NoMoves moves;
        explicit Worker(const SparseEngine& e) : kernels(e.kernels(&ThreadHost::checkInterrupt)) {}
    };

    std::size_t nUnits() const { return net_.N; }
    std::size_t nGroups() const { return K_; }
    const SparseNetwork& network() const { return net_; }

private:
    const SparseNetwork& net_;
    std::vector<int> groupCounts_;
    ModelOptions options_;
    std::size_t K_;
};

}  // namespace vellorin

#endif
