// The dense engine's search object under a block model other than least
// squares (models.h): the dense engine's row copies and moves problem, the
// values' own terms of the model made once, and per thread the model's
// kernel set (dense_model.h) and exact moves (refine.h under ModelCost).
// A mask of missing cells, when given, reaches the moves; the kernel set
// needs none, since missing cells hold weight 0.
#ifndef VELLORIN_ENGINE_MODEL_H
#define VELLORIN_ENGINE_MODEL_H

#include <cstddef>
#include <vector>

#include "dense_model.h"
#include "engine_dense.h"
#include "models.h"
#include "refine.h"

namespace vellorin {

template <class Model>
class DenseModelEngine : public DenseEngine {
public:
    // As DenseEngine; mask: null, or the flags of the missing cells (M and
    // W hold 0 there), owned by the caller.
    template <class Check>
    DenseModelEngine(const double* M, const double* W, const ModeLayout& layout,
                     const std::vector<int>& unitCounts, const std::vector<int>& groupCounts,
                     const ModelOptions& options, const unsigned char* mask, Check check)
        : DenseEngine(M, W, layout, unitCounts, groupCounts, options, check) {
        problem_.mask = mask;
        check();
        terms_.build<Model>(rows_.view(), layout_, options.diagonale);
    }

    struct Worker {
        DenseModelKernels<ThreadHost, Model> kernels;
        BasicDenseMoves<ModelCost<Model> > moves;
        explicit Worker(const DenseModelEngine& e)
            : kernels(e.rows_, e.layout_, e.options_.diagonale, e.options_.bounds, e.terms_),
              moves(e.problem_) {}
    };

private:
    ModelNetworkTerms terms_;
};

// The first value with a positive weight that the model does not take
// (its index in M), or -1 when every counted value fits.
template <class Model>
long long firstUnfitValue(const double* M, const double* W, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        if (W[k] > 0 && !Model::fits(M[k])) return static_cast<long long>(k);
    }
    return -1;
}

}  // namespace vellorin

#endif
