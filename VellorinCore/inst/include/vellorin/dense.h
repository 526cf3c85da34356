// The fast kernel set of the optimisation loop (optimise.h) for a dense
// network whose call passed regularLayout: raw reads from row copies of M
// and W, vector lanes for the sweep, and the block means and criterion of
// blockmeans.h and criterion.h, all bit for bit as the checked code.
//
// Host supplies the services of the caller's environment:
//   static void checkInterrupt();                 // may throw
//   [[noreturn]] static void cannotFill(int group, int mode);
#ifndef VELLORIN_DENSE_H
#define VELLORIN_DENSE_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "blockmeans.h"
#include "criterion.h"
#include "dense_loop.h"
#include "layout.h"
#include "optimise.h"
#include "options.h"
#include "rows.h"
#include "sweep.h"

namespace vellorin {

// Row copies of a dense network and its weights, made once and read by
// every kernel set that shares them (also from several threads): the only
// large working arrays of a search, the size of M plus W, or of M alone
// when every weight is 1 (one row of ones then stands for every row of W).
// check() runs between slabs of rows (it may throw).
class DenseRows {
public:
    template <class Check>
    DenseRows(const double* M, const double* W, std::size_t N, std::size_t R, Check check)
        : onesW_(allOnes(W, N * N * R)), rowsM_(N * N * R), rowsW_(onesW_ ? N * R : N * N * R),
          unitWeights_(unitWeightsOneRelation(W, N, R)) {
        if (onesW_) std::fill(rowsW_.get(), rowsW_.get() + N * R, 1.0);
        for (std::size_t first = 0; first < N; first += 2 * rowsPerCheck) {
            const std::size_t end = std::min(N, first + 2 * rowsPerCheck);
            check();
            copyRows(M, N, R, first, end, rowsM_.get() + first * N * R);
            if (!onesW_) copyRows(W, N, R, first, end, rowsW_.get() + first * N * R);
        }
        view_ = NetworkView{M, W, rowsM_.get(), rowsW_.get(), N, R};
        view_.sharedWeightRow = onesW_;
    }
    const NetworkView& view() const { return view_; }
    bool unitWeights() const { return unitWeights_; }

private:
    static bool allOnes(const double* W, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            if (W[k] != 1.0) return false;
        }
        return true;
    }
    bool onesW_;
    WorkArray rowsM_, rowsW_;
    NetworkView view_;
    bool unitWeights_;
};

template <class Host>
class DenseKernels : public DenseLoopServices<Host> {
public:
    typedef PlainArray<int> Groups;
    typedef PlainArray<double> Costs;
    typedef PlainArray<int> Sizes;

    // M and W: N x N x R, column-major, as the layout describes; the layout
    // must have group counts.  This kernel set makes its own row copies.
    DenseKernels(const double* M, const double* W, const ModeLayout& layout, Diagonale diagonale,
                 const BlockBounds& bounds)
        : DenseLoopServices<Host>(layout),
          owned_(new DenseRows(M, W, layout.N, layout.R, [] { Host::checkInterrupt(); })),
          rows_(*owned_), diagonale_(diagonale), bounds_(bounds) {
        setUp();
    }

    // On row copies made once and shared (they must outlive the kernel set).
    DenseKernels(const DenseRows& rows, const ModeLayout& layout, Diagonale diagonale,
                 const BlockBounds& bounds)
        : DenseLoopServices<Host>(layout), rows_(rows), diagonale_(diagonale), bounds_(bounds) {
        setUp();
    }

    // The block means of the partition after the last sweep (K x K x R) and,
    // under Seperate, its diagonal means (K x R), column-major.
    const std::vector<double>& means() const { return IM_; }
    const std::vector<double>& diagonalMeans() const { return diagonalMeans_; }

    std::size_t nUnits(const Groups&) const { return layout_.N; }
    Costs newCosts(std::size_t n) const { return Costs(n, 0.0); }
    Sizes newSizes() const { return Sizes(layout_.K, 0); }

    void blockMeans(const Groups& clu) {
        denseBlockMeans(net_, clu.data(), layout_, diagonale_, bounds_, IM_.data(),
                        diagonalMeans_.data(), work_, [] { Host::checkInterrupt(); });
    }

    double criterion(const Groups& clu) const {
        return denseCriterion(net_, clu.data(), layout_.K, IM_.data(), diagonalMeans_.data(),
                              diagonale_, [] { Host::checkInterrupt(); });
    }

    void prepareSweep() {
        for (std::size_t m = 0; m < tables_.size(); ++m) {
            tables_[m].build(IM_.data(), diagonalMeans_.data(), layout_.K, layout_.R, diagonale_,
                             layout_.groupStart[m], layout_.groupStart[m + 1]);
        }
    }

    Candidates candidates(std::size_t i, const Groups& clu) const {
        const CandidateTable& t = tables_[groupMode_[clu(i)]];
        return Candidates{t.first, t.count};
    }

    void unitCosts(std::size_t i, const Groups& clu, int first, int count, double* costs) {
        const CandidateTable& t = tables_[groupMode_[first]];
        const std::size_t N = layout_.N, R = layout_.R;
        UnitTerms a;
        a.N = N;
        a.R = R;
        a.nn = N * N;
        a.i = i;
        a.clu = clu.data();
        a.diagonale = diagonale_;
        a.rowM = net_.rowsM + i * N * R;
        a.rowW = net_.weightRow(i);
        a.colM = net_.M + i * N;
        a.colW = net_.W + i * N;
        a.width = t.width;
        // Sixteen candidates per kernel call.
        for (int k = 0; k < count; k += 16) {
            a.out = t.out.data() + k;
            a.in = t.in.data() + k;
            a.diagonal = t.diagonal.data() + k;
            laneKernel((std::min(16, count - k) + 3) / 4, unitWeights_)(a, scratch_.data() + k);
        }
        std::copy(scratch_.begin(), scratch_.begin() + count, costs);
    }


protected:
    // Shared with the kernel set of networks with missing cells
    // (dense_masked.h), which computes its block means from the same sums.
    std::unique_ptr<DenseRows> owned_;
    const DenseRows& rows_;
    using DenseLoopServices<Host>::layout_;
    Diagonale diagonale_;
    BlockBounds bounds_;
    NetworkView net_;
    std::vector<double> IM_, diagonalMeans_;
    BlockMeansWork work_;
    bool unitWeights_;
    std::vector<int> groupMode_;
    std::vector<CandidateTable> tables_;
    std::vector<double> scratch_;

    void setUp() {
        net_ = rows_.view();
        unitWeights_ = rows_.unitWeights();
        IM_.assign(layout_.K * layout_.K * layout_.R, 0.0);
        diagonalMeans_.assign(diagonale_ == Seperate ? layout_.K * layout_.R : 0, 0.0);
        const std::size_t nModes = layout_.groupStart.size() - 1;
        groupMode_.resize(layout_.K);
        tables_.resize(nModes);
        int widest = 0;
        for (std::size_t m = 0; m < nModes; ++m) {
            for (int g = layout_.groupStart[m]; g < layout_.groupStart[m + 1]; ++g) {
                groupMode_[g] = static_cast<int>(m);
            }
            widest = std::max(widest, layout_.groupStart[m + 1] - layout_.groupStart[m]);
        }
        scratch_.resize((widest + 15) / 16 * 16);
    }
};

}  // namespace vellorin

#endif
