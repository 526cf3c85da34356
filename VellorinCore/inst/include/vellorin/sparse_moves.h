// Exact single-unit moves for a network held by its ties (SparseNetwork).
//
// The rules are those of refine.h: units in index order, each moved into
// the group of its mode that lowers the criterion most with the block means
// of the groups involved updated, only when the gain beats the rounding
// noise of the expanded sums, never emptying a group; passes repeat until
// one makes no move.  Per block the mover keeps the cell count and the sums
// of values, weights, weighted values and weighted squares; a unit's sums
// into each group come from one pass over its ties plus the count and the
// weight of the cells without a tie (value 0), so one considered move costs
// O(K R) once the unit's ties are gathered (O(degree + K R)).  Missing cells
// (SparseNetwork::missing) count in no block.
#ifndef VELLORIN_SPARSE_MOVES_H
#define VELLORIN_SPARSE_MOVES_H

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "optimise.h"
#include "options.h"
#include "refine.h"
#include "sparse_kernels.h"
#include "sparse_network.h"

namespace vellorin {

// Under the block costs of Cost (refine.h: least squares, or a block
// model's); SparseMoves is the least-squares one.
template <class Cost>
class BasicSparseMoves {
public:
    typedef void (*InterruptCheck)();

    // The arguments of SparseKernels: groups per mode, the options and the
    // bounds (K x K x R and, under Seperate, K x R; read only when border is
    // not None).
    BasicSparseMoves(const SparseNetwork& network, const std::vector<int>& groupCounts,
                Diagonale diagonal, BorderType border, const double* lower, const double* upper,
                const double* diagLower, const double* diagUpper, InterruptCheck interrupt = nullptr)
        : net_(network), diag_(diagonal), border_(border), lower_(lower), upper_(upper),
          diagLower_(diagLower), diagUpper_(diagUpper), interrupt_(interrupt) {
        if (groupCounts.size() != net_.nModes) throw std::invalid_argument("one number of groups per mode");
        checkGroupCounts(groupCounts, net_.N);
        groupStart_.assign(1, 0);
        for (std::size_t m = 0; m < groupCounts.size(); ++m) {
            if (groupCounts[m] < 1) throw std::invalid_argument("every mode needs at least one group");
            for (int g = 0; g < groupCounts[m]; ++g) groupMode_.push_back(static_cast<int>(m));
            groupStart_.push_back(groupStart_.back() + groupCounts[m]);
        }
        K_ = static_cast<std::size_t>(groupStart_.back());
        const std::size_t KR = K_ * net_.R;
        for (auto* v : {&rn_, &rs_, &rw_, &rwx_, &rwxx_, &cn_, &cs_, &cw_, &cwx_, &cwxx_}) v->assign(KR, 0.0);
    }

    // The moves policy of search.h: passes of moves on clu in place; the
    // number of moves made.
    std::size_t improve(PlainArray<int>& clu) {
        return static_cast<std::size_t>(run(clu.data(), maxPasses).moves);
    }
    static const int maxPasses = 100;

    // Passes over the units of clu (one group per unit, each in a group of
    // its mode) until one makes no move or maxPasses is reached; clu is
    // changed in place.
    RefineResult run(int* clu, int maxPasses) {
        clu_ = clu;
        return movePasses(net_.N, maxPasses, 4096, [this] { build(); },
                          [this](std::size_t i) { return tryMove(i); }, [this] { checkInterrupt(); });
    }

private:
    const SparseNetwork& net_;
    Diagonale diag_;
    BorderType border_;
    const double* lower_;
    const double* upper_;
    const double* diagLower_;
    const double* diagUpper_;
    InterruptCheck interrupt_;
    std::size_t K_ = 0;
    std::vector<int> groupMode_, groupStart_;
    int* clu_ = nullptr;
    std::vector<double> size_;
    std::vector<CellSums> block_;      // [l][a][b]: a + K b + K K l
    std::vector<double> blockCost_;
    std::vector<CellSums> diagBlock_;  // [l][g], Seperate
    std::vector<double> diagCost_;
    // The sums of the unit being moved into (row) and from (column) each
    // group, [l][h]: cells, values, weights, weighted values and squares.
    std::vector<double> rn_, rs_, rw_, rwx_, rwxx_, cn_, cs_, cw_, cwx_, cwxx_;
    double tol_ = 0;

