// Kernels of the blockmodel sweep for a network held by its ties
// (SparseNetwork): block means, the criterion and the units' costs, each
// from sums over ties plus the count of the cells without a tie, so that a
// sweep costs O(ties + N K^2 R) instead of O(N^2 K R).
//
// The block means and the criterion are the plain means and the weighted
// sum of squared deviations over all cells, as for a dense network; only
// the order of the sums differs.  Per-block sums are kept in long double.
#ifndef VELLORIN_SPARSE_KERNELS_H
#define VELLORIN_SPARSE_KERNELS_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "layout.h"
#include "optimise.h"
#include "options.h"
#include "sparse_network.h"

namespace vellorin {

class SparseKernels {
public:
    typedef void (*InterruptCheck)();

    // groupCounts: the number of groups of each mode.  Bounds (K x K x R
    // block bounds, K x R self-tie bounds under separate diagonal means) are
    // read only when border is not None; the self-tie bounds only under
    // Separate.
    SparseKernels(const SparseNetwork& network, const std::vector<int>& groupCounts,
                  Diagonale diagonal, BorderType border, const double* lower,
                  const double* upper, const double* diagLower, const double* diagUpper,
                  InterruptCheck interrupt = nullptr)
        : net(network), diag(diagonal), border(border), lower(lower), upper(upper),
          diagLower(diagLower), diagUpper(diagUpper), interrupt(interrupt) {
        if (groupCounts.size() != net.nModes) throw std::invalid_argument("one number of groups per mode");
        K = 0;
        groupStart.assign(1, 0);
        for (std::size_t m = 0; m < groupCounts.size(); ++m) {
            if (groupCounts[m] < 1) throw std::invalid_argument("every mode needs at least one group");
            if (static_cast<std::size_t>(groupCounts[m]) > net.N) throw std::invalid_argument("more groups than units");
            for (int g = 0; g < groupCounts[m]; ++g) groupMode.push_back(static_cast<int>(m));
            K += static_cast<std::size_t>(groupCounts[m]);
            groupStart.push_back(static_cast<int>(K));
        }
        if (K > net.N) throw std::invalid_argument("more groups than units");
        const std::size_t R = net.R;
        IM.assign(K * K * R, 0.0);
        diagMeans.assign(diag == Seperate ? K * R : 0, 0.0);
        sizes.assign(K, 0);
        layout.N = net.N;
        layout.R = net.R;
        layout.K = K;
        layout.unitStart = net.unitStart;
        layout.unitMode = net.unitMode;
        layout.unitEnd.resize(net.nModes);
        for (std::size_t m = 0; m < net.nModes; ++m) layout.unitEnd[m] = static_cast<int>(net.unitStart[m + 1]);
        layout.rowMode.resize(K);
        ModeWalk walk;
        for (std::size_t g = 0; g < K; ++g) {
            layout.rowMode[g] = static_cast<int>(walk.next([&](std::size_t m) {
                return static_cast<long long>(net.unitStart[m + 1] - net.unitStart[m]);
            }));
        }
        relationMeans();
        outP.resize(K); outQ.resize(K); inP.resize(K); inQ.resize(K);
        outCount.resize(K); inCount.resize(K);
        others.resize(K);
        active.resize(K);
        factors.resize(4 * K);
        work.resize(lanesWidth(K));
    }

    // The interface of the optimisation loop (optimise.h).
    typedef PlainArray<int> Groups;
    typedef PlainArray<double> Costs;
    typedef PlainArray<int> Sizes;
    std::size_t nUnits(const Groups&) const { return net.N; }
    Costs newCosts(std::size_t n) const { return Costs(n, 0.0); }
    Sizes newSizes() const { return Sizes(K, 0); }
    void blockMeans(const Groups& clu) { blockMeans(clu.data()); }
    double criterion(const Groups& clu) const { return criterion(clu.data()); }
    void unitCosts(std::size_t i, const Groups& clu, int first, int count, double* costs) {
        unitCosts(i, clu.data(), first, count, costs);
    }
    Candidates candidates(std::size_t i, const Groups& clu) const {
        const int m = groupMode[clu(i)];
        return Candidates{groupStart[m], groupStart[m + 1] - groupStart[m]};
    }
    std::size_t nModes() const { return net.nModes; }
    Range modeUnits(std::size_t m) const {
        return Range{static_cast<std::int64_t>(net.unitStart[m]), static_cast<std::int64_t>(net.unitStart[m + 1])};
    }
    Range modeGroups(std::size_t m) const { return Range{groupStart[m], groupStart[m + 1]}; }
    // The loop moves units through here, so the live group sizes follow.
    void assign(Groups& clu, std::size_t i, int g) {
        const int from = clu(i);
        if (from != g) {
            sizes[from] -= 1;
            sizes[g] += 1;
        }
        clu(i) = g;
    }
    void keepBest(const Groups& work, Groups& best) const { best = work; }
    std::size_t interruptStride() const { return 4096; }
    [[noreturn]] void cannotFill(int group, int mode) const {
        throw std::runtime_error(cannotFillMessage(group, mode));
    }

