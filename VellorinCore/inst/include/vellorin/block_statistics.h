// The block statistics of a partition, the one place that says which cells
// count: per block (row group x column group x relation) the cells of its
// mean, the counted cells (positive weight, observed, the diagonal as the
// option treats it) with their sums and sums of squares, the weighted sums,
// the units' tie sums and what the likelihoods of the block models need.
// With `pairs` (an undirected network) each unordered pair of units counts
// once: the cells i < j and the diagonal, the two blocks (g, h) and (h, g)
// folded into (min, max).  Dense (with an optional mask of missing cells)
// and sparse networks; a sparse network is read by its ties alone.
//
// R-free: plain arrays and sizes.
#ifndef VELLORIN_BLOCK_STATISTICS_H
#define VELLORIN_BLOCK_STATISTICS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "options.h"
#include "sparse_network.h"
#include "threads.h"

namespace vellorin {

// The values of the counted cells that suit no count model: how many are not
// 0 or 1, how many are not whole numbers of 0 or more, and up to three
// distinct examples of each.
struct ValueKinds {
    double nonBinary = 0, nonCount = 0;
    std::vector<double> binaryExamples, countExamples;

    void add(double x) {
        if (x != 0.0 && x != 1.0) {
            nonBinary += 1;
            remember(binaryExamples, x);
        }
        if (!(x >= 0.0 && x == std::floor(x))) {
            nonCount += 1;
            remember(countExamples, x);
        }
    }

    void merge(const ValueKinds& other) {
        nonBinary += other.nonBinary;
        nonCount += other.nonCount;
        for (double x : other.binaryExamples) remember(binaryExamples, x);
        for (double x : other.countExamples) remember(countExamples, x);
    }

private:
    static void remember(std::vector<double>& v, double x) {
        if (v.size() < 3 && std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
    }
};

struct BlockStatistics {
    std::size_t N = 0, K = 0, R = 0;
    bool seperate = false, pairs = false;
    // K x K x R, column-major (g + h K + l K K).  `cells`: the cells of each
    // block's mean (observed; the diagonal per option), ordered pairs always.
    // The rest over counted cells, folded into g <= h under `pairs`.
    std::vector<double> cells, counted, sum, squares, weight, weightedSum, weightedSquares;
    // K x R (g + l K), the self-ties of each group under Seperate.
    std::vector<double> diagCells, diagCounted, diagSum, diagSquares, diagWeight, diagWeightedSum,
        diagWeightedSquares;
    // R: the sum of log(x!) over the counted cells holding a count.
    std::vector<double> logFactorials;
    // N x R (i + l N): each unit's sum over its counted outgoing and incoming
    // cells (every ordered cell, the diagonal under Same only).
    std::vector<double> unitOut, unitIn;
    // With `profiles`, N x K x R (i + h N + l N K): each unit's sum over its
    // observed cells to (groupOut) and from (groupIn) each group, every
    // ordered cell, unweighted, the diagonal under Same only.
    bool profiles = false;
    std::vector<double> groupOut, groupIn;
    ValueKinds values;

    void reset(std::size_t n, std::size_t k, std::size_t r, Diagonale diagonale, bool undirected,
               bool withProfiles = false) {
        N = n; K = k; R = r;
        seperate = diagonale == Seperate;
        pairs = undirected;
        for (std::vector<double>* v : {&cells, &counted, &sum, &squares, &weight, &weightedSum, &weightedSquares}) {
            v->assign(K * K * R, 0.0);
        }
        for (std::vector<double>* v : {&diagCells, &diagCounted, &diagSum, &diagSquares, &diagWeight,
                                       &diagWeightedSum, &diagWeightedSquares}) {
            v->assign(seperate ? K * R : 0, 0.0);
        }
        logFactorials.assign(R, 0.0);
        unitOut.assign(N * R, 0.0);
        unitIn.assign(N * R, 0.0);
        profiles = withProfiles;
        groupOut.assign(profiles ? N * K * R : 0, 0.0);
        groupIn.assign(profiles ? N * K * R : 0, 0.0);
        values = ValueKinds();
    }

    // Cell (i, j) of relation l, of value x, between groups g and h, in the
    // units' profiles.
    void addProfiles(std::size_t i, std::size_t j, std::size_t g, std::size_t h, std::size_t l, double x) {
        if (!profiles) return;
        groupOut[i + h * N + l * N * K] += x;
        groupIn[j + g * N + l * N * K] += x;
    }

    // The block of cell (g, h) in relation l as the statistics keep it.
    std::size_t block(std::size_t g, std::size_t h, std::size_t l) const {
        if (pairs && g > h) std::swap(g, h);
        return g + h * K + l * K * K;
    }

