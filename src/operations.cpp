// Operations: the reassignment sweep with its repair of empty groups, the
// optimisation loop, and the two evaluation operations.
#include "vellorin.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Start of the best cost and of the best criterion: the largest finite double.
const double largestCost = DBL_MAX;

// The first index of mode m in a vector of running bounds without the
// leading zero.
int firstOf(R_xlen_t m, const Rcpp::IntegerVector& bounds) {
    return m == 0 ? 0 : bounds(m - 1);
}

// Cost of putting unit i into group g: the part of the criterion in which
// unit i's row and column take part, with the block means held fixed.
double unitCost(const arma::cube& M, const Rcpp::IntegerVector& clu,
                const arma::cube& weights, const arma::cube& IM,
                const arma::mat& diagonalMeans, Diagonale diagonal,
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
            } else if (diagonal == 0) {
                const double d = M(i, i, l) - IM(g, g, l);
                cost += weights(i, i, l) * (d * d);
            } else if (diagonal == 2) {
                const double d = M(i, i, l) - diagonalMeans(g, l);
                cost += weights(i, i, l) * (d * d);
            }
        }
    }
    return cost;
}

// Fills each group that the sweep left empty with the unit of its mode that
// fitted worst, never emptying another group.  A unit that cannot give up
// its place is marked with cost -1 and passed over for that group; when no
// unit of the mode can move, the group cannot be filled and the call fails
// instead of searching for ever.
void repairEmptyGroups(Rcpp::IntegerVector& clu,
                       const Rcpp::IntegerVector& nUnitsInModes,
                       const Rcpp::IntegerVector& groupBounds,
                       Rcpp::NumericVector& unitCosts,
                       Rcpp::IntegerVector& groupSizes) {
    const Rcpp::IntegerVector unitBounds = cumulativeCounts(nUnitsInModes);
    std::vector<char> passedOver(unitCosts.size(), 0);
    for (R_xlen_t m = 0; m < nUnitsInModes.size(); ++m) {
        const std::int64_t firstUnit = firstOf(m, unitBounds);
        const std::int64_t endUnit = unitBounds(m);
        const int firstGroup = firstOf(m, groupBounds);
        const int endGroup = groupBounds(m);
        if (endGroup <= firstGroup) continue;
        for (int g = firstGroup; g < endGroup; ++g) {
            std::fill(passedOver.begin(), passedOver.end(), 0);
            while (groupSizes(g) == 0) {
                std::int64_t pick = -1;
                for (std::int64_t u = firstUnit; u < endUnit; ++u) {
                    const double cost = unitCosts(u);  // checked: u lies in the costs
                    if (passedOver[u]) continue;
                    if (pick < 0 || cost > unitCosts(pick)) pick = u;
                }
                if (pick < 0) {
                    Rcpp::stop("Cannot fill empty group %i of mode %i (both counted "
                               "from 0): no unit of the mode can leave its group "
                               "without emptying it; a mode needs at least as many "
                               "units as groups",
                               g, static_cast<int>(m));
                }
                const int from = clu(pick);
                if (groupSizes(from) > 1) {
                    groupSizes(from) -= 1;
                    groupSizes(g) += 1;
                    clu(pick) = g;
                    unitCosts(pick) = 0.0;
                } else {
                    unitCosts(pick) = -1.0;
                    passedOver[pick] = 1;
                }
            }
        }
    }
}

}  // namespace

#ifndef VELLORIN_CHECKED_ONLY
// ---------------------------------------------------------------------------
// Fast path of the sweep.  Every candidate's cost is still its own
// sequential sum over j, then l, outgoing tie before incoming tie; the
// kernel only evaluates four candidates side by side in the lanes of a
// vector, so each lane does exactly the scalar arithmetic of unitCost.