    std::size_t groups() const { return K; }
    std::size_t units() const { return net.N; }
    // Block means, K x K x R (row group, column group, relation; first index fastest).
    const std::vector<double>& blockMeanArray() const { return IM; }
    // Self-tie means, K x R, under separate diagonal means; empty otherwise.
    const std::vector<double>& diagonalMeanArray() const { return diagMeans; }

    // Throws when a group number lies outside the groups of its unit's mode.
    void checkGroups(const int* clu) const {
        for (std::size_t i = 0; i < net.N; ++i) {
            const int g = clu[i];
            if (g < 0 || static_cast<std::size_t>(g) >= K || groupMode[g] != net.unitMode[i]) {
                throw std::invalid_argument("unit " + std::to_string(i + 1) +
                                            " is not in a group of its mode");
            }
        }
    }

    // Block means (and self-tie means) of clu, kept for the sweep and the criterion.
    void blockMeans(const int* clu) {
        const std::size_t N = net.N, R = net.R, KK = K * K;
        countSizes(clu);
        std::vector<long double> sums(KK * R, 0.0L);
        std::vector<long double> selfSums(K * R, 0.0L);
        for (std::size_t l = 0; l < R; ++l) {
            long double* s = &sums[l * KK];
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t g = clu[i];
                const std::size_t* start = &net.out.start[l * (N + 1)];
                for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
                    prefetchGroup(net.out, p + prefetchDistance, clu);
                    s[g + K * clu[net.out.unit[p]]] += net.out.value[p];
                }
                const double self = net.selfValue[l * N + i];
                if (diag == Same) s[g + K * g] += self;
                else if (diag == Seperate) selfSums[l * K + g] += self;
            }
        }
        const std::vector<int> defaultModes = diagonalModes(layout, clu);
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t g = 0; g < K; ++g) {
                for (std::size_t h = 0; h < K; ++h) {
                    double cells = static_cast<double>(sizes[g]) * static_cast<double>(sizes[h]);
                    if (g == h && diag != Same) cells -= static_cast<double>(sizes[g]);
                    double& mean = IM[g + K * h + KK * l];
                    if (g == h && cells == 0.0 && diag != Same) {
                        mean = relMeans[defaultModes[g] * R + l];
                    } else {
                        mean = static_cast<double>(sums[g + K * h + KK * l] / cells);
                    }
                }
                if (diag == Seperate) {
                    diagMeans[g + K * l] =
                        static_cast<double>(selfSums[l * K + g] / static_cast<double>(sizes[g]));
                }
            }
        }
        if (border != None) {
            for (std::size_t l = 0; l < R; ++l) {
                for (std::size_t g = 0; g < K; ++g) {
                    if (diag == Seperate) {
                        const std::size_t at = g + K * l;
                        diagMeans[at] = applyBounds(diagMeans[at], diagLower[at], diagUpper[at], border);
                    }
                    for (std::size_t h = 0; h < K; ++h) {
                        const std::size_t at = g + K * h + KK * l;
                        IM[at] = applyBounds(IM[at], lower[at], upper[at], border);
                    }
                }
            }
        }
    }

    // The weighted sum of squared deviations of all cells of clu from the
    // current means: ties one by one, the cells without a tie block by block.
    double criterion(const int* clu) const {
        const std::size_t N = net.N, R = net.R, KK = K * K;
        long double sum = 0.0L;
        std::vector<double> tieCells(KK);
        for (std::size_t l = 0; l < R; ++l) {
            const double* mean = &IM[KK * l];
            std::fill(tieCells.begin(), tieCells.end(), 0.0);
            const std::size_t* start = &net.out.start[l * (N + 1)];
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t g = clu[i];
                const int mi = net.unitMode[i];
                for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
                    prefetchGroup(net.out, p + prefetchDistance, clu);
                    const int j = net.out.unit[p];
                    const std::size_t h = clu[j];
                    const double w = net.tieWeights ? net.out.weight[p]
                                                    : net.absentWeight(l, mi, net.unitMode[j]);
                    const double d = net.out.value[p] - mean[g + K * h];
                    sum += static_cast<long double>(d * d) * w;
                    tieCells[g + K * h] += 1.0;
                }
                if (diag != Ignore) {
                    const double m = diag == Same ? mean[g + K * g] : diagMeans[g + K * l];
                    const double d = net.selfValue[l * N + i] - m;
                    sum += static_cast<long double>(d * d) * net.selfWeight[l * N + i];
                }
            }
            for (std::size_t g = 0; g < K; ++g) {
                for (std::size_t h = 0; h < K; ++h) {
                    double cells = static_cast<double>(sizes[g]) * static_cast<double>(sizes[h]);
                    if (g == h) cells -= static_cast<double>(sizes[g]);
                    const double empty = cells - tieCells[g + K * h];
                    if (empty <= 0.0) continue;  // no such cell: its mean may be NaN
                    const double m = mean[g + K * h];
                    sum += static_cast<long double>(m * m) * net.absentWeight(l, groupMode[g], groupMode[h]) *
                           empty;
                }
            }
        }
        return static_cast<double>(sum);
    }

    // Tables of the block means for the costs, one per mode: for each
    // relation l and group h, the means (and their squares) of the mode's
    // candidates g side by side, IM(g, h, l) for the outgoing ties and
    // IM(h, g, l) for the incoming ones; and the candidates' means for a
    // self-tie.
    void prepareSweep() {
        ++sweepCount;
        const std::size_t R = net.R, KK = K * K;
        tables.resize(net.nModes);
        for (std::size_t m = 0; m < net.nModes; ++m) {
            CandidateMeans& t = tables[m];
            const int first = groupStart[m];
            const std::size_t n = static_cast<std::size_t>(groupStart[m + 1] - first);
            const std::size_t w = lanesWidth(n);
            t.count = n;
            t.width = w;
            t.out.assign(R * K * w, 0.0);
            t.outSquare.assign(R * K * w, 0.0);
            t.in.assign(R * K * w, 0.0);
            t.inSquare.assign(R * K * w, 0.0);
            t.self.assign(R * n, 0.0);
            for (std::size_t l = 0; l < R; ++l) {
                const double* mean = &IM[KK * l];
                for (std::size_t h = 0; h < K; ++h) {
                    for (std::size_t c = 0; c < n; ++c) {
                        const std::size_t g = first + c, at = (l * K + h) * w + c;
                        t.out[at] = mean[g + K * h];
                        t.outSquare[at] = t.out[at] * t.out[at];
                        t.in[at] = mean[h + K * g];
                        t.inSquare[at] = t.in[at] * t.in[at];
                    }
                }
                for (std::size_t c = 0; c < n; ++c) {
                    const std::size_t g = first + c;
                    t.self[l * n + c] = diag == Seperate ? diagMeans[g + K * l] : mean[g + K * g];
                }
            }
        }
    }
    std::size_t sweeps() const { return sweepCount; }

    // Costs of unit i in the groups first .. first + count - 1 with the
    // means held fixed and the groups of the other units as clu has them now:
    // per relation and group h, with the sums over i's ties into (from) h,
    //   sum w x^2 - 2 IM(g, h) sum w x + IM(g, h)^2 (weight of all cells into h),
    // and the same for the incoming ties; a group with no unit other than i
    // has no cell and adds nothing (its mean may be NaN).
    void unitCosts(std::size_t i, const int* clu, int first, int count, double* costs) {
        const std::size_t N = net.N, R = net.R;
        const int own = clu[i];
        const int mi = net.unitMode[i];
        const CandidateMeans& t = tables[groupMode[first]];
        const std::size_t n = t.count, w = t.width,
                          offset = static_cast<std::size_t>(first - groupStart[groupMode[first]]);
        // The groups with a unit other than i, in order: only they have cells.
        std::size_t nActive = 0;
        for (std::size_t h = 0; h < K; ++h) {
            others[h] = sizes[h] - (static_cast<int>(h) == own ? 1 : 0);
            if (others[h] > 0) active[nActive++] = static_cast<int>(h);
        }
        std::fill(work.begin(), work.begin() + w, 0.0);
        const bool oneMode = net.nModes == 1;
        double squares = 0.0;
        for (std::size_t l = 0; l < R; ++l) {
            squares += gather(net.out, l, i, clu, outP, outQ);
            squares += gather(net.in, l, i, clu, inP, inQ);
            // Per group h: the factors of its means' squares and of its means.
            for (std::size_t a = 0; a < nActive; ++a) {
                const std::size_t h = static_cast<std::size_t>(active[a]);
                // Weight of all cells of i's row (column) in group h.
                const double cells = static_cast<double>(others[h]);
                const double wo = oneMode ? net.absent[l] : net.absentWeight(l, mi, groupMode[h]);
                const double wi = oneMode ? wo : net.absentWeight(l, groupMode[h], mi);
                double* f = &factors[4 * a];
                if (net.tieWeights) {
                    f[0] = outQ[h] + (cells - outCount[h]) * wo;
                    f[1] = -2.0 * outP[h];
                    f[2] = inQ[h] + (cells - inCount[h]) * wi;
                    f[3] = -2.0 * inP[h];
                } else {
                    f[0] = cells * wo;
                    f[1] = -2.0 * wo * outP[h];
                    f[2] = cells * wi;
                    f[3] = -2.0 * wi * inP[h];
                }
            }
            // Four candidates at a time; each lane adds its groups' terms
            // in group order, as one candidate at a time would.
            for (std::size_t c = 0; c < w; c += 4) {
                CostLanes acc0 = loadLanes(&work[c]), acc1 = loadLanes(&work[c + 2]);
                for (std::size_t a = 0; a < nActive; ++a) {
                    const std::size_t at = (l * K + static_cast<std::size_t>(active[a])) * w + c;
                    const double* f = &factors[4 * a];
                    acc0 += (loadLanes(&t.outSquare[at]) * f[0] + loadLanes(&t.out[at]) * f[1]) +
                            (loadLanes(&t.inSquare[at]) * f[2] + loadLanes(&t.in[at]) * f[3]);
                    acc1 += (loadLanes(&t.outSquare[at + 2]) * f[0] + loadLanes(&t.out[at + 2]) * f[1]) +
                            (loadLanes(&t.inSquare[at + 2]) * f[2] + loadLanes(&t.in[at + 2]) * f[3]);
                }
                storeLanes(&work[c], acc0);
                storeLanes(&work[c + 2], acc1);
            }
            if (diag != Ignore) {
                const double x = net.selfValue[l * N + i], wt = net.selfWeight[l * N + i];
                const double* mean = &t.self[l * n];
                for (std::size_t c = 0; c < n; ++c) {
                    const double d = x - mean[c];
                    work[c] += wt * (d * d);
                }
            }
        }
        for (int c = 0; c < count; ++c) costs[c] = work[offset + c] + squares;
    }

    void checkInterrupt() {
        if (interrupt) interrupt();
    }

