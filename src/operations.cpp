// Operations: the reassignment sweep with its repair of empty groups, the
// optimisation loop, and the two evaluation operations, on converted values.
//
// The sweep and the loop are written once (vellorin/optimise.h) over a
// kernel set: the checked kernels below read every element through checked
// accessors; the fast kernels of VellorinCore (vellorin/dense.h) read raw
// arrays and run only where fastKernelsFit() admits the call.  Both give
// the same results bit for bit.
#include "vellorin.h"

#include <vellorin/blockmeans.h>
#include <vellorin/criterion.h>
#include <vellorin/dense.h>
#include <vellorin/layout.h>
#include <vellorin/optimise.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

// The one switch of the checked-only build: with VELLORIN_CHECKED_ONLY every
// call runs the checked kernels.
#ifdef VELLORIN_CHECKED_ONLY
const bool fastKernelsBuilt = false;
#else
const bool fastKernelsBuilt = true;
#endif

// The one test of whether the fast kernels may run on a call (weights and
// group counts are null when the operation has none).  Fills the layout
// when they may.
bool fastKernelsFit(const arma::cube& M, const arma::cube* weights,
                    const Rcpp::IntegerVector& clu, int nClusters,
                    const Rcpp::IntegerVector& nUnitsInModes,
                    const Rcpp::IntegerVector* nClustersInModes, vellorin::ModeLayout& layout) {
    if (!fastKernelsBuilt) return false;
    vellorin::CallShape s;
    s.rows = M.n_rows;
    s.cols = M.n_cols;
    s.relations = M.n_slices;
    if (weights) {
        s.withWeights = true;
        s.weightRows = weights->n_rows;
        s.weightCols = weights->n_cols;
        s.weightRelations = weights->n_slices;
    }
    s.clu = clu.begin();
    s.cluLength = clu.size();
    s.nClusters = nClusters;
    s.unitCounts = nUnitsInModes.begin();
    s.nModes = nUnitsInModes.size();
    if (nClustersInModes) {
        s.groupCounts = nClustersInModes->begin();
        s.nGroupCounts = nClustersInModes->size();
    }
    return vellorin::regularLayout(s, layout);
}

vellorin::BlockBounds blockBounds(const CallSettings& settings) {
    vellorin::BlockBounds b;
    b.type = settings.borderType;
    b.lower = settings.bordersMat.lower.memptr();
    b.upper = settings.bordersMat.upper.memptr();
    b.diagonalLower = settings.bordersSeperate.lower.memptr();
    b.diagonalUpper = settings.bordersSeperate.upper.memptr();
    return b;
}

// What the kernel sets need of R: its interrupt and its errors.
struct RHost {
    static void checkInterrupt() { Rcpp::checkUserInterrupt(); }
    [[noreturn]] static void cannotFill(int group, int mode) {
        Rcpp::stop(vellorin::cannotFillMessage(group, mode));
    }
};

// The first index of mode m in a vector of running bounds without the
// leading zero.
int firstOf(R_xlen_t m, const Rcpp::IntegerVector& bounds) {
    return m == 0 ? 0 : bounds(m - 1);
}

// The mode of a group: the first running bound above it, or the sum of the
// bounds when there is none (which the next checked read of the bounds
// then reports).
int belongsTo(const int& value, const Rcpp::IntegerVector& bounds) {
    for (R_xlen_t j = 0; j < bounds.size(); ++j) {
        if (value < bounds(j)) return static_cast<int>(j);
    }
    return sumCounts(bounds);
}

// Cost of putting unit i into group g: the part of the criterion in which
// unit i's row and column take part, with the block means held fixed.
double unitCost(const arma::cube& M, const Rcpp::IntegerVector& clu, const arma::cube& weights,
                const arma::cube& IM, const arma::mat& diagonalMeans, Diagonale diagonale,
                arma::uword i, int g) {
    const arma::uword N = clu.size();
    double cost = 0.0;
    for (arma::uword j = 0; j < N; ++j) {
        const int cj = clu(j);
        for (arma::uword l = 0; l < M.n_slices; ++l) {
            if (j != i) {
                const double out = M(i, j, l) - IM(g, cj, l);
                cost += weights(i, j, l) * (out * out);
                const double in = M(j, i, l) - IM(cj, g, l);
                cost += weights(j, i, l) * (in * in);
            } else if (diagonale == Same) {
                const double d = M(i, i, l) - IM(g, g, l);
                cost += weights(i, i, l) * (d * d);
            } else if (diagonale == Seperate) {
                const double d = M(i, i, l) - diagonalMeans(g, l);
                cost += weights(i, i, l) * (d * d);
            }
        }
    }
    return cost;
}