namespace {

// Four doubles; the unaligned variant is for loads from the tables.
typedef double Lanes __attribute__((vector_size(32)));
typedef double LanesU __attribute__((vector_size(32), aligned(8)));

// Block means of one mode's candidate groups, laid out for the sweep: for
// each column group h and relation l, IM(g, h, l) of the candidates g side
// by side (out) and IM(h, g, l) (in); diagonal holds, per relation, the
// candidates' own diagonal block mean (Same) or diagonal mean (Seperate).
// Rows are padded with zeros to whole vectors.
struct CandidateTable {
    int first = 0;
    int count = 0;
    std::size_t width = 0;
    std::vector<double> out, in, diagonal;
};

CandidateTable candidateTable(const arma::cube& IM, const arma::mat& diagonalMeans,
                              Diagonale diagonal, int first, int end) {
    CandidateTable t;
    const std::size_t K = IM.n_rows, R = IM.n_slices;
    t.first = first;
    t.count = end - first;
    t.width = (static_cast<std::size_t>(t.count) + 3) / 4 * 4;
    t.out.assign(K * R * t.width, 0.0);
    t.in.assign(K * R * t.width, 0.0);
    t.diagonal.assign(R * t.width, 0.0);
    for (std::size_t h = 0; h < K; ++h) {
        for (std::size_t l = 0; l < R; ++l) {
            double* out = &t.out[(h * R + l) * t.width];
            double* in = &t.in[(h * R + l) * t.width];
            for (int k = 0; k < t.count; ++k) {
                out[k] = IM.at(first + k, h, l);
                in[k] = IM.at(h, first + k, l);
            }
        }
    }
    for (std::size_t l = 0; l < R; ++l) {
        for (int k = 0; k < t.count; ++k) {
            const int g = first + k;
            t.diagonal[l * t.width + k] =
                diagonal == Seperate ? diagonalMeans.at(g, l) : IM.at(g, g, l);
        }
    }
    return t;
}

// What the kernel needs for one unit i and up to sixteen candidates.
struct UnitTerms {
    const double* rowM;  // row copies of unit i: M and W by j, then l
    const double* rowW;
    const double* colM;  // M(0, i, 0): column i, relations nn apart
    const double* colW;
    std::size_t N, R, nn, i, width;
    const int* clu;
    const double* out;   // the candidate table, offset to the first lane
    const double* in;
    const double* diagonal;
    Diagonale diagonale;
};

// Costs of 4 * C candidates of unit i, written to costs.
template <int C>
inline __attribute__((always_inline)) void laneCostsBody(const UnitTerms& a, double* costs) {
    // The lane loops are unrolled so that the accumulators stay in registers.
    Lanes acc[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) acc[c] = Lanes{0.0, 0.0, 0.0, 0.0};
    const std::size_t R = a.R, W = a.width;
    for (std::size_t j = 0; j < a.N; ++j) {
        const double* cellM = a.rowM + j * R;
        const double* cellW = a.rowW + j * R;
        if (j == a.i) {
            if (a.diagonale == Ignore) continue;
            for (std::size_t l = 0; l < R; ++l) {
                const double x = cellM[l], w = cellW[l];
                const double* mean = a.diagonal + l * W;
#pragma GCC unroll 4
                for (int c = 0; c < C; ++c) {
                    const Lanes d = x - *reinterpret_cast<const LanesU*>(mean + 4 * c);
                    acc[c] += w * (d * d);
                }
            }
            continue;
        }
        const std::size_t h = a.clu[j];
        const double* out = a.out + h * R * W;
        const double* in = a.in + h * R * W;
        for (std::size_t l = 0; l < R; ++l) {
            const double x = cellM[l], w = cellW[l];
            const double y = a.colM[l * a.nn + j], u = a.colW[l * a.nn + j];
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                const Lanes d = x - *reinterpret_cast<const LanesU*>(out + l * W + 4 * c);
                acc[c] += w * (d * d);
                const Lanes e = y - *reinterpret_cast<const LanesU*>(in + l * W + 4 * c);
                acc[c] += u * (e * e);
            }
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) std::memcpy(costs + 4 * c, &acc[c], sizeof(Lanes));
}

typedef void (*LaneKernel)(const UnitTerms&, double*);

template <int C>
void laneCostsBase(const UnitTerms& a, double* costs) { laneCostsBody<C>(a, costs); }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The same kernel with 256-bit AVX registers, chosen at run time; no FMA,
// so each lane still rounds every product and every sum on its own.
template <int C>
__attribute__((target("avx"))) void laneCostsAvx(const UnitTerms& a, double* costs) {
    laneCostsBody<C>(a, costs);
}
bool haveAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#define VELLORIN_PICK(C) (haveAvx() ? laneCostsAvx<C> : laneCostsBase<C>)
#else
#define VELLORIN_PICK(C) laneCostsBase<C>
#endif

// Kernel for 4 * c candidates, c from 1 to 4.
LaneKernel laneKernel(int c) {
    switch (c) {
    case 1: return VELLORIN_PICK(1);
    case 2: return VELLORIN_PICK(2);
    case 3: return VELLORIN_PICK(3);
    default: return VELLORIN_PICK(4);
    }
}
#undef VELLORIN_PICK

// setGroups for validated inputs: same choices, costs and group sizes,
// then the same repair.
void setGroupsFast(const NetworkView& net, Rcpp::IntegerVector& clu,
                   const arma::cube& IM, const Rcpp::IntegerVector& nClustersInModes,
                   const Rcpp::IntegerVector& nUnitsInModes,
                   const arma::mat& diagonalMeans, Diagonale diagonal) {
    const Rcpp::IntegerVector groupBounds = cumulativeCounts(nClustersInModes);
    const int nClusters = sumCounts(nClustersInModes);
    const std::size_t N = net.N, nModes = groupBounds.size();
    Rcpp::NumericVector unitCosts(N, 0.0);
    Rcpp::IntegerVector groupSizes(nClusters, 0);

    std::vector<CandidateTable> tables;
    std::vector<int> groupMode(nClusters);
    int maxCount = 0;
    for (std::size_t m = 0; m < nModes; ++m) {
        const int first = firstOf(m, groupBounds), end = groupBounds[m];
        tables.push_back(candidateTable(IM, diagonalMeans, diagonal, first, end));
        for (int g = first; g < end; ++g) groupMode[g] = static_cast<int>(m);
        maxCount = std::max(maxCount, end - first);
    }
    std::vector<double> costs((maxCount + 15) / 16 * 16);

    int* groups = clu.begin();
    double* unitCost = unitCosts.begin();
    int* sizes = groupSizes.begin();
    UnitTerms a;
    a.N = N;
    a.R = net.R;
    a.nn = N * N;
    a.clu = groups;
    a.diagonale = diagonal;
    for (std::size_t i = 0; i < N; ++i) {
        const CandidateTable& t = tables[groupMode[groups[i]]];
        a.i = i;
        a.rowM = net.rowsM + i * N * net.R;
        a.rowW = net.rowsW + i * N * net.R;
        a.colM = net.M + i * N;
        a.colW = net.W + i * N;
        a.width = t.width;
        // Sixteen candidates per kernel call.
        for (int k = 0; k < t.count; k += 16) {
            a.out = t.out.data() + k;
            a.in = t.in.data() + k;
            a.diagonal = t.diagonal.data() + k;
            laneKernel((std::min(16, t.count - k) + 3) / 4)(a, costs.data() + k);
        }
        int choice = groups[i];
        double best = largestCost;
        for (int k = 0; k < t.count; ++k) {
            if (costs[k] < best) {
                best = costs[k];
                choice = t.first + k;
            }
        }
        groups[i] = choice;
        unitCost[i] = best;
        sizes[choice] += 1;
    }

    repairEmptyGroups(clu, nUnitsInModes, groupBounds, unitCosts, groupSizes);
}

// tarvex for validated inputs, step for step.
Rcpp::List tarvexFast(const arma::cube& M, const Rcpp::IntegerVector& clu,
                      const arma::cube& weights, const Rcpp::IntegerVector& nUnitsInModes,
                      const Rcpp::IntegerVector& nClustersInModes, int nClusters,
                      const ModeLayout& layout, Diagonale diagonale, BorderType border,
                      const CubeBorders& bordersMat, const MatBorders& bordersSeperate) {
    // The row copies serve the sweep, the block means and the criterion;
    // they are the only large working arrays (the size of M plus W).
    const std::size_t N = M.n_rows, R = M.n_slices;
    const WorkArray rowsM(N * N * R), rowsW(N * N * R);
    copyRows(M.memptr(), N, R, 0, N, rowsM.get());
    copyRows(weights.memptr(), N, R, 0, N, rowsW.get());
    const NetworkView net{M.memptr(), weights.memptr(), rowsM.get(), rowsW.get(), N, R};

    arma::mat relMeans;
    arma::cube IM;
    arma::mat diagonalMeans;
    meansByBlocksFast(net, clu.begin(), nClusters, layout, IM, diagonalMeans, relMeans,
                      border, bordersMat, bordersSeperate, diagonale);

    Rcpp::IntegerVector work = Rcpp::clone(clu);
    setGroupsFast(net, work, IM, nClustersInModes, nUnitsInModes, diagonalMeans, diagonale);
    Rcpp::IntegerVector bestClu(0);
    meansByBlocksFast(net, work.begin(), nClusters, layout, IM, diagonalMeans, relMeans,
                      border, bordersMat, bordersSeperate, diagonale);
    double current = criterialFunctionFast(net, work.begin(), IM, diagonalMeans, diagonale);
    double best = largestCost;

    while (best > current) {
        bestClu = Rcpp::clone(work);
        setGroupsFast(net, work, IM, nClustersInModes, nUnitsInModes, diagonalMeans, diagonale);
        meansByBlocksFast(net, work.begin(), nClusters, layout, IM, diagonalMeans, relMeans,
                          border, bordersMat, bordersSeperate, diagonale);
        best = current;
        current = criterialFunctionFast(net, work.begin(), IM, diagonalMeans, diagonale);
    }

    return Rcpp::List::create(Rcpp::Named("bestCf") = best,
                              Rcpp::Named("bestClu") = bestClu,
                              Rcpp::Named("IM") = IM);
}

// True when the group counts match the unit counts mode for mode and are
// all positive, so that every unit's candidates lie within the groups.
bool groupCountsFit(const Rcpp::IntegerVector& nClustersInModes,
                    const Rcpp::IntegerVector& nUnitsInModes) {
    if (nClustersInModes.size() != nUnitsInModes.size()) return false;
    for (R_xlen_t m = 0; m < nClustersInModes.size(); ++m) {
        if (nClustersInModes[m] == NA_INTEGER || nClustersInModes[m] <= 0) return false;
    }
    return true;
}

}  // namespace
#endif

