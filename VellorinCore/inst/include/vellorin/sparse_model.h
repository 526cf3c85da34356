// The kernel set of the optimisation loop (optimise.h) for a network held
// by its ties (SparseNetwork) under a block model other than least squares
// (models.h): the rules of dense_model.h, with every sum taken over the ties
// and the cells without a tie added by their count (their value is 0, so
// they add only to the second statistic B).  A sweep costs
// O(ties + N K^2 R); missing cells count in no block.
#ifndef VELLORIN_SPARSE_MODEL_H
#define VELLORIN_SPARSE_MODEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "layout.h"
#include "models.h"
#include "optimise.h"
#include "options.h"
#include "sparse_kernels.h"
#include "sparse_network.h"

namespace vellorin {

// The weight of tie p of unit i's side (outgoing or incoming) in relation l.
inline double sparseTieWeight(const SparseNetwork& net, const TieLists& side, bool outgoing,
                              std::size_t l, std::size_t i, std::size_t p) {
    // Without stored tie weights a tie weighs what an absent cell of the same relation and mode
    // pair weighs. absentWeight() takes the sender's mode first, so the modes are swapped for an
    // incoming tie, where unit i is the receiver.
    if (net.tieWeights) return side.weight[p];
    const int mi = net.unitMode[i], mj = net.unitMode[side.unit[p]];
    return outgoing ? net.absentWeight(l, mi, mj) : net.absentWeight(l, mj, mi);
}

// What the kernel sets of one network share, made once (see
// ModelNetworkTerms, dense_model.h): the units' own value terms, their
// total, and the parameter of the counted off-diagonal cells of each mode.
struct SparseModelTerms {
    // Per unit, the own terms of its outgoing and incoming ties plus its self cell once. A tie is
    // thus in the entries of both its ends, and the entries do not add up to totalOwn, which
    // counts each tie once.
    std::vector<double> unitOwn;
    double totalOwn = 0;
    // Fallback for blocks that have no weight of their own, see parameters(). NaN where the mode's
    // own off-diagonal cells carry no weight either.
    std::vector<double> modeParameter;  // [m * R + l]

