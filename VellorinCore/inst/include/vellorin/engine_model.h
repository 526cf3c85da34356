// The search objects under a block model other than least squares
// (models.h).  Dense: the dense engine's row copies and moves problem, the
// values' own terms of the model made once, and per thread the model's
// kernel set (dense_model.h) and exact moves (refine.h under ModelCost); a
// mask of missing cells, when given, reaches the moves (the kernel set
// needs none: missing cells hold weight 0).  Sparse: the network held by
// its ties, the model's terms made once, and per thread the kernel set of
// sparse_model.h and the moves of sparse_moves.h under ModelCost.
#ifndef VELLORIN_ENGINE_MODEL_H
#define VELLORIN_ENGINE_MODEL_H

#include <cstddef>
#include <vector>

#include "dense_model.h"
#include "engine_dense.h"
#include "models.h"
#include "refine.h"
#include "sparse_model.h"
#include "sparse_moves.h"
#include "sparse_network.h"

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
        if (Model::exposed) {
            problem_.outPropensity = terms_.out.data();
            problem_.inPropensity = terms_.in.data();
        }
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

template <class Model>
class SparseModelEngine {
public:
    // The network and the bound arrays of options must outlive the engine.
    SparseModelEngine(const SparseNetwork& network, const std::vector<int>& groupCounts,
                      const ModelOptions& options)
        : net_(network), groupCounts_(groupCounts), options_(options) {
        K_ = 0;
        for (int g : groupCounts) K_ += g > 0 ? static_cast<std::size_t>(g) : 0;
        terms_.build<Model>(net_, options.diagonale);
    }

    struct Worker {
        SparseModelKernels<Model> kernels;
        BasicSparseMoves<ModelCost<Model> > moves;
        explicit Worker(const SparseModelEngine& e)
            : kernels(e.net_, e.groupCounts_, e.options_.diagonale, e.options_.bounds, e.terms_,
                      &ThreadHost::checkInterrupt),
              moves(e.net_, e.groupCounts_, e.options_.diagonale, e.options_.bounds.type,
                    e.options_.bounds.lower, e.options_.bounds.upper, e.options_.bounds.diagonalLower,
                    e.options_.bounds.diagonalUpper, &ThreadHost::checkInterrupt) {}
    };

    std::size_t nUnits() const { return net_.N; }
    std::size_t nGroups() const { return K_; }

private:
    const SparseNetwork& net_;
    std::vector<int> groupCounts_;
    ModelOptions options_;
    std::size_t K_;
    SparseModelTerms terms_;
};

// The first tie or self-tie value of positive weight that the model does not
// take, through value; false when every counted value fits.
template <class Model>
bool unfitTieValue(const SparseNetwork& net, double& value) {
    for (std::size_t p = 0; p < net.out.value.size(); ++p) {
        const double w = net.tieWeights ? net.out.weight[p] : 1.0;
        if (w > 0 && !Model::fits(net.out.value[p])) {
            value = net.out.value[p];
            return true;
        }
    }
    for (std::size_t k = 0; k < net.selfValue.size(); ++k) {
        if (net.selfWeight[k] > 0 && !Model::fits(net.selfValue[k]) &&
            !net.selfMissing(k / net.N, k % net.N)) {
            value = net.selfValue[k];
            return true;
        }
    }
    return false;
}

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
