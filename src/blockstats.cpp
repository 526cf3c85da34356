// Block statistics, checked: relation means of each mode, block means of a
// partition (with the diagonal and bound treatments) and the criterion.
//
// Every sum runs in a fixed loop order, which fixes its rounding.  Elements
// are read through Armadillo's and Rcpp's checked accessors, so bad group
// numbers or short vectors end in an R error, never in a stray read.
#include "vellorin.h"

#include <vellorin/layout.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

// A user interrupt is looked for every 256 rows of the long loops below, so
// that Ctrl-C reaches the caller within a fraction of a second on any
// network; the check reads and writes nothing of the computation.
void checkInterruptAtRow(arma::uword i) {
    if (i % 256 == 255) Rcpp::checkUserInterrupt();
}

[[noreturn]] void indexError(R_xlen_t index, R_xlen_t extent) {
    throw Rcpp::index_out_of_bounds("Index out of bounds: [index=%i; extent=%i].", index, extent);
}

// Mean of the cells off the main diagonal, summed row by row; NaN (0 / 0)
// when there is no such cell.
double meanMatrix(const arma::mat& x) {
    double sum = 0.0;
    double count = 0.0;
    for (arma::uword i = 0; i < x.n_rows; ++i) {
        checkInterruptAtRow(i);
        for (arma::uword j = 0; j < x.n_cols; ++j) {
            if (i != j) {
                sum += x(i, j);
                count += 1.0;
            }
        }
    }
    return sum / count;
}

// The mode of each group's first unit (units placed in modes by position,
// by the counts of units per mode); -1 for a group without units within the
// modes.
std::vector<int> groupModesFromUnits(const Rcpp::IntegerVector& clu, arma::uword nUnits,
                                     arma::uword nClusters,
                                     const Rcpp::IntegerVector& modeCounts) {
    const Rcpp::IntegerVector ends = cumulativeCounts(modeCounts);
    const arma::uword n = std::min<arma::uword>(nUnits, clu.size());
    return vellorin::firstUnitModes(clu.begin(), n, nClusters, ends.begin(), ends.size());
}

}  // namespace

int sumCounts(const Rcpp::IntegerVector& counts) {
    long long total = 0;
    for (R_xlen_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == NA_INTEGER) return NA_INTEGER;
        total += counts[i];
        if (total > INT_MAX || total <= INT_MIN) return NA_INTEGER;
    }
    return static_cast<int>(total);
}

Rcpp::IntegerVector cumulativeCounts(const Rcpp::IntegerVector& counts) {
    const R_xlen_t n = counts.size();
    Rcpp::IntegerVector result(n, NA_INTEGER);
    long long running = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        if (counts[i] == NA_INTEGER) break;
        running += counts[i];
        if (running > INT_MAX || running <= INT_MIN) break;
        result[i] = static_cast<int>(running);
    }
    return result;
}

arma::mat relationsMeans(const arma::cube& M, const Rcpp::IntegerVector& nUnitsInModes) {
    const R_xlen_t nModes = nUnitsInModes.size();
    arma::mat result(nModes, M.n_slices, arma::fill::zeros);
    const Rcpp::IntegerVector running = cumulativeCounts(nUnitsInModes);
    Rcpp::IntegerVector bounds(nModes + 1);
    bounds[0] = 0;
    for (R_xlen_t m = 0; m < nModes; ++m) bounds[m + 1] = running[m];

    for (R_xlen_t m = 0; m < nModes; ++m) {
        for (arma::uword l = 0; l < M.n_slices; ++l) {
            const std::int64_t last = std::int64_t(bounds(m + 1)) - 1;
            const std::int64_t first = bounds(m);
            // Armadillo compares the corners as unsigned 32-bit numbers and
            // rejects an empty range, a negative or NA count, and a range
            // past the network.
            const arma::cube block =
                M.subcube(static_cast<arma::uword>(first), static_cast<arma::uword>(first), l,
                          static_cast<arma::uword>(last), static_cast<arma::uword>(last), l);
            result(m, l) = meanMatrix(block.slice(0));
        }
    }
    return result;
}