// The checked kernel set of the loop: every element is read through
// Rcpp's and Armadillo's checked accessors, so that input the fast kernels
// refuse ends in the checked index errors.  The sweep needs only the
// network, the means and the counts; the loop also gives the settings and
// the relation means and the arrays the block means are written to
// (withMeans: the same objects the sweep reads).
class CheckedKernels {
public:
    typedef Rcpp::IntegerVector Groups;
    typedef Rcpp::NumericVector Costs;
    typedef Rcpp::IntegerVector Sizes;

    CheckedKernels(const arma::cube& M, const arma::cube& weights,
                   const Rcpp::IntegerVector& nUnitsInModes,
                   const Rcpp::IntegerVector& nClustersInModes, Diagonale diagonale,
                   const arma::cube& IM, const arma::mat& diagonalMeans)
        : M_(M), weights_(weights), nUnitsInModes_(nUnitsInModes), diagonale_(diagonale),
          IM_(IM), diagonalMeans_(diagonalMeans),
          groupBounds_(cumulativeCounts(nClustersInModes)),
          unitBounds_(cumulativeCounts(nUnitsInModes)),
          nClusters_(sumCounts(nClustersInModes)) {}

    void withMeans(const CallSettings& settings, const arma::mat& relMeans, arma::cube& IM,
                   arma::mat& diagonalMeans) {
        settings_ = &settings;
        relMeans_ = &relMeans;
        meansOut_ = &IM;
        diagonalMeansOut_ = &diagonalMeans;
    }

    std::size_t nUnits(const Groups& clu) const { return clu.size(); }
    Costs newCosts(std::size_t n) const { return Costs(n, 0.0); }
    Sizes newSizes() const { return Sizes(nClusters_ > 0 ? nClusters_ : 0, 0); }

    void blockMeans(const Groups& clu) {
        meansByBlocks(M_, *meansOut_, clu, settings_->nClusters, *diagonalMeansOut_, *relMeans_,
                      nUnitsInModes_, settings_->borderType, settings_->bordersMat,
                      settings_->bordersSeperate, diagonale_);
    }

    double criterion(const Groups& clu) const {
        return criterialFunction(M_, clu, weights_, IM_, diagonalMeans_, diagonale_);
    }

    void prepareSweep() {}

    vellorin::Candidates candidates(std::size_t i, const Groups& clu) const {
        const R_xlen_t m = belongsTo(clu(i), groupBounds_);
        const int endGroup = groupBounds_(m);
        const int firstGroup = firstOf(m, groupBounds_);
        const std::int64_t count = std::int64_t(endGroup) - firstGroup;
        const std::int64_t usable = std::min<std::int64_t>(std::max<std::int64_t>(count, 0), INT_MAX);
        return vellorin::Candidates{firstGroup, static_cast<int>(usable)};
    }

    void unitCosts(std::size_t i, const Groups& clu, int first, int count, double* costs) const {
        for (int t = 0; t < count; ++t) {
            costs[t] = unitCost(M_, clu, weights_, IM_, diagonalMeans_, diagonale_, i, first + t);
        }
    }

    std::size_t nModes() const { return nUnitsInModes_.size(); }
    vellorin::Range modeUnits(std::size_t m) const {
        const std::int64_t first = firstOf(m, unitBounds_);
        return vellorin::Range{first, unitBounds_(m)};
    }
    vellorin::Range modeGroups(std::size_t m) const {
        const std::int64_t first = firstOf(m, groupBounds_);
        return vellorin::Range{first, groupBounds_(m)};
    }

    void assign(Groups& clu, std::size_t i, int g) const { clu(i) = g; }
    void keepBest(const Groups& work, Groups& best) const { best = Rcpp::clone(work); }
    void checkInterrupt() const { RHost::checkInterrupt(); }
    // A checked unit costs a few milliseconds on large networks.
    std::size_t interruptStride() const { return 8; }
    [[noreturn]] void cannotFill(int group, int mode) const { RHost::cannotFill(group, mode); }

private:
    const arma::cube& M_;
    const arma::cube& weights_;
    const Rcpp::IntegerVector& nUnitsInModes_;
    Diagonale diagonale_;
    const arma::cube& IM_;
    const arma::mat& diagonalMeans_;
    const Rcpp::IntegerVector groupBounds_;
    const Rcpp::IntegerVector unitBounds_;
    const int nClusters_;
    const CallSettings* settings_ = nullptr;
    const arma::mat* relMeans_ = nullptr;
    arma::cube* meansOut_ = nullptr;
    arma::mat* diagonalMeansOut_ = nullptr;
};

typedef vellorin::DenseKernels<RHost> FastKernels;

