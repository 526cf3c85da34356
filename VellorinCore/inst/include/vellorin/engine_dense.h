// The dense engine's search object: a network and its weights as N x N x R
// arrays, the mode layout, the options, the row copies and the shifts of
// the exact moves, all made once and read by every thread of a batch.  Each
// thread's Worker holds only what one start changes: block means, sweep
// tables and the moves' sums, O(N K R).  The sweeps are those of the
// optimisation routine bit for bit (the same kernel set and loop).
#ifndef VELLORIN_ENGINE_DENSE_H
#define VELLORIN_ENGINE_DENSE_H

#include <cstddef>
#include <vector>

#include "dense.h"
#include "layout.h"
#include "options.h"
#include "refine.h"
#include "search.h"
#include "threads.h"

namespace vellorin {

// Exact single-unit moves on a dense network (refine.h), as a moves policy,
// under the block costs of Cost (least squares, or a block model's).
template <class Cost>
class BasicDenseMoves {
public:
    explicit BasicDenseMoves(const RefineProblem& problem) : problem_(problem) {}
    std::size_t improve(PlainArray<int>& clu) {
        BasicRefiner<Cost> refiner(problem_, clu.data());
        const RefineResult r = refiner.run(maxPasses, [] { checkStop(); });
        return static_cast<std::size_t>(r.moves);
    }
    static const int maxPasses = 100;

private:
    const RefineProblem& problem_;
};

typedef BasicDenseMoves<LeastSquaresCost> DenseMoves;

class DenseEngine {
public:
    // M and W (N x N x R) and the bound arrays of options belong to the
    // caller and must outlive the engine; layout must have group counts.
    // check() runs on the calling thread while the row copies are made.
    template <class Check>
    DenseEngine(const double* M, const double* W, const ModeLayout& layout,
                const std::vector<int>& unitCounts, const std::vector<int>& groupCounts,
                const ModelOptions& options, Check check)
        : layout_(layout), unitCounts_(unitCounts), groupCounts_(groupCounts),
          options_(options), rows_(M, W, layout.N, layout.R, check) {
        const BlockBounds& b = options.bounds;
        problem_.M = M;
        problem_.W = W;
        problem_.N = layout.N;
        problem_.R = layout.R;
        problem_.nUnits = unitCounts_.data();
        problem_.nGroups = groupCounts_.data();
        problem_.nModes = static_cast<int>(unitCounts_.size());
        problem_.diagonal = options.diagonale;
        problem_.border = b.type;
        const bool bounded = b.type != None;
        problem_.lower = bounded ? b.lower : nullptr;
        problem_.upper = bounded ? b.upper : nullptr;
        problem_.diagLower = bounded && options.diagonale == Seperate ? b.diagonalLower : nullptr;
        problem_.diagUpper = bounded && options.diagonale == Seperate ? b.diagonalUpper : nullptr;
        refineShifts(problem_, shift_, diagShift_);
        problem_.shift = shift_.data();
        problem_.diagShift = diagShift_.data();
    }

    struct Worker {
        DenseKernels<ThreadHost> kernels;
        DenseMoves moves;
        explicit Worker(const DenseEngine& e)
            : kernels(e.rows_, e.layout_, e.options_.diagonale, e.options_.bounds),
              moves(e.problem_) {}
    };

    std::size_t nUnits() const { return layout_.N; }
    std::size_t nGroups() const { return layout_.K; }
    const ModeLayout& layout() const { return layout_; }

protected:
    // Shared with the engine of networks with missing cells (engine_masked.h).
    ModeLayout layout_;
    std::vector<int> unitCounts_, groupCounts_;
    ModelOptions options_;
    DenseRows rows_;
    RefineProblem problem_;
    std::vector<double> shift_, diagShift_;
};

}  // namespace vellorin

#endif
