// The search object of a dense network with missing cells: the dense
// engine's arrays and moves, with the mask of missing cells given to the
// kernel set (dense_masked.h) and to the exact moves (refine.h), so that
// block means, criterion, sweeps and moves all count observed cells only.
#ifndef VELLORIN_ENGINE_MASKED_H
#define VELLORIN_ENGINE_MASKED_H

#include <cstddef>
#include <vector>

#include "dense_masked.h"
#include "engine_dense.h"

namespace vellorin {

class MaskedDenseEngine : public DenseEngine {
public:
    // M and W hold 0 in the missing cells; M, W, the mask and the bound
    // arrays belong to the caller and must outlive the engine.
    template <class Check>
    MaskedDenseEngine(const double* M, const double* W, const ModeLayout& layout,
                      const std::vector<int>& unitCounts, const std::vector<int>& groupCounts,
                      const ModelOptions& options, const CellMask& mask, Check check)
        : DenseEngine(M, W, layout, unitCounts, groupCounts, options, check), mask_(mask) {
        problem_.mask = mask.missing;
    }

    struct Worker {
        MaskedDenseKernels<ThreadHost> kernels;
        DenseMoves moves;
        explicit Worker(const MaskedDenseEngine& e)
            : kernels(e.rows_, e.layout_, e.options_.diagonale, e.options_.bounds, e.mask_),
              moves(e.problem_) {}
    };

private:
    CellMask mask_;
};

}  // namespace vellorin

#endif