Fit fastFit(const arma::cube& M, const Rcpp::IntegerVector& clu, const arma::cube& weights,
            const vellorin::ModeLayout& layout, const CallSettings& settings) {
    FastKernels kernels(M.memptr(), weights.memptr(), layout, settings.diagonale,
                        blockBounds(settings));
    FastKernels::Groups work(clu.size()), best;
    std::copy(clu.begin(), clu.end(), work.values.begin());
    Fit fit;
    fit.bestCf = vellorin::optimise(kernels, work, best);
    if (best.size() > 0) {
        fit.bestClu = Rcpp::clone(clu);   // the caller's attributes, as a copy would keep
        std::copy(best.values.begin(), best.values.end(), fit.bestClu.begin());
    } else {
        fit.bestClu = Rcpp::IntegerVector(0);
    }
    fit.IM = arma::cube(kernels.means().data(), layout.K, layout.K, layout.R);
    return fit;
}

Fit checkedFit(const arma::cube& M, const Rcpp::IntegerVector& clu, const arma::cube& weights,
               const Rcpp::IntegerVector& nUnitsInModes,
               const Rcpp::IntegerVector& nClustersInModes, const CallSettings& settings) {
    const arma::mat relMeans = relationsMeans(M, nUnitsInModes);
    Fit fit;
    arma::mat diagonalMeans;
    CheckedKernels kernels(M, weights, nUnitsInModes, nClustersInModes, settings.diagonale,
                           fit.IM, diagonalMeans);
    kernels.withMeans(settings, relMeans, fit.IM, diagonalMeans);
    Rcpp::IntegerVector work = Rcpp::clone(clu);
    fit.bestClu = Rcpp::IntegerVector(0);
    fit.bestCf = vellorin::optimise(kernels, work, fit.bestClu);
    return fit;
}

}  // namespace

void setGroups(const arma::cube& M, Rcpp::IntegerVector& clu, const arma::cube& weights,
               const arma::cube& IM, const Rcpp::IntegerVector& nClustersInModes,
               const Rcpp::IntegerVector& nUnitsInModes, const arma::mat& diagonalMeans,
               Diagonale diagonale) {
    CheckedKernels kernels(M, weights, nUnitsInModes, nClustersInModes, diagonale, IM,
                           diagonalMeans);
    vellorin::sweep(kernels, clu);
}

Fit optimisePartition(const arma::cube& M, const Rcpp::IntegerVector& clu,
                      const arma::cube& weights, const Rcpp::IntegerVector& nUnitsInModes,
                      const Rcpp::IntegerVector& nClustersInModes, const CallSettings& settings) {
    vellorin::ModeLayout layout;
    if (fastKernelsFit(M, &weights, clu, settings.nClusters, nUnitsInModes, &nClustersInModes,
                       layout)) {
        return fastFit(M, clu, weights, layout, settings);
    }
    return checkedFit(M, clu, weights, nUnitsInModes, nClustersInModes, settings);
}

PartitionMeans partitionMeans(const arma::cube& M, const Rcpp::IntegerVector& clu,
                              const Rcpp::IntegerVector& nUnitsInModes,
                              const CallSettings& settings) {
    PartitionMeans means;
    vellorin::ModeLayout layout;
    if (fastKernelsFit(M, nullptr, clu, settings.nClusters, nUnitsInModes, nullptr, layout)) {
        const vellorin::NetworkView net{M.memptr(), nullptr, nullptr, nullptr, layout.N, layout.R};
        means.IM.set_size(layout.K, layout.K, layout.R);
        if (settings.diagonale == Seperate) means.diagonalMeans.set_size(layout.K, layout.R);
        vellorin::BlockMeansWork work;
        vellorin::denseBlockMeans(net, clu.begin(), layout, settings.diagonale,
                                  blockBounds(settings), means.IM.memptr(),
                                  means.diagonalMeans.memptr(), work, RHost::checkInterrupt);
        return means;
    }
    const arma::mat relMeans = relationsMeans(M, nUnitsInModes);
    meansByBlocks(M, means.IM, clu, settings.nClusters, means.diagonalMeans, relMeans,
                  nUnitsInModes, settings.borderType, settings.bordersMat,
                  settings.bordersSeperate, settings.diagonale);
    return means;
}

double partitionCriterion(const arma::cube& M, const Rcpp::IntegerVector& clu,
                          const arma::cube& weights, const Rcpp::IntegerVector& nUnitsInModes,
                          const CallSettings& settings) {
    vellorin::ModeLayout layout;
    const PartitionMeans means = partitionMeans(M, clu, nUnitsInModes, settings);
    if (fastKernelsFit(M, &weights, clu, settings.nClusters, nUnitsInModes, nullptr, layout)) {
        const vellorin::NetworkView net{M.memptr(), weights.memptr(), nullptr, nullptr, layout.N,
                                        layout.R};
        return vellorin::denseCriterion(net, clu.begin(), layout.K, means.IM.memptr(),
                                        means.diagonalMeans.memptr(), settings.diagonale,
                                        RHost::checkInterrupt);
    }
    return criterialFunction(M, clu, weights, means.IM, means.diagonalMeans, settings.diagonale);
}