    // One observed cell of value x and weight w in block b (not a self-tie
    // under Seperate).
    void addCell(std::size_t b, std::size_t l, double x, double w) {
        weight[b] += w;
        weightedSum[b] += w * x;
        weightedSquares[b] += w * x * x;
        if (!(w > 0)) return;
        counted[b] += 1;
        sum[b] += x;
        squares[b] += x * x;
        addCount(l, x);
    }
    void addSelfTie(std::size_t g, std::size_t l, double x, double w) {
        const std::size_t d = g + l * K;
        diagCells[d] += 1;
        diagWeight[d] += w;
        diagWeightedSum[d] += w * x;
        diagWeightedSquares[d] += w * x * x;
        if (!(w > 0)) return;
        diagCounted[d] += 1;
        diagSum[d] += x;
        diagSquares[d] += x * x;
        addCount(l, x);
    }
    void addUnitSums(std::size_t i, std::size_t j, std::size_t l, double x) {
        unitOut[i + l * N] += x;
        unitIn[j + l * N] += x;
    }

private:
    void addCount(std::size_t l, double x) {
        values.add(x);
        // log 0! = log 1! = 0: most cells of a count network need no lgamma.
        if (x > 1.0 && x == std::floor(x)) logFactorials[l] += std::lgamma(x + 1.0);
    }
};

namespace detail {

inline std::vector<double> groupSizes(const int* clu, std::size_t N, std::size_t K) {
    std::vector<double> n(K, 0.0);
    for (std::size_t i = 0; i < N; ++i) n[clu[i]] += 1.0;
    return n;
}

// The cells of every block's mean: the products of the group sizes, less
// the self-ties unless Same; the caller takes the missing cells off.
inline void meanCells(BlockStatistics& s, const std::vector<double>& size, Diagonale diagonale) {
    const std::size_t K = s.K;
    for (std::size_t l = 0; l < s.R; ++l) {
        for (std::size_t h = 0; h < K; ++h) {
            for (std::size_t g = 0; g < K; ++g) {
                double n = size[g] * size[h];
                if (g == h && diagonale != Same) n -= size[g];
                s.cells[g + h * K + l * K * K] = n;
            }
        }
    }
}

}  // namespace detail

namespace detail {

// The cells of columns j0 .. j1 - 1 of a dense network added to s (reset,
// without the cells of the means, which the caller adds).
inline void addDenseColumns(const double* M, const double* W, const unsigned char* missing, std::size_t N,
                            std::size_t R, const int* clu, std::size_t K, Diagonale diagonale, bool pairs,
                            std::size_t j0, std::size_t j1, BlockStatistics& s) {
    const std::size_t nn = N * N, KK = K * K;
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t h = clu[j];
            const std::size_t column = l * nn + j * N;
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t at = column + i;
                const std::size_t g = clu[i];
                if (missing && missing[at]) {
                    if (i != j || diagonale == Same) s.cells[g + h * K + l * KK] -= 1;
                    continue;
                }
                const double x = M[at], w = W[at];
                if (i == j) {
                    if (diagonale == Ignore) continue;
                    if (diagonale == Seperate) {
                        s.addSelfTie(g, l, x, w);
                        continue;
                    }
                }
                if (w > 0) s.addUnitSums(i, j, l, x);
                s.addProfiles(i, j, g, h, l, x);
                if (pairs && i > j) continue;
                s.addCell(s.block(g, h, l), l, x, w);
            }
        }
    }
}

inline void addInto(std::vector<double>& to, const std::vector<double>& from) {
    for (std::size_t p = 0; p < to.size(); ++p) to[p] += from[p];
}

// Adds the statistics of a share of the cells to s.
inline void merge(BlockStatistics& s, const BlockStatistics& part) {
    for (auto m : {&BlockStatistics::cells, &BlockStatistics::counted, &BlockStatistics::sum,
                   &BlockStatistics::squares, &BlockStatistics::weight, &BlockStatistics::weightedSum,
                   &BlockStatistics::weightedSquares, &BlockStatistics::diagCells, &BlockStatistics::diagCounted,
                   &BlockStatistics::diagSum, &BlockStatistics::diagSquares, &BlockStatistics::diagWeight,
                   &BlockStatistics::diagWeightedSum, &BlockStatistics::diagWeightedSquares,
                   &BlockStatistics::logFactorials, &BlockStatistics::unitOut, &BlockStatistics::unitIn,
                   &BlockStatistics::groupOut, &BlockStatistics::groupIn}) {
        addInto(s.*m, part.*m);
    }
    s.values.merge(part.values);
}

}  // namespace detail

// The column shares of a dense network's statistics: a fixed number, so
// that the sums do not depend on the number of threads.
const std::size_t denseStatisticsShares = 8;

// A dense network M with weights W (N x N x R, column-major) and, when
// `missing` is not null, a mask of one byte per cell (1: missing; M and W
// hold 0 there).  Under `pairs` the network must be symmetric (the caller
// checks it).  The columns are counted in denseStatisticsShares shares, on
// up to `threads` threads, and the shares added in order.
inline void denseBlockStatistics(const double* M, const double* W, const unsigned char* missing,
                                 std::size_t N, std::size_t R, const int* clu, std::size_t K,
                                 Diagonale diagonale, bool pairs, BlockStatistics& s,
                                 bool profiles = false, std::size_t threads = 1) {
    const std::size_t shares = std::min(N, denseStatisticsShares);
    std::vector<BlockStatistics> part(shares);
    parallelFor(shares, threads, [&](std::size_t c, std::size_t) {
        part[c].reset(N, K, R, diagonale, pairs, profiles);
        detail::addDenseColumns(M, W, missing, N, R, clu, K, diagonale, pairs, c * N / shares,
                                (c + 1) * N / shares, part[c]);
    });
    s.reset(N, K, R, diagonale, pairs, profiles);
    detail::meanCells(s, detail::groupSizes(clu, N, K), diagonale);
    for (std::size_t c = 0; c < shares; ++c) detail::merge(s, part[c]);
}