int belongsTo(const int& value, const Rcpp::IntegerVector& bounds) {
    for (R_xlen_t j = 0; j < bounds.size(); ++j) {
        if (value < bounds(j)) return static_cast<int>(j);
    }
    return sumCounts(bounds);
}

void setGroups(const arma::cube& M, Rcpp::IntegerVector& clu,
               const arma::cube& weights, const arma::cube& IM,
               const Rcpp::IntegerVector& nClustersInModes,
               const Rcpp::IntegerVector& nUnitsInModes,
               const arma::mat& diagonalMeans, Diagonale diagonal) {
    const Rcpp::IntegerVector groupBounds = cumulativeCounts(nClustersInModes);
    const int nClusters = sumCounts(nClustersInModes);
    const R_xlen_t N = clu.size();
    Rcpp::NumericVector unitCosts(N, 0.0);
    Rcpp::IntegerVector groupSizes(nClusters > 0 ? nClusters : 0, 0);

    for (R_xlen_t i = 0; i < N; ++i) {
        const R_xlen_t m = belongsTo(clu(i), groupBounds);
        const int endGroup = groupBounds(m);
        const int firstGroup = firstOf(m, groupBounds);
        // A unit for which no candidate has a usable cost (every cost NaN or
        // infinite) stays where it is.
        int choice = clu(i);
        double best = largestCost;
        for (int g = firstGroup; g < endGroup; ++g) {
            const double cost = unitCost(M, clu, weights, IM, diagonalMeans, diagonal, i, g);
            if (cost < best) {
                best = cost;
                choice = g;
            }
        }
        clu(i) = choice;
        unitCosts(i) = best;
        groupSizes(choice) += 1;
    }

    repairEmptyGroups(clu, nUnitsInModes, groupBounds, unitCosts, groupSizes);
}