    // Fills all three members from scratch in one pass over the ties. Model and diagonale must be
    // those of the kernel set that reads the result, as the self cells enter the own terms only
    // when the diagonal is not ignored.
    template <class Model>
    void build(const SparseNetwork& net, Diagonale diagonale) {
        const std::size_t N = net.N, R = net.R, nModes = net.nModes;
        unitOwn.assign(N, 0.0);
        totalOwn = 0;
        std::vector<double> A(nModes * R, 0.0), B(nModes * R, 0.0), ties(nModes * R, 0.0),
            missing(nModes * R, 0.0);
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t i = 0; i < N; ++i) {
                const int mi = net.unitMode[i];
                for (int side = 0; side < 2; ++side) {
                    const TieLists& t = side == 0 ? net.out : net.in;
                    const std::size_t* start = &t.start[l * (N + 1)];
                    for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
                        const double x = t.value[p], w = sparseTieWeight(net, t, side == 0, l, i, p);
                        const double own = statTerm(w, Model::own(x));
                        unitOwn[i] += own;
                        // The incoming lists show the same ties a second time. They are needed for
                        // the receiver's unitOwn, but the totals and the mode sums would double if
                        // they went further.
                        if (side == 1) continue;
                        totalOwn += own;
                        // Only ties between two units of the same mode feed that mode's parameter.
                        if (net.unitMode[t.unit[p]] != mi) continue;
                        A[mi * R + l] += w * x;
                        B[mi * R + l] += Model::second(x, w);
                        ties[mi * R + l] += 1;
                    }
                }
                if (net.hasMissing()) {
                    const std::size_t* ms = &net.missingOut.start[l * (N + 1)];
                    for (std::size_t p = ms[i]; p < ms[i + 1]; ++p) {
                        if (net.unitMode[net.missingOut.unit[p]] == mi) missing[mi * R + l] += 1;
                    }
                }
                // Self cells join the own terms but not A and B, since modeParameter describes
                // off-diagonal cells alone.
                if (diagonale != Ignore && !net.selfMissing(l, i)) {
                    const double own = statTerm(net.selfWeight[l * N + i], Model::own(net.selfValue[l * N + i]));
                    unitOwn[i] += own;
                    totalOwn += own;
                }
            }
        }
        modeParameter.resize(nModes * R);
        for (std::size_t m = 0; m < nModes; ++m) {
            const double n = double(net.unitStart[m + 1] - net.unitStart[m]);
            for (std::size_t l = 0; l < R; ++l) {
                const std::size_t k = m * R + l;
                // With n = 4 units, 3 ties and 1 missing cell this gives 4 * 3 - 3 - 1 = 8 absent
                // cells. The count holds only if the tie and missing lists are disjoint and
                // contain no self cells.
                const double absent = n * (n - 1.0) - ties[k] - missing[k];
                // All absent cells of a mode and relation share one weight, so one second
                // statistic times their number replaces a loop over them. A needs no such term
                // because w * 0 is 0.
                const double b = B[k] + Model::second(0.0, net.absentWeight(l, static_cast<int>(m),
                                                                            static_cast<int>(m))) * absent;
                modeParameter[k] = Model::weight(A[k], b) > 0 ? Model::parameter(A[k], b)
                                                              : std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
};

// Order of calls: blockMeans() sets sizes, sums and parameters, and criterion() and unitCosts()
// then read them. During a sweep assign() keeps the sizes current while the parameters stay those
// of the last blockMeans().
template <class Model>
class SparseModelKernels {
public:
    typedef void (*InterruptCheck)();
    typedef PlainArray<int> Groups;
    typedef PlainArray<double> Costs;
    typedef PlainArray<int> Sizes;

    // The network and the terms are held by reference and must outlive this object; the bounds are
    // copied. The terms must already be built when parameters() or a cost is asked for.
    SparseModelKernels(const SparseNetwork& network, const std::vector<int>& groupCounts,
                       Diagonale diagonale, const BlockBounds& bounds, const SparseModelTerms& terms,
                       InterruptCheck interrupt)
        : net_(network), diag_(diagonale), bounds_(bounds), terms_(terms), interrupt_(interrupt) {
        if (groupCounts.size() != net_.nModes) throw std::invalid_argument("one number of groups per mode");
        checkGroupCounts(groupCounts, net_.N);
        // Groups are numbered through the modes in order. Group counts {2, 3} give groupStart_ {0,
        // 2, 5}, groupMode_ {0, 0, 1, 1, 1} and K_ = 5.
        groupStart_.assign(1, 0);
        for (std::size_t m = 0; m < groupCounts.size(); ++m) {
            for (int g = 0; g < groupCounts[m]; ++g) groupMode_.push_back(static_cast<int>(m));
            groupStart_.push_back(groupStart_.back() + groupCounts[m]);
        }
        K_ = static_cast<std::size_t>(groupStart_.back());
        layout_.N = net_.N;
        layout_.R = net_.R;
        layout_.K = K_;
        layout_.unitStart = net_.unitStart;
        layout_.unitMode = net_.unitMode;
        layout_.unitEnd.resize(net_.nModes);
        for (std::size_t m = 0; m < net_.nModes; ++m) layout_.unitEnd[m] = static_cast<int>(net_.unitStart[m + 1]);
        layout_.rowMode.resize(K_);
        ModeWalk walk;
        for (std::size_t g = 0; g < K_; ++g) {
            layout_.rowMode[g] = static_cast<int>(walk.next([&](std::size_t m) {
                return static_cast<long long>(net_.unitStart[m + 1] - net_.unitStart[m]);
            }));
        }
        const std::size_t KKR = K_ * K_ * net_.R, KR = K_ * net_.R;
        for (auto* v : {&sumA_, &sumB_, &theta_, &alpha_, &beta_}) v->assign(KKR, 0.0);
        for (auto* v : {&diagA_, &diagB_, &diagTheta_}) v->assign(KR, 0.0);
        for (auto* v : {&outA_, &outB_, &outN_, &outMiss_, &inA_, &inB_, &inN_, &inMiss_}) v->assign(KR, 0.0);
        sizes_.assign(K_, 0);
    }

    // Both return the live arrays, which the next blockMeans() overwrites; a caller that wants to
    // keep a result has to copy it.
    const std::vector<double>& means() const { return theta_; }
    const std::vector<double>& diagonalMeans() const { return diagTheta_; }

    std::size_t nUnits(const Groups&) const { return net_.N; }
    Costs newCosts(std::size_t n) const { return Costs(n, 0.0); }
    Sizes newSizes() const { return Sizes(K_, 0); }

    // Recomputes everything from clu and carries nothing over, so it also resets the sizes that
    // assign() has been shifting.
    void blockMeans(const Groups& clu) {
        const std::size_t N = net_.N, R = net_.R, K = K_, KK = K * K;
        std::fill(sizes_.begin(), sizes_.end(), 0);
        for (std::size_t i = 0; i < N; ++i) sizes_[clu(i)] += 1;
        std::fill(sumA_.begin(), sumA_.end(), 0.0);
        std::fill(sumB_.begin(), sumB_.end(), 0.0);
        std::fill(diagA_.begin(), diagA_.end(), 0.0);
        std::fill(diagB_.begin(), diagB_.end(), 0.0);
        // Counts of the current relation only, cleared for each l. They are needed just to find
        // how many cells of a block have no tie.
        std::vector<double> ties(KK), missing(KK);
        for (std::size_t l = 0; l < R; ++l) {
            if (interrupt_) interrupt_();
            std::fill(ties.begin(), ties.end(), 0.0);
            std::fill(missing.begin(), missing.end(), 0.0);
            double* A = &sumA_[KK * l];
            double* B = &sumB_[KK * l];
            const std::size_t* start = &net_.out.start[l * (N + 1)];
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t g = clu(i);
                for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
                    // The sender's group is the row and the receiver's the column. With K = 3 a
                    // tie from group 2 to group 1 lands at 2 + 3 * 1 = 5.
                    const std::size_t at = g + K * clu(net_.out.unit[p]);
                    const double x = net_.out.value[p], w = sparseTieWeight(net_, net_.out, true, l, i, p);
                    A[at] += w * x;
                    B[at] += Model::second(x, w);
                    ties[at] += 1;
                }
                if (net_.hasMissing()) {
                    const std::size_t* ms = &net_.missingOut.start[l * (N + 1)];
                    for (std::size_t p = ms[i]; p < ms[i + 1]; ++p) missing[g + K * clu(net_.missingOut.unit[p])] += 1;
                }
                if (diag_ == Ignore || net_.selfMissing(l, i)) continue;
                const double x = net_.selfValue[l * N + i], w = net_.selfWeight[l * N + i];
                // Same pools the self cell with the block (g, g); otherwise it gets sums of its
                // own, one per group and relation.
                if (diag_ == Same) {
                    A[g + K * g] += w * x;
                    B[g + K * g] += Model::second(x, w);
                } else {
                    diagA_[g + K * l] += w * x;
                    diagB_[g + K * l] += Model::second(x, w);
                }
            }
            // The cells without a tie, off the diagonal.
            for (std::size_t h = 0; h < K; ++h) {
                for (std::size_t g = 0; g < K; ++g) {
                    const std::size_t at = g + K * h;
                    // A block within a group of 3 has 3 * 3 - 3 = 6 off-diagonal cells, one
                    // between groups of 3 and 2 has 6. Self cells are left out here because the
                    // loop above has already dealt with them.
                    const double cells = double(sizes_[g]) * double(sizes_[h]) - (g == h ? double(sizes_[g]) : 0.0);
                    const double absent = cells - ties[at] - missing[at];
                    if (absent > 0) {
                        B[at] += Model::second(0.0, net_.absentWeight(l, groupMode_[g], groupMode_[h])) * absent;
                    }
                }
            }
        }
        // Has to come last, as it reads the finished sums and sizes.
        parameters(clu);
    }

    // The deviance of the partition of the last blockMeans().
    double criterion(const Groups&) const {
        const std::size_t R = net_.R, K = K_, KK = K * K;
        double sum = 0;
        for (std::size_t l = 0; l < R; ++l) {
            // Goes through statCost() rather than a plain product, because a block may have an
            // infinite or NaN coefficient, and 0 times either is NaN.
            for (std::size_t at = l * KK; at < (l + 1) * KK; ++at) sum += statCost(sumA_[at], sumB_[at], alpha_[at], beta_[at]);
            if (diag_ != Seperate) continue;
            for (std::size_t g = 0; g < K; ++g) {
                double alpha, beta;
                // The coefficients of the separate diagonal are not stored, only its parameters,
                // so they are derived again wherever they are used.
                Model::coefficients(diagTheta_[g + K * l], alpha, beta);
                sum += statCost(diagA_[g + K * l], diagB_[g + K * l], alpha, beta);
            }
        }
        // totalOwn does not depend on the partition. It shifts the criterion to the deviance scale
        // without changing which partition is lower.
        return 2.0 * (sum + terms_.totalOwn);
    }

    // Nothing to prepare: unitCosts() gathers the sums of its unit afresh on every call.
    void prepareSweep() {}

    // A unit may only move among the groups of its own mode, which are numbered consecutively.
    Candidates candidates(std::size_t i, const Groups&) const {
        const int m = net_.unitMode[i];
        return Candidates{groupStart_[m], groupStart_[m + 1] - groupStart_[m]};
    }

    // Prices unit i in each of the count groups from first on, with the parameters held fixed. Its
    // sums into the partner groups do not depend on the candidate, so they are gathered once and
    // then combined with each candidate's coefficients. clu must agree with sizes_, or the absent
    // cells are miscounted.
    void unitCosts(std::size_t i, const Groups& clu, int first, int count, double* costs) {
        const std::size_t N = net_.N, R = net_.R, K = K_, KK = K * K;
        const int mi = net_.unitMode[i];
        const std::size_t own = clu(i);
        for (auto* v : {&outA_, &outB_, &outN_, &outMiss_, &inA_, &inB_, &inN_, &inMiss_})
            std::fill(v->begin(), v->end(), 0.0);
        for (std::size_t l = 0; l < R; ++l) {
            gatherSide(net_.out, net_.missingOut, true, l, i, clu, &outA_[l * K], &outB_[l * K],
                       &outN_[l * K], &outMiss_[l * K]);
            gatherSide(net_.in, net_.missingIn, false, l, i, clu, &inA_[l * K], &inB_[l * K],
                       &inN_[l * K], &inMiss_[l * K]);
            for (std::size_t h = 0; h < K; ++h) {
                // sizes_ still includes unit i in its present group, and a unit is not its own
                // partner. In an own group of 4 with 1 outgoing tie and no missing cell, 3 - 1 = 2
                // outgoing cells are absent.
                const double others = double(sizes_[h]) - (h == own ? 1.0 : 0.0);
                const std::size_t t = l * K + h;
                const double absentOut = others - outN_[t] - outMiss_[t];
                const double absentIn = others - inN_[t] - inMiss_[t];
                if (absentOut > 0) outB_[t] += Model::second(0.0, net_.absentWeight(l, mi, groupMode_[h])) * absentOut;
                if (absentIn > 0) inB_[t] += Model::second(0.0, net_.absentWeight(l, groupMode_[h], mi)) * absentIn;
            }
        }
        for (int k = 0; k < count; ++k) {
            const std::size_t g = static_cast<std::size_t>(first + k);
            double cost = 0;
            for (std::size_t l = 0; l < R; ++l) {
                if (finite_) {
                    // Every coefficient finite: a sum of 0 adds 0 without the test.
                    for (std::size_t h = 0; h < K; ++h) {
                        // Outgoing cells use row g and column h, incoming ones the mirrored block.
                        // With K = 3, g = 1, h = 2 and l = 0, out is 7 and in is 5.
                        const std::size_t t = l * K + h, out = g + K * h + KK * l, in = h + K * g + KK * l;
                        cost -= outA_[t] * alpha_[out] + outB_[t] * beta_[out];
                        cost -= inA_[t] * alpha_[in] + inB_[t] * beta_[in];
                    }
                } else {
                    for (std::size_t h = 0; h < K; ++h) {
                        const std::size_t t = l * K + h, out = g + K * h + KK * l, in = h + K * g + KK * l;
                        cost += statCost(outA_[t], outB_[t], alpha_[out], beta_[out]);
                        cost += statCost(inA_[t], inB_[t], alpha_[in], beta_[in]);
                    }
                }
                // The self cell moves with the unit into the candidate's diagonal, so it is priced
                // once here and is in neither of the gathered sides.
                if (diag_ == Ignore || net_.selfMissing(l, i)) continue;
                const double x = net_.selfValue[l * N + i], w = net_.selfWeight[l * N + i];
                double alpha = alpha_[g + K * g + KK * l], beta = beta_[g + K * g + KK * l];
                if (diag_ == Seperate) Model::coefficients(diagTheta_[g + K * l], alpha, beta);
                cost += statCost(w * x, Model::second(x, w), alpha, beta);
            }
            // unitOwn is the same for every candidate and cannot change their ranking; it puts the
            // cost on the scale of criterion().
            costs[k] = 2.0 * (cost + terms_.unitOwn[i]);
        }
    }

    std::size_t nModes() const { return net_.nModes; }
    Range modeUnits(std::size_t m) const {
        return Range{static_cast<std::int64_t>(net_.unitStart[m]), static_cast<std::int64_t>(net_.unitStart[m + 1])};
    }
    Range modeGroups(std::size_t m) const { return Range{groupStart_[m], groupStart_[m + 1]}; }
    // The live group sizes follow the units the sweep moves.
    void assign(Groups& clu, std::size_t i, int g) {
        // The old group must be read before clu is overwritten. Sums and parameters are left
        // alone, so later units of the sweep are priced with the old parameters but the new sizes.
        const int from = clu(i);
        if (from != g) {
            sizes_[from] -= 1;
            sizes_[g] += 1;
        }
        clu(i) = g;
    }
    void keepBest(const Groups& work, Groups& best) const { best = work; }
    void checkInterrupt() const {
        if (interrupt_) interrupt_();
    }
    std::size_t interruptStride() const { return 4096; }
    [[noreturn]] void cannotFill(int group, int mode) const {
        throw std::runtime_error(cannotFillMessage(group, mode));
    }