private:
    const SparseNetwork& net;
    Diagonale diag;
    BorderType border;
    const double* lower;
    const double* upper;
    const double* diagLower;
    const double* diagUpper;
    InterruptCheck interrupt;
    std::size_t K = 0;
    std::vector<int> groupMode;   // mode of each group
    std::vector<int> groupStart;  // groups of mode m: groupStart[m] .. groupStart[m + 1] - 1
    ModeLayout layout;            // units and modes, and the walk of the group rows
    std::vector<double> relMeans; // nModes x R, relation-minor: relMeans[m * R + l]
    std::vector<double> IM, diagMeans;
    std::vector<int> sizes;       // live group sizes during a sweep (assign())
    std::size_t sweepCount = 0;
    std::vector<double> outP, outQ, inP, inQ, outCount, inCount;
    std::vector<int> others;      // units of each group other than the unit being costed
    std::vector<int> active;      // the groups with such units, in order
    std::vector<double> factors;  // per active group: the factors of its terms
    std::vector<double> work;     // the costs of one mode's candidates (padded)

    // Two doubles (the width of the baseline's vectors); a candidate's lane
    // does exactly its scalar arithmetic.
    typedef double CostLanes __attribute__((vector_size(16)));
    static std::size_t lanesWidth(std::size_t n) { return (n + 3) / 4 * 4; }
    static CostLanes loadLanes(const double* p) {
        CostLanes v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void storeLanes(double* p, CostLanes v) { std::memcpy(p, &v, sizeof v); }

    struct CandidateMeans {
        std::size_t count = 0, width = 0;  // candidates; rows padded to width
        std::vector<double> out, outSquare, in, inSquare, self;
    };
    std::vector<CandidateMeans> tables;

    void countSizes(const int* clu) {
        std::fill(sizes.begin(), sizes.end(), 0);
        for (std::size_t i = 0; i < net.N; ++i) sizes[clu[i]] += 1;
    }

    // The groups of the units a few ties ahead are asked for early: the
    // other units of a unit's ties lie anywhere in the network.
    static constexpr std::size_t prefetchDistance = 16;
    static void prefetchGroup(const TieLists& side, std::size_t p, const int* clu) {
#if defined(__GNUC__)
        if (p < side.unit.size()) __builtin_prefetch(clu + side.unit[p]);
#else
        (void)side; (void)p; (void)clu;
#endif
    }

    // Sums over unit i's ties of one side in relation l by the group h of the
    // other unit.  With tie weights: P = sum of w x, Q = sum of w and the
    // count of ties; without, a tie weighs as any cell of its pair of modes
    // and only P = sum of x is needed.  Returns sum of w x^2.
    double gather(const TieLists& side, std::size_t l, std::size_t i, const int* clu,
                  std::vector<double>& P, std::vector<double>& Q) {
        const bool outgoing = &side == &net.out;
        std::vector<double>& count = outgoing ? outCount : inCount;
        std::fill(P.begin(), P.end(), 0.0);
        const std::size_t N = net.N;
        const std::size_t* start = &side.start[l * (N + 1)];
        const std::size_t begin = start[i], end = start[i + 1];
        double squares = 0.0;
        if (!net.tieWeights) {
            const int mi = net.unitMode[i];
            if (net.nModes == 1) {
                // One mode: every tie weighs the relation's one weight.
                const double w = net.absent[l];
                for (std::size_t p = begin; p < end; ++p) {
                    prefetchGroup(side, p + prefetchDistance, clu);
                    const double x = side.value[p];
                    P[clu[side.unit[p]]] += x;
                    squares += x * x;
                }
                return w * squares;
            }
            for (std::size_t p = begin; p < end; ++p) {
                prefetchGroup(side, p + prefetchDistance, clu);
                const double x = side.value[p];
                const int j = side.unit[p];
                P[clu[j]] += x;
                const double w = outgoing ? net.absentWeight(l, mi, net.unitMode[j])
                                          : net.absentWeight(l, net.unitMode[j], mi);
                squares += w * (x * x);
            }
            return squares;
        }
        std::fill(Q.begin(), Q.end(), 0.0);
        std::fill(count.begin(), count.end(), 0.0);
        for (std::size_t p = begin; p < end; ++p) {
            prefetchGroup(side, p + prefetchDistance, clu);
            const std::size_t h = clu[side.unit[p]];
            const double x = side.value[p], w = side.weight[p];
            P[h] += w * x;
            Q[h] += w;
            count[h] += 1.0;
            squares += w * (x * x);
        }
        return squares;
    }

    // Relation means of each mode: the mean of the ties between distinct
    // units of the mode.
    void relationMeans() {
        const std::size_t N = net.N, R = net.R, nModes = net.nModes;
        relMeans.assign(nModes * R, 0.0);
        for (std::size_t l = 0; l < R; ++l) {
            std::vector<long double> sum(nModes, 0.0L);
            const std::size_t* start = &net.out.start[l * (N + 1)];
            for (std::size_t i = 0; i < N; ++i) {
                const int m = net.unitMode[i];
                for (std::size_t p = start[i]; p < start[i + 1]; ++p) {
                    if (net.unitMode[net.out.unit[p]] == m) sum[m] += net.out.value[p];
                }
            }
            for (std::size_t m = 0; m < nModes; ++m) {
                const double n = static_cast<double>(net.unitStart[m + 1] - net.unitStart[m]);
                relMeans[m * R + l] = static_cast<double>(sum[m] / (n * (n - 1.0)));
            }
        }
    }
};

}  // namespace vellorin

#endif