    void checkInterrupt() const {
        if (interrupt_) interrupt_();
    }
    std::size_t bix(std::size_t a, std::size_t b, std::size_t l) const { return a + b * K_ + l * K_ * K_; }

    double cost(const CellSums& c, std::size_t a, std::size_t b, std::size_t l) const {
        if (border_ == None) return Cost()(c, 0, 0, None);
        return Cost()(c, lower_[bix(a, b, l)], upper_[bix(a, b, l)], border_);
    }
    double dcost(const CellSums& c, std::size_t g, std::size_t l) const {
        if (border_ == None) return Cost()(c, 0, 0, None);
        return Cost()(c, diagLower_[g + l * K_], diagUpper_[g + l * K_], border_);
    }

    // A self-tie as the sums of one cell (none when it is missing).
    CellSums selfCell(std::size_t i, std::size_t l) const {
        CellSums d;
        if (net_.selfMissing(l, i)) return d;
        d.n = 1;
        d.s = net_.selfValue[l * net_.N + i];
        d.w = net_.selfWeight[l * net_.N + i];
        d.wx = d.w * d.s;
        d.wxx = d.wx * d.s;
        return d;
    }

    // Block sums of the partition from the ties, then the cells without a
    // tie by their count.
    void build() {
        const std::size_t N = net_.N, R = net_.R, KK = K_ * K_;
        size_.assign(K_, 0.0);
        for (std::size_t i = 0; i < N; ++i) size_[clu_[i]] += 1;
        block_.assign(KK * R, CellSums());
        diagBlock_.assign(K_ * R, CellSums());
        std::vector<double> tiesIn(KK), missingIn(KK);
        double scale = 0;
        for (std::size_t l = 0; l < R; ++l) {
            std::fill(tiesIn.begin(), tiesIn.end(), 0.0);
            std::fill(missingIn.begin(), missingIn.end(), 0.0);
            const std::size_t* start = &net_.out.start[l * (N + 1)];
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t g = clu_[i];
                const int mi = net_.unitMode[i];
                for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
                    const int j = net_.out.unit[p];
                    const std::size_t at = g + K_ * clu_[j];
                    const double x = net_.out.value[p];
                    const double w = net_.tieWeights ? net_.out.weight[p]
                                                     : net_.absentWeight(l, mi, net_.unitMode[j]);
                    CellSums& b = block_[at + KK * l];
                    b.s += x; b.w += w; b.wx += w * x; b.wxx += w * x * x;
                    tiesIn[at] += 1;
                    scale += w * x * x;
                }
                if (net_.hasMissing()) {
                    const std::size_t* ms = &net_.missingOut.start[l * (N + 1)];
                    for (std::size_t p = ms[i]; p < ms[i + 1]; ++p) {
                        missingIn[g + K_ * clu_[net_.missingOut.unit[p]]] += 1;
                    }
                }
                const CellSums d = selfCell(i, l);
                if (diag_ == Same) addCell(block_[g + K_ * g + KK * l], d);
                else if (diag_ == Seperate) addCell(diagBlock_[g + K_ * l], d);
                if (diag_ != Ignore) scale += d.wxx;
            }
            for (std::size_t b = 0; b < K_; ++b) {
                for (std::size_t a = 0; a < K_; ++a) {
                    const std::size_t at = a + K_ * b;
                    double cells = size_[a] * size_[b] - (a == b ? size_[a] : 0.0) - missingIn[at];
                    CellSums& c = block_[at + KK * l];
                    c.n += cells;
                    c.w += (cells - tiesIn[at]) * net_.absentWeight(l, groupMode_[a], groupMode_[b]);
                }
            }
        }
        blockCost_.assign(KK * R, 0.0);
        for (std::size_t l = 0; l < R; ++l)
            for (std::size_t b = 0; b < K_; ++b)
                for (std::size_t a = 0; a < K_; ++a) blockCost_[bix(a, b, l)] = cost(block_[bix(a, b, l)], a, b, l);
        diagCost_.assign(K_ * R, 0.0);
        if (diag_ == Seperate)
            for (std::size_t l = 0; l < R; ++l)
                for (std::size_t g = 0; g < K_; ++g) diagCost_[g + l * K_] = dcost(diagBlock_[g + l * K_], g, l);
        tol_ = 1e-11 * scale;
    }

    static void addCell(CellSums& a, const CellSums& b) { plus(a, b, 1); }
    static void plus(CellSums& a, const CellSums& b, double sign) {
        a.n += sign * b.n; a.s += sign * b.s; a.w += sign * b.w; a.wx += sign * b.wx; a.wxx += sign * b.wxx;
    }

    // One side of unit i's ties in relation l, summed by the group of the
    // other unit into n (ties), s, w, wx, wxx; missing cells are counted
    // into miss.
    void gatherSide(const TieLists& side, const TieLists& missing, bool outgoing, std::size_t l,
                    std::size_t i, double* n, double* s, double* w, double* wx, double* wxx,
                    double* miss) const {
        const std::size_t N = net_.N;
        const std::size_t* start = &side.start[l * (N + 1)];
        const int mi = net_.unitMode[i];
        for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
            const int j = side.unit[p];
            const std::size_t h = clu_[j];
            const double x = side.value[p];
            const double wt = net_.tieWeights ? side.weight[p]
                              : outgoing ? net_.absentWeight(l, mi, net_.unitMode[j])
                                         : net_.absentWeight(l, net_.unitMode[j], mi);
            n[h] += 1; s[h] += x; w[h] += wt; wx[h] += wt * x; wxx[h] += wt * x * x;
        }
        if (net_.hasMissing()) {
            const std::size_t* ms = &missing.start[l * (N + 1)];
            for (std::size_t p = ms[i]; p < ms[i + 1]; ++p) miss[clu_[missing.unit[p]]] += 1;
        }
    }

    // The sums of unit i's row (column) cells into each group, the cells
    // without a tie included: rn_ ... cwxx_.
    void gather(std::size_t i) {
        const std::size_t R = net_.R;
        const std::size_t g = clu_[i];
        const int mi = net_.unitMode[i];
        for (auto* v : {&rn_, &rs_, &rw_, &rwx_, &rwxx_, &cn_, &cs_, &cw_, &cwx_, &cwxx_})
            std::fill(v->begin(), v->end(), 0.0);
        std::vector<double>& missOut = scratchOut_;
        std::vector<double>& missIn = scratchIn_;
        missOut.assign(K_, 0.0);
        missIn.assign(K_, 0.0);
        for (std::size_t l = 0; l < R; ++l) {
            const std::size_t o = l * K_;
            std::fill(missOut.begin(), missOut.end(), 0.0);
            std::fill(missIn.begin(), missIn.end(), 0.0);
            gatherSide(net_.out, net_.missingOut, true, l, i, &rn_[o], &rs_[o], &rw_[o], &rwx_[o],
                       &rwxx_[o], missOut.data());
            gatherSide(net_.in, net_.missingIn, false, l, i, &cn_[o], &cs_[o], &cw_[o], &cwx_[o],
                       &cwxx_[o], missIn.data());
            for (std::size_t h = 0; h < K_; ++h) {
                const double others = size_[h] - (h == g ? 1.0 : 0.0);
                const double rowCells = others - missOut[h], colCells = others - missIn[h];
                rw_[o + h] += (rowCells - rn_[o + h]) * net_.absentWeight(l, mi, groupMode_[h]);
                cw_[o + h] += (colCells - cn_[o + h]) * net_.absentWeight(l, groupMode_[h], mi);
                rn_[o + h] = rowCells;
                cn_[o + h] = colCells;
            }
        }
    }
    std::vector<double> scratchOut_, scratchIn_;

    CellSums rowSums(std::size_t h, std::size_t l) const {
        const std::size_t t = l * K_ + h;
        CellSums c; c.n = rn_[t]; c.s = rs_[t]; c.w = rw_[t]; c.wx = rwx_[t]; c.wxx = rwxx_[t];
        return c;
    }
    CellSums colSums(std::size_t h, std::size_t l) const {
        const std::size_t t = l * K_ + h;
        CellSums c; c.n = cn_[t]; c.s = cs_[t]; c.w = cw_[t]; c.wx = cwx_[t]; c.wxx = cwxx_[t];
        return c;
    }

    // The new sums of the blocks that moving unit i from g to h changes, in
    // the order of refine.h; calls f(a, b, l, newSums).
    template <class F>
    void changedBlocks(std::size_t i, std::size_t g, std::size_t h, F f) const {
        for (std::size_t l = 0; l < net_.R; ++l) {
            for (std::size_t b = 0; b < K_; ++b) {
                const CellSums rb = rowSums(b, l);
                CellSums from = block_[bix(g, b, l)], to = block_[bix(h, b, l)];
                plus(from, rb, -1); plus(to, rb, +1);
                if (b == g || b == h) {
                    const CellSums cg = colSums(g, l), ch = colSums(h, l);
                    if (b == g) { plus(from, cg, -1); plus(to, ch, -1); }
                    else { plus(from, cg, +1); plus(to, ch, +1); }
                    if (diag_ == Same) {
                        const CellSums d = selfCell(i, l);
                        if (b == g) plus(from, d, -1); else plus(to, d, +1);
                    }
                }
                f(g, b, l, from); f(h, b, l, to);
            }
            for (std::size_t a = 0; a < K_; ++a) {
                if (a == g || a == h) continue;
                const CellSums ca = colSums(a, l);
                CellSums from = block_[bix(a, g, l)], to = block_[bix(a, h, l)];
                plus(from, ca, -1); plus(to, ca, +1);
                f(a, g, l, from); f(a, h, l, to);
            }
        }
    }

    double moveDelta(std::size_t i, std::size_t g, std::size_t h) const {
        double delta = 0;
        changedBlocks(i, g, h, [&](std::size_t a, std::size_t b, std::size_t l, const CellSums& c) {
            delta += cost(c, a, b, l) - blockCost_[bix(a, b, l)];
        });
        if (diag_ == Seperate) {
            for (std::size_t l = 0; l < net_.R; ++l) {
                const CellSums d = selfCell(i, l);
                CellSums from = diagBlock_[g + l * K_], to = diagBlock_[h + l * K_];
                plus(from, d, -1); plus(to, d, +1);
                delta += dcost(from, g, l) - diagCost_[g + l * K_] + dcost(to, h, l) - diagCost_[h + l * K_];
            }
        }
        return delta;
    }

    bool tryMove(std::size_t i) {
        const std::size_t g = static_cast<std::size_t>(clu_[i]);
        if (size_[g] <= 1) return false;  // never empty a group
        const int m = groupMode_[g];
        const std::size_t h0 = static_cast<std::size_t>(groupStart_[m]);
        const std::size_t h1 = static_cast<std::size_t>(groupStart_[m + 1]);
        if (h1 - h0 < 2) return false;
        gather(i);
        double best = -tol_;
        std::size_t bestH = g;
        for (std::size_t h = h0; h < h1; ++h) {
            if (h == g) continue;
            const double d = moveDelta(i, g, h);
            if (d < best) { best = d; bestH = h; }
        }
        if (bestH == g) return false;
        apply(i, g, bestH);
        return true;
    }

    void apply(std::size_t i, std::size_t g, std::size_t h) {
        changed_.clear();
        changedBlocks(i, g, h, [&](std::size_t a, std::size_t b, std::size_t l, const CellSums& c) {
            changed_.emplace_back(bix(a, b, l), c);
        });
        for (const auto& ch : changed_) {
            block_[ch.first] = ch.second;
        }
        for (std::size_t l = 0; l < net_.R; ++l)
            for (std::size_t b = 0; b < K_; ++b) {
                blockCost_[bix(g, b, l)] = cost(block_[bix(g, b, l)], g, b, l);
                blockCost_[bix(h, b, l)] = cost(block_[bix(h, b, l)], h, b, l);
                blockCost_[bix(b, g, l)] = cost(block_[bix(b, g, l)], b, g, l);
                blockCost_[bix(b, h, l)] = cost(block_[bix(b, h, l)], b, h, l);
            }
        if (diag_ == Seperate) {
            for (std::size_t l = 0; l < net_.R; ++l) {
                const CellSums d = selfCell(i, l);
                plus(diagBlock_[g + l * K_], d, -1); plus(diagBlock_[h + l * K_], d, +1);
                diagCost_[g + l * K_] = dcost(diagBlock_[g + l * K_], g, l);
                diagCost_[h + l * K_] = dcost(diagBlock_[h + l * K_], h, l);
            }
        }
        size_[g] -= 1; size_[h] += 1;
        clu_[i] = static_cast<int>(h);
    }
    std::vector<std::pair<std::size_t, CellSums>> changed_;
};