Rcpp::List tarvex(const arma::cube& M, const Rcpp::IntegerVector& clu,
                  const arma::cube& weights,
                  const Rcpp::IntegerVector& nUnitsInModes,
                  const Rcpp::IntegerVector& nClustersInModes,
                  const std::string& diagonal, const std::string& borderType,
                  const Rcpp::Nullable<arma::cube>& bordersMatLower,
                  const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const Diagonale diagonale = getDiagonale(diagonal);
    const BorderType border = getBorderType(borderType);
    const int nClusters = sumCounts(nClustersInModes);

    CubeBorders bordersMat;
    MatBorders bordersSeperate;
    setupBorders(diagonale, border, nClusters, M, bordersMatLower, bordersMatUpper,
                 bordersSeperateLower, bordersSeperateUpper, bordersMat, bordersSeperate);
#ifndef VELLORIN_CHECKED_ONLY
    ModeLayout layout;
    if (sameShape(M, weights) && groupCountsFit(nClustersInModes, nUnitsInModes) &&
        blockInputsFit(M, clu, nClusters, nUnitsInModes, layout)) {
        return tarvexFast(M, clu, weights, nUnitsInModes, nClustersInModes, nClusters,
                          layout, diagonale, border, bordersMat, bordersSeperate);
    }
#endif
    const arma::mat relMeans = relationsMeans(M, nUnitsInModes);

    arma::cube IM;
    arma::mat diagonalMeans;
    meansByBlocks(M, IM, clu, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                  border, bordersMat, bordersSeperate, diagonale);

    Rcpp::IntegerVector work = Rcpp::clone(clu);
    setGroups(M, work, weights, IM, nClustersInModes, nUnitsInModes, diagonalMeans, diagonale);
    Rcpp::IntegerVector bestClu(0);
    meansByBlocks(M, IM, work, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                  border, bordersMat, bordersSeperate, diagonale);
    double current = criterialFunction(M, work, weights, IM, diagonalMeans, diagonale);
    double best = largestCost;

    while (best > current) {
        bestClu = Rcpp::clone(work);
        setGroups(M, work, weights, IM, nClustersInModes, nUnitsInModes, diagonalMeans, diagonale);
        meansByBlocks(M, IM, work, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                      border, bordersMat, bordersSeperate, diagonale);
        best = current;
        current = criterialFunction(M, work, weights, IM, diagonalMeans, diagonale);
    }

    return Rcpp::List::create(Rcpp::Named("bestCf") = best,
                              Rcpp::Named("bestClu") = bestClu,
                              Rcpp::Named("IM") = IM);
}