void meansByBlocks(const arma::cube& M, arma::cube& IM, const Rcpp::IntegerVector& clu,
                   int nClusters, arma::mat& diagonalMeans, const arma::mat& relMeans,
                   const Rcpp::IntegerVector& modeCounts, BorderType borderType,
                   const CubeBorders& bordersMat, const MatBorders& bordersSeperate,
                   Diagonale diagonale) {
    const arma::uword K = static_cast<arma::uword>(nClusters);
    const bool seperate = diagonale == Seperate;
    const bool ownDiagonal = diagonale == Ignore || seperate;

    if (IM.n_elem > 0) {
        IM.zeros();
    } else {
        IM = arma::cube(K, K, M.n_slices, arma::fill::zeros);
    }
    arma::cube blockSums(IM);
    arma::cube blockCounts(IM);
    arma::mat newDiagonalMeans, diagonalSums, diagonalCounts;
    if (seperate) {
        newDiagonalMeans = arma::mat(K, M.n_slices, arma::fill::zeros);
        diagonalSums = newDiagonalMeans;
        diagonalCounts = newDiagonalMeans;
    }

    // Accumulate: relation, row unit, column unit.
    for (arma::uword l = 0; l < M.n_slices; ++l) {
        for (arma::uword i = 0; i < M.n_rows; ++i) {
            checkInterruptAtRow(i);
            for (arma::uword j = 0; j < M.n_cols; ++j) {
                if (i == j && diagonale == Ignore) continue;
                if (i == j && seperate) {
                    const int g = clu(i);
                    diagonalSums(g, l) += M(i, i, l);
                    diagonalCounts(g, l) += 1.0;
                    continue;
                }
                const int g = clu(i);
                const int h = clu(j);
                blockSums(g, h, l) += M(i, j, l);
                blockCounts(g, h, l) += 1.0;
            }
        }
    }

    // Means; an empty diagonal block under Ignore or Seperate takes the
    // relation mean of its group's mode: the mode of the group's first unit,
    // or, for a group without units, the mode that the walk places its row in.
    const R_xlen_t nModes = modeCounts.size();
    const std::vector<int> unitModes = ownDiagonal && M.n_slices > 0
                                           ? groupModesFromUnits(clu, M.n_rows, K, modeCounts)
                                           : std::vector<int>();
    for (arma::uword l = 0; l < IM.n_slices; ++l) {
        vellorin::ModeWalk walk;
        for (arma::uword g = 0; g < IM.n_rows; ++g) {
            if (seperate) newDiagonalMeans(g, l) = diagonalSums(g, l) / diagonalCounts(g, l);
            const R_xlen_t mode = static_cast<R_xlen_t>(
                walk.next([&](std::size_t m) { return modeCounts(static_cast<R_xlen_t>(m)); }));
            for (arma::uword h = 0; h < IM.n_cols; ++h) {
                if (h == g && blockCounts(g, g, l) == 0.0 && ownDiagonal) {
                    if (unitModes[g] >= 0) {
                        IM(g, g, l) = relMeans.at(unitModes[g], l);
                        continue;
                    }
                    // A row placed past the last mode has no relation mean.
                    if (mode >= nModes) indexError(mode, nModes);
                    IM(g, g, l) = relMeans.at(mode, l);
                } else {
                    IM(g, h, l) = blockSums(g, h, l) / blockCounts(g, h, l);
                }
            }
        }
    }

    if (borderType != None) {
        for (arma::uword l = 0; l < IM.n_slices; ++l) {
            for (arma::uword g = 0; g < IM.n_rows; ++g) {
                if (seperate) {
                    const double v = diagonalSums(g, l) / diagonalCounts(g, l);
                    newDiagonalMeans(g, l) =
                        vellorin::applyBounds(v, bordersSeperate.lower.at(g, l),
                                              bordersSeperate.upper.at(g, l), borderType);
                }
                for (arma::uword h = 0; h < IM.n_cols; ++h) {
                    IM(g, h, l) = vellorin::applyBounds(IM(g, h, l), bordersMat.getLowerAt(g, h, l),
                                                        bordersMat.getUpperAt(g, h, l), borderType);
                }
            }
        }
    }

    if (seperate) diagonalMeans = newDiagonalMeans;
}

double criterialFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                         const arma::cube& weights, const arma::cube& IM,
                         const arma::mat& diagonalMeans, Diagonale diagonale) {
    double sum = 0.0;
    for (arma::uword i = 0; i < M.n_rows; ++i) {
        checkInterruptAtRow(i);
        for (arma::uword j = 0; j < M.n_cols; ++j) {
            for (arma::uword l = 0; l < M.n_slices; ++l) {
                if (i == j && diagonale == Ignore) continue;
                double mean, weight, cell;
                if (i == j && diagonale == Seperate) {
                    const int g = clu(i);
                    mean = diagonalMeans(g, l);
                    weight = weights(i, i, l);
                    cell = M(i, i, l);
                } else {
                    const int h = clu(j);
                    const int g = clu(i);
                    mean = IM(g, h, l);
                    weight = weights(i, j, l);
                    cell = M(i, j, l);
                }
                const double deviation = cell - mean;
                const double square = deviation * deviation;
                sum += square * weight;
            }
        }
    }
    return sum;
}