typedef BasicSparseMoves<LeastSquaresCost> SparseMoves;

// The criterion of one group per mode (no bounds), from the sums of its
// blocks: one pass over the ties in storage order, no group of another
// unit read.  The explained share of a fit divides by it.
inline double oneGroupCriterion(const SparseNetwork& net, Diagonale diag) {
    const std::size_t N = net.N, R = net.R, M = net.nModes;
    double total = 0;
    std::vector<CellSums> block(M * M), self(M);
    std::vector<double> ties(M * M), missing(M * M), selfMissing(M);
    for (std::size_t l = 0; l < R; ++l) {
        std::fill(block.begin(), block.end(), CellSums());
        std::fill(self.begin(), self.end(), CellSums());
        std::fill(ties.begin(), ties.end(), 0.0);
        std::fill(missing.begin(), missing.end(), 0.0);
        std::fill(selfMissing.begin(), selfMissing.end(), 0.0);
        const std::size_t* start = &net.out.start[l * (N + 1)];
        for (std::size_t i = 0; i < N; ++i) {
            const int a = net.unitMode[i];
            for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
                const int b = M == 1 ? 0 : net.unitMode[net.out.unit[p]];
                const double x = net.out.value[p];
                const double w = net.tieWeights ? net.out.weight[p] : net.absentWeight(l, a, b);
                CellSums& c = block[a * M + b];
                c.s += x; c.w += w; c.wx += w * x; c.wxx += w * x * x;
                ties[a * M + b] += 1;
            }
            if (net.hasMissing()) {
                const std::size_t* ms = &net.missingOut.start[l * (N + 1)];
                for (std::size_t p = ms[i]; p < ms[i + 1]; ++p) {
                    missing[a * M + (M == 1 ? 0 : net.unitMode[net.missingOut.unit[p]])] += 1;
                }
            }
            if (net.selfMissing(l, i)) continue;
            const double x = net.selfValue[l * N + i], w = net.selfWeight[l * N + i];
            CellSums& c = diag == Same ? block[a * M + a] : self[a];
            c.n += 1; c.s += x; c.w += w; c.wx += w * x; c.wxx += w * x * x;
        }
        for (std::size_t a = 0; a < M; ++a) {
            const double na = static_cast<double>(net.unitStart[a + 1] - net.unitStart[a]);
            for (std::size_t b = 0; b < M; ++b) {
                const double nb = static_cast<double>(net.unitStart[b + 1] - net.unitStart[b]);
                const double cells = na * nb - (a == b ? na : 0.0) - missing[a * M + b];
                CellSums& c = block[a * M + b];
                c.n += cells;
                c.w += (cells - ties[a * M + b]) * net.absentWeight(l, static_cast<int>(a), static_cast<int>(b));
                total += blockCost(c, 0, 0, None);
            }
            if (diag == Seperate) total += blockCost(self[a], 0, 0, None);
        }
    }
    return total;
}

}  // namespace vellorin

#endif