private:
    const SparseNetwork& net_;
    Diagonale diag_;
    BlockBounds bounds_;
    const SparseModelTerms& terms_;
    InterruptCheck interrupt_;
    std::size_t K_ = 0;
    bool finite_ = false;  // every block coefficient finite
    std::vector<int> groupStart_, groupMode_, sizes_;
    ModeLayout layout_;
    // Column-major K x K x R (row group fastest), diagonal ones K x R.
    std::vector<double> sumA_, sumB_, theta_, alpha_, beta_, diagA_, diagB_, diagTheta_;
    // Unit i's sums into each group, [l][h]: values, second statistics,
    // ties and missing cells, outgoing and incoming.
    std::vector<double> outA_, outB_, outN_, outMiss_, inA_, inB_, inN_, inMiss_;

    // Adds to the K slots of one relation, which the caller must have cleared. The missing list
    // has to be of the same direction as side, and clu is read as it stands, so earlier moves of
    // the sweep count.
    void gatherSide(const TieLists& side, const TieLists& missing, bool outgoing, std::size_t l,
                    std::size_t i, const Groups& clu, double* A, double* B, double* n, double* miss) const {
        const std::size_t N = net_.N;
        const std::size_t* start = &side.start[l * (N + 1)];
        for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
            const std::size_t h = clu(side.unit[p]);
            const double x = side.value[p], w = sparseTieWeight(net_, side, outgoing, l, i, p);
            A[h] += w * x;
            B[h] += Model::second(x, w);
            n[h] += 1;
        }
        if (!net_.hasMissing()) return;
        const std::size_t* ms = &missing.start[l * (N + 1)];
        for (std::size_t p = ms[i]; p < ms[i + 1]; ++p) miss[clu(missing.unit[p])] += 1;
    }

    // Turns the sums into parameters and coefficients. sizes_ and the sums must belong to the same
    // partition clu.
    void parameters(const Groups& clu) {
        const std::size_t R = net_.R, K = K_, KK = K * K;
        const std::vector<int> groupModes = diagonalModes(layout_, clu.data());
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t g = 0; g < K; ++g) {
                // Chosen by row group g, also for the blocks g shares with groups of another mode.
                const double fill = terms_.modeParameter[groupModes[g] * R + l];
                if (diag_ == Seperate) {
                    const std::size_t at = g + K * l;
                    // Three cases: an empty group has no parameter (NaN), cells with weight give
                    // their own estimate, and units whose self cells carry no weight, for instance
                    // all missing, take the mode's fallback.
                    double v = sizes_[g] == 0 ? nan
                               : Model::weight(diagA_[at], diagB_[at]) > 0 ? Model::parameter(diagA_[at], diagB_[at])
                                                                          : fill;
                    if (bounds_.type != None) {
                        v = applyBounds(v, bounds_.diagonalLower[at], bounds_.diagonalUpper[at], bounds_.type);
                    }
                    diagTheta_[at] = v;
                }
                for (std::size_t h = 0; h < K; ++h) {
                    const std::size_t at = g + K * h + KK * l;
                    // A block can lack weight although both groups have units: a group of one has
                    // 1 * 1 - 1 = 0 off-diagonal cells, so unless the diagonal is pooled its own
                    // block takes the fallback.
                    double v = sizes_[g] == 0 || sizes_[h] == 0 ? nan
                               : Model::weight(sumA_[at], sumB_[at]) > 0 ? Model::parameter(sumA_[at], sumB_[at])
                                                                        : fill;
                    // Bounds come after the fallback, so they hold for it too. The bound arrays
                    // are read only when a type is set.
                    if (bounds_.type != None) v = applyBounds(v, bounds_.lower[at], bounds_.upper[at], bounds_.type);
                    theta_[at] = v;
                    // Derived from the bounded value, so that criterion() and unitCosts() price
                    // the same parameter that means() reports.
                    Model::coefficients(v, alpha_[at], beta_[at]);
                }
            }
        }
        // One coefficient that is not finite sends all of unitCosts() down the tested branch. The
        // separate diagonal is not looked at, as its cost goes through statCost() in either case.
        finite_ = true;
        for (std::size_t at = 0; at < KK * R; ++at) {
            if (!std::isfinite(alpha_[at]) || !std::isfinite(beta_[at])) finite_ = false;
        }
    }
};

}  // namespace vellorin

#endif