Rcpp::List meanByBlocks(const arma::cube& M, const Rcpp::IntegerVector& clu,
                        int nClusters, const Rcpp::IntegerVector& nUnitsInModes,
                        std::string diagonal, const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const Diagonale diagonale = getDiagonale(diagonal);
    const BorderType border = getBorderType(borderType);
    CubeBorders bordersMat;
    MatBorders bordersSeperate;
    setupBorders(diagonale, border, nClusters, M, bordersMatLower, bordersMatUpper,
                 bordersSeperateLower, bordersSeperateUpper, bordersMat, bordersSeperate);

    arma::mat diagonalMeans;
    arma::cube IM;
#ifndef VELLORIN_CHECKED_ONLY
    ModeLayout layout;
    if (blockInputsFit(M, clu, nClusters, nUnitsInModes, layout)) {
        const NetworkView net{M.memptr(), nullptr, nullptr, nullptr, M.n_rows, M.n_slices};
        arma::mat relMeans;
        meansByBlocksFast(net, clu.begin(), nClusters, layout, IM, diagonalMeans, relMeans,
                          border, bordersMat, bordersSeperate, diagonale);
    } else
#endif
    {
        const arma::mat relMeans = relationsMeans(M, nUnitsInModes);
        meansByBlocks(M, IM, clu, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                      border, bordersMat, bordersSeperate, diagonale);
    }

    if (diagonalMeans.n_elem > 0) {
        return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM,
                                  Rcpp::Named("meansByCluDiag") = diagonalMeans);
    }
    return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM);
}

double critFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                    const arma::cube& weights, int nClusters,
                    const Rcpp::IntegerVector& nUnitsInModes,
                    const std::string& diagonal, const std::string& borderType,
                    const Rcpp::Nullable<arma::cube>& bordersMatLower,
                    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const Diagonale diagonale = getDiagonale(diagonal);
    const BorderType border = getBorderType(borderType);
    CubeBorders bordersMat;
    MatBorders bordersSeperate;
    setupBorders(diagonale, border, nClusters, M, bordersMatLower, bordersMatUpper,
                 bordersSeperateLower, bordersSeperateUpper, bordersMat, bordersSeperate);

    arma::mat diagonalMeans;
    arma::cube IM;
#ifndef VELLORIN_CHECKED_ONLY
    ModeLayout layout;
    if (sameShape(M, weights) && blockInputsFit(M, clu, nClusters, nUnitsInModes, layout)) {
        NetworkView net{M.memptr(), nullptr, nullptr, nullptr, M.n_rows, M.n_slices};
        arma::mat relMeans;
        meansByBlocksFast(net, clu.begin(), nClusters, layout, IM, diagonalMeans, relMeans,
                          border, bordersMat, bordersSeperate, diagonale);
        net.W = weights.memptr();
        return criterialFunctionFast(net, clu.begin(), IM, diagonalMeans, diagonale);
    }
#endif
    const arma::mat relMeans = relationsMeans(M, nUnitsInModes);
    meansByBlocks(M, IM, clu, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                  border, bordersMat, bordersSeperate, diagonale);
    return criterialFunction(M, clu, weights, IM, diagonalMeans, diagonale);
}