// A network held by its ties.  Cells without a tie are 0 and weigh the
// absent-cell weight of their pair of modes; missing cells count in no
// block.
inline void sparseBlockStatistics(const SparseNetwork& net, const int* clu, std::size_t K,
                                  Diagonale diagonale, bool pairs, BlockStatistics& s,
                                  bool profiles = false) {
    const std::size_t N = net.N, R = net.R, KK = K * K;
    s.reset(N, K, R, diagonale, pairs, profiles);
    const std::vector<double> size = detail::groupSizes(clu, N, K);
    detail::meanCells(s, size, diagonale);
    std::vector<int> groupMode(K, 0);
    for (std::size_t i = 0; i < N; ++i) groupMode[clu[i]] = net.unitMode[i];
    // The off-diagonal cells of each block as kept, less its observed ties
    // and its missing cells, are the cells without a tie.
    std::vector<double> absentCells(KK * R, 0.0);
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t h = 0; h < K; ++h) {
            for (std::size_t g = 0; g < K; ++g) {
                double n = size[g] * size[h];
                if (g == h) n -= size[g];
                if (pairs) n = g < h ? n : (g == h ? n / 2 : 0);
                absentCells[g + h * K + l * KK] = n;
            }
        }
    }
    const std::size_t stride = N + 1;
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t i = 0; i < N; ++i) {
            const std::size_t g = clu[i];
            const int rowMode = net.unitMode[i];
            for (std::size_t p = net.out.start[l * stride + i]; p < net.out.start[l * stride + i + 1]; ++p) {
                const std::size_t j = static_cast<std::size_t>(net.out.unit[p]);
                const double x = net.out.value[p];
                const double w = net.tieWeights ? net.out.weight[p] : net.absentWeight(l, rowMode, net.unitMode[j]);
                if (w > 0) s.addUnitSums(i, j, l, x);
                s.addProfiles(i, j, g, clu[j], l, x);
                if (pairs && i > j) continue;
                const std::size_t b = s.block(g, clu[j], l);
                absentCells[b] -= 1;
                s.addCell(b, l, x, w);
            }
            if (!net.missingOut.start.empty()) {
                for (std::size_t p = net.missingOut.start[l * stride + i];
                     p < net.missingOut.start[l * stride + i + 1]; ++p) {
                    const std::size_t j = static_cast<std::size_t>(net.missingOut.unit[p]);
                    s.cells[g + clu[j] * K + l * KK] -= 1;
                    if (pairs && i > j) continue;
                    absentCells[s.block(g, clu[j], l)] -= 1;
                }
            }
            // The self-tie: a cell of value 0 without a tie.
            if (diagonale == Ignore) continue;
            if (net.selfMissing(l, i)) {
                if (diagonale == Same) s.cells[g + g * K + l * KK] -= 1;
                continue;
            }
            const double x = net.selfValue[l * N + i], w = net.selfWeight[l * N + i];
            if (diagonale == Seperate) {
                s.addSelfTie(g, l, x, w);
                continue;
            }
            if (w > 0) s.addUnitSums(i, i, l, x);
            s.addProfiles(i, i, g, g, l, x);
            s.addCell(s.block(g, g, l), l, x, w);
        }
    }
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t h = 0; h < K; ++h) {
            for (std::size_t g = 0; g < K; ++g) {
                const std::size_t b = g + h * K + l * KK;
                const double n = absentCells[b];
                if (!(n > 0)) continue;
                const double w = net.absentWeight(l, groupMode[g], groupMode[h]);
                s.weight[b] += n * w;
                if (w > 0) {
                    s.counted[b] += n;
                    s.values.add(0.0);
                }
            }
        }
    }
}

// The least-squares criterion's terms of the self-ties alone, against the
// block means IM (K x K x R) or, under Seperate, the self-tie means (K x R):
// what the criterion of an undirected network adds once per unit where it
// adds every other pair twice.  `value(l, i)`, `weight(l, i)` and
// `missing(l, i)` read a self-tie.
template <class Value, class Weight, class Missing>
double selfTieCriterion(std::size_t N, std::size_t R, const int* clu, std::size_t K,
                        Diagonale diagonale, const double* IM, const double* diagMeans,
                        Value value, Weight weight, Missing missing) {
    if (diagonale == Ignore) return 0.0;
    double sum = 0.0;
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t i = 0; i < N; ++i) {
            if (missing(l, i)) continue;
            const std::size_t g = clu[i];
            const double mean = diagonale == Seperate ? diagMeans[g + l * K] : IM[g + g * K + l * K * K];
            const double d = value(l, i) - mean;
            sum += d * d * weight(l, i);
        }
    }
    return sum;
}

}  // namespace vellorin

#endif
