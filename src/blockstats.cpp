// Block statistics: relation means of each mode, block means of a partition
// (with the diagonal and bound treatments) and the criterion.
//
// Every sum runs in a fixed loop order, which fixes its rounding.  Elements
// are read through Armadillo's and Rcpp's checked accessors, so bad group
// numbers or short vectors end in an R error, never in a stray read.
#include "vellorin.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// One bound rule applied to one mean; every comparison with NaN fails, so a
// NaN mean never moves and a NaN bound is never taken.
double applyBounds(double v, double lo, double up, BorderType borderType) {
    if (borderType == Inside) {
        if (v < lo) return lo;
        if (v > up) return up;
        return v;
    }
    if (borderType == Outside && lo < v && v < up) {
        const double nearness = std::fabs(lo - v) - std::fabs(up - v);
        // Both bounds infinite: neither side binds, so the mean stays (the
        // halfway rule would otherwise send it to plus infinity).
        if (std::isnan(nearness)) return v;
        return nearness < 0 ? lo : up;
    }
    return v;
}

[[noreturn]] void indexError(R_xlen_t index, R_xlen_t extent) {
    throw Rcpp::index_out_of_bounds("Index out of bounds: [index=%i; extent=%i].",
                                    index, extent);
}

}  // namespace

std::vector<int> groupModesFromUnits(const Rcpp::IntegerVector& clu, arma::uword nUnits,
                                     arma::uword nClusters,
                                     const Rcpp::IntegerVector& modeCounts) {
    std::vector<int> modes(nClusters, -1);
    const Rcpp::IntegerVector ends = cumulativeCounts(modeCounts);
    const arma::uword n = std::min<arma::uword>(nUnits, clu.size());
    R_xlen_t m = 0;
    for (arma::uword i = 0; i < n; ++i) {
        while (m < ends.size() && ends[m] != NA_INTEGER && ends[m] <= static_cast<int>(i)) ++m;
        if (m >= ends.size() || ends[m] == NA_INTEGER) break;
        const int g = clu[i];
        if (g >= 0 && static_cast<arma::uword>(g) < nClusters && modes[g] < 0) {
            modes[g] = static_cast<int>(m);
        }
    }
    return modes;
}

// Mean of the cells off the main diagonal, summed row by row; NaN (0 / 0)
// when there is no such cell.
double meanMatrix(const arma::mat& x) {
    double sum = 0.0;
    double count = 0.0;
    for (arma::uword i = 0; i < x.n_rows; ++i) {
        for (arma::uword j = 0; j < x.n_cols; ++j) {
            if (i != j) {
                sum += x(i, j);
                count += 1.0;
            }
        }
    }
    return sum / count;
}

arma::mat relationsMeans(const arma::cube& M,
                         const Rcpp::IntegerVector& nUnitsInModes) {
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

void meansByBlocks(const arma::cube& M, arma::cube& IM,
                   const Rcpp::IntegerVector& clu, int nClusters,
                   arma::mat& diagonalMeans, const arma::mat& relMeans,
                   const Rcpp::IntegerVector& modeCounts, BorderType borderType,
                   const CubeBorders& bordersMat,
                   const MatBorders& bordersSeperate, Diagonale diagonale) {
    const arma::uword K = static_cast<arma::uword>(nClusters);
    const bool seperate = diagonale == 2;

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
            for (arma::uword j = 0; j < M.n_cols; ++j) {
                if (i == j && diagonale == 1) continue;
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
    const std::vector<int> unitModes =
        (diagonale == 1 || seperate) && M.n_slices > 0
            ? groupModesFromUnits(clu, M.n_rows, K, modeCounts)
            : std::vector<int>();
    for (arma::uword l = 0; l < IM.n_slices; ++l) {
        R_xlen_t mode = 0;
        int rowsInMode = 0;
        for (arma::uword g = 0; g < IM.n_rows; ++g) {
            if (seperate) newDiagonalMeans(g, l) = diagonalSums(g, l) / diagonalCounts(g, l);
            if (rowsInMode < modeCounts(mode)) {
                ++rowsInMode;
            } else {
                ++mode;
                rowsInMode = 1;
            }
            for (arma::uword h = 0; h < IM.n_cols; ++h) {
                if (h == g && blockCounts(g, g, l) == 0.0 && (diagonale == 1 || seperate)) {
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
                    newDiagonalMeans(g, l) = applyBounds(v, bordersSeperate.lower.at(g, l),
                                                         bordersSeperate.upper.at(g, l), borderType);
                }
                for (arma::uword h = 0; h < IM.n_cols; ++h) {
                    IM(g, h, l) = applyBounds(IM(g, h, l), bordersMat.getLowerAt(g, h, l),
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
        for (arma::uword j = 0; j < M.n_cols; ++j) {
            for (arma::uword l = 0; l < M.n_slices; ++l) {
                if (i == j && diagonale == 1) continue;
                double mean, weight, cell;
                if (i == j && diagonale == 2) {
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

#ifndef VELLORIN_CHECKED_ONLY
// ---------------------------------------------------------------------------
// Fast path: the same sums in the same order per accumulator, read through
// raw pointers from row copies of the network (copied band by band when the
// caller has none).  Block sums visit row unit, relation, column unit: each
// accumulator still receives its cells row by row and, within a row, column
// by column, as the checked loop (relation, row, column) adds them, because
// different relations never share an accumulator.  The criterion, a single
// sum, keeps its order (row, column, relation) exactly.

bool sameShape(const arma::cube& a, const arma::cube& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols && a.n_slices == b.n_slices;
}

bool blockInputsFit(const arma::cube& M, const Rcpp::IntegerVector& clu,
                    int nClusters, const Rcpp::IntegerVector& nUnitsInModes,
                    ModeLayout& layout) {
    const std::size_t N = M.n_rows;
    if (N == 0 || M.n_cols != N || M.n_slices == 0) return false;
    if (static_cast<std::size_t>(clu.size()) != N) return false;
    if (nClusters <= 0 || static_cast<std::size_t>(nClusters) > N) return false;
    const R_xlen_t nModes = nUnitsInModes.size();
    if (nModes == 0) return false;
    const int* counts = nUnitsInModes.begin();
    std::size_t total = 0;
    for (R_xlen_t m = 0; m < nModes; ++m) {
        if (counts[m] == NA_INTEGER || counts[m] <= 0) return false;
        total += static_cast<std::size_t>(counts[m]);
        if (total > N) return false;
    }
    if (total != N) return false;
    const int* groups = clu.begin();
    for (std::size_t i = 0; i < N; ++i) {
        if (groups[i] < 0 || groups[i] >= nClusters) return false;
    }

    layout.unitStart.assign(nModes + 1, 0);
    layout.unitMode.resize(N);
    for (R_xlen_t m = 0; m < nModes; ++m) {
        layout.unitStart[m + 1] = layout.unitStart[m] + counts[m];
        for (std::size_t i = layout.unitStart[m]; i < layout.unitStart[m + 1]; ++i) {
            layout.unitMode[i] = static_cast<int>(m);
        }
    }
    // The mode walk of the block means; K <= N keeps it within the modes.
    layout.rowMode.resize(nClusters);
    int mode = 0, rowsInMode = 0;
    for (int g = 0; g < nClusters; ++g) {
        if (rowsInMode < counts[mode]) {
            ++rowsInMode;
        } else {
            ++mode;
            rowsInMode = 1;
        }
        layout.rowMode[g] = mode;
    }
    return true;
}

WorkArray::WorkArray(std::size_t n) : data(nullptr) {
    const std::size_t bytes = n * sizeof(double);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t huge = std::size_t(1) << 21;
    if (bytes >= huge) {
        void* p = nullptr;
        if (posix_memalign(&p, huge, bytes) == 0) {
            madvise(p, bytes, MADV_HUGEPAGE);  // a hint: failure costs nothing
            data = static_cast<double*>(p);
            return;
        }
    }
#endif
    data = static_cast<double*>(std::malloc(bytes > 0 ? bytes : 1));
    if (!data) throw std::bad_alloc();
}

WorkArray::~WorkArray() { std::free(data); }

void copyRows(const double* __restrict__ x, std::size_t N, std::size_t R,
              std::size_t first, std::size_t end, double* __restrict__ out) {
    // Tiles of up to 512 rows (a 4 KB page of each column) by 32 columns:
    // the tile's lines for eight rows stay in the first-level cache while
    // each output row is written in order.
    const std::size_t nn = N * N, rowTile = 512, colTile = 32;
    for (std::size_t i0 = first; i0 < end; i0 += rowTile) {
        const std::size_t i1 = std::min(end, i0 + rowTile);
        for (std::size_t j0 = 0; j0 < N; j0 += colTile) {
            const std::size_t j1 = std::min(N, j0 + colTile);
            for (std::size_t i = i0; i < i1; ++i) {
                double* to = out + ((i - first) * N + j0) * R;
                const double* from = x + i + j0 * N;
                for (std::size_t j = j0; j < j1; ++j, from += N) {
                    for (std::size_t l = 0; l < R; ++l) *to++ = from[l * nn];
                }
            }
        }
    }
}

namespace {

// Rows per band of the evaluation buffers.
const std::size_t bandRows = 128;

// Rows of M, cell (j, l) of a row at row[j * R + l]: from the row copy
// when there is one, otherwise copied a band of rows at a time into a small
// buffer.
class RowSource {
public:
    explicit RowSource(const NetworkView& v)
        : net(v), band(v.rowsM ? 0 : bandRows * v.N * v.R) {}
    const double* row(std::size_t i) {
        const std::size_t stride = net.N * net.R;
        if (net.rowsM) return net.rowsM + i * stride;
        if (!filled || i < first || i >= first + bandRows) {
            first = i - i % bandRows;
            copyRows(net.M, net.N, net.R, first, std::min(net.N, first + bandRows), band.get());
            filled = true;
        }
        return band.get() + (i - first) * stride;
    }

private:
    const NetworkView& net;
    WorkArray band;
    std::size_t first = 0;
    bool filled = false;
};

// Adds the cells of columns j0 .. j1 - 1 of one row to their block sums,
// for P relations side by side (their accumulators are disjoint, so the
// additions of one relation can overlap those of the other).  With
// `mode` set, each cell also goes to its relation's running mode sum.
template <int P, bool Mode>
inline void addColumns(double* const* rowSums, double* rel, const double* cell,
                       std::size_t step, const int* clu, std::size_t j0, std::size_t j1) {
    double r[P];
    for (int p = 0; p < P; ++p) r[p] = rel[p];
    for (std::size_t j = j0; j < j1; ++j) {
        const int h = clu[j];
        for (int p = 0; p < P; ++p) {
            const double x = cell[j * step + p];
            rowSums[p][h] += x;
            if (Mode) r[p] += x;
        }
    }
    for (int p = 0; p < P; ++p) rel[p] = r[p];
}

// Row i of relations l .. l + P - 1: the block sums, the diagonal cell in
// its place between columns i - 1 and i + 1, and the mode sums (relSums,
// when given) over the other units of the row's mode.
template <int P>
void addRow(const double* row, const int* clu, std::size_t N, std::size_t R, std::size_t K,
            std::size_t i, std::size_t l, std::size_t first, std::size_t end, int m,
            Diagonale diagonale, double* sums, double* diagonalSums, double* relSums) {
    const std::size_t g = clu[i];
    double* rowSums[P];
    double rel[P];
    for (int p = 0; p < P; ++p) {
        rowSums[p] = sums + (l + p) * K * K + g * K;
        rel[p] = relSums ? relSums[m * R + l + p] : 0.0;
    }
    const double* cell = row + l;
    addColumns<P, false>(rowSums, rel, cell, R, clu, 0, first);
    if (relSums) {
        addColumns<P, true>(rowSums, rel, cell, R, clu, first, i);
    } else {
        addColumns<P, false>(rowSums, rel, cell, R, clu, first, i);
    }
    for (int p = 0; p < P; ++p) {
        if (diagonale == Same) rowSums[p][g] += cell[i * R + p];
        if (diagonale == Seperate) diagonalSums[g * R + l + p] += cell[i * R + p];
    }
    if (relSums) {
        addColumns<P, true>(rowSums, rel, cell, R, clu, i + 1, end);
        for (int p = 0; p < P; ++p) relSums[m * R + l + p] = rel[p];
    } else {
        addColumns<P, false>(rowSums, rel, cell, R, clu, i + 1, end);
    }
    addColumns<P, false>(rowSums, rel, cell, R, clu, end, N);
}

// Block sums by [l][g][h], diagonal sums by [g][l] and, when relSums is
// given, the off-diagonal sums of each mode by [m][l].  Rows in order;
// within a row, relations two at a time, each pair column by column.
void accumulateBlocks(const NetworkView& v, const int* clu, std::size_t K,
                      const ModeLayout& layout, Diagonale diagonale,
                      double* sums, double* diagonalSums, double* relSums) {
    const std::size_t N = v.N, R = v.R;
    RowSource rows(v);
    for (std::size_t i = 0; i < N; ++i) {
        const double* row = rows.row(i);
        const int m = layout.unitMode[i];
        const std::size_t first = layout.unitStart[m], end = layout.unitStart[m + 1];
        std::size_t l = 0;
        for (; l + 2 <= R; l += 2) {
            addRow<2>(row, clu, N, R, K, i, l, first, end, m, diagonale, sums, diagonalSums, relSums);
        }
        if (l < R) addRow<1>(row, clu, N, R, K, i, l, first, end, m, diagonale, sums, diagonalSums, relSums);
    }
}

// The criterion's terms (M - mean)^2 * W of rows i0 .. i1 - 1, stored by
// row, column, relation; read in tiles of 32 columns like copyRows.
// Diagonal cells are measured against the block mean here and fixed up by
// the caller.
void bandTerms(const NetworkView& v, const int* clu, std::size_t K, const double* means,
               std::size_t i0, std::size_t i1, double* __restrict__ out) {
    const std::size_t N = v.N, R = v.R, nn = N * N, colTile = 32;
    for (std::size_t j0 = 0; j0 < N; j0 += colTile) {
        const std::size_t j1 = std::min(N, j0 + colTile);
        for (std::size_t i = i0; i < i1; ++i) {
            double* to = out + ((i - i0) * N + j0) * R;
            const double* rowMeans = means + clu[i] * K * R;
            for (std::size_t j = j0; j < j1; ++j) {
                const double* mean = rowMeans + clu[j] * R;
                const double* m = v.M + i + j * N;
                const double* w = v.W + i + j * N;
                for (std::size_t l = 0; l < R; ++l) {
                    const double deviation = m[l * nn] - mean[l];
                    const double square = deviation * deviation;
                    *to++ = square * w[l * nn];
                }
            }
        }
    }
}

// Adds row i's cells to the criterion's running sum, in column, relation
// order.  Not inlined: across the band refills of the caller the compiler
// would keep the sum in memory, lengthening every addition.
__attribute__((noinline)) double addRowTerms(double sum, const double* rowM, const double* rowW,
                                             const int* clu, std::size_t N, std::size_t R,
                                             std::size_t i, const double* rowMeans,
                                             const double* diagonalMean, Diagonale diagonale) {
    for (std::size_t j = 0; j < N; ++j) {
        const double* mean = rowMeans + clu[j] * R;
        if (j == i) {
            if (diagonale == Ignore) continue;
            if (diagonale == Seperate) mean = diagonalMean;
        }
        for (std::size_t l = 0; l < R; ++l) {
            const double deviation = rowM[j * R + l] - mean[l];
            const double square = deviation * deviation;
            sum += square * rowW[j * R + l];
        }
    }
    return sum;
}

// Adds a band's precomputed terms, row by row, column by column, relation
// by relation; under Ignore the diagonal cell is passed over.
__attribute__((noinline)) double addBandTerms(double sum, const double* terms, std::size_t N,
                                              std::size_t R, std::size_t i0, std::size_t i1,
                                              bool skipDiagonal) {
    for (std::size_t i = i0; i < i1; ++i) {
        const double* row = terms + (i - i0) * N * R;
        for (std::size_t j = 0; j < N; ++j) {
            if (skipDiagonal && j == i) continue;
            for (std::size_t l = 0; l < R; ++l) sum += row[j * R + l];
        }
    }
    return sum;
}

double criterionSum(const NetworkView& v, const int* clu, std::size_t K,
                    const double* means, const double* diagonal, Diagonale diagonale) {
    const std::size_t N = v.N, R = v.R;
    double sum = 0.0;
    if (v.rowsM) {
        for (std::size_t i = 0; i < N; ++i) {
            const std::size_t g = clu[i];
            sum = addRowTerms(sum, v.rowsM + i * N * R, v.rowsW + i * N * R, clu, N, R, i,
                              means + g * K * R, diagonal + g * R, diagonale);
        }
        return sum;
    }
    // Without a row copy: each band's terms are computed in storage order
    // and then added in the criterion's order.
    const WorkArray terms(bandRows * N * R);
    for (std::size_t i0 = 0; i0 < N; i0 += bandRows) {
        const std::size_t i1 = std::min(N, i0 + bandRows);
        bandTerms(v, clu, K, means, i0, i1, terms.get());
        if (diagonale == Seperate) {
            for (std::size_t i = i0; i < i1; ++i) {
                const double* mean = diagonal + clu[i] * R;
                double* to = terms.get() + ((i - i0) * N + i) * R;
                for (std::size_t l = 0; l < R; ++l) {
                    const double deviation = v.M[i + i * N + l * N * N] - mean[l];
                    const double square = deviation * deviation;
                    to[l] = square * v.W[i + i * N + l * N * N];
                }
            }
        }
        sum = addBandTerms(sum, terms.get(), N, R, i0, i1, diagonale == Ignore);
    }
    return sum;
}

}  // namespace

void meansByBlocksFast(const NetworkView& net, const int* clu, int nClusters,
                       const ModeLayout& layout, arma::cube& IM,
                       arma::mat& diagonalMeans, arma::mat& relMeans,
                       BorderType borderType, const CubeBorders& bordersMat,
                       const MatBorders& bordersSeperate, Diagonale diagonale) {
    const std::size_t K = nClusters, R = net.R, N = net.N;
    const std::size_t nModes = layout.unitStart.size() - 1;
    const bool seperate = diagonale == Seperate;
    const bool withRelations = relMeans.n_elem == 0;

    std::vector<double> sums(K * K * R, 0.0), diagonalSums(seperate ? K * R : 0, 0.0);
    std::vector<double> relSums(withRelations ? nModes * R : 0, 0.0);
    accumulateBlocks(net, clu, K, layout, diagonale, sums.data(), diagonalSums.data(),
                     withRelations ? relSums.data() : nullptr);

    if (withRelations) {
        // Mean of the off-diagonal cells of each mode: n (n - 1) of them.
        relMeans.set_size(nModes, R);
        for (std::size_t m = 0; m < nModes; ++m) {
            const double n = double(layout.unitStart[m + 1] - layout.unitStart[m]);
            for (std::size_t l = 0; l < R; ++l) relMeans.at(m, l) = relSums[m * R + l] / (n * (n - 1.0));
        }
    }

    // Cell counts follow from the group sizes; as doubles they are exact.
    std::vector<double> sizes(K, 0.0);
    for (std::size_t i = 0; i < N; ++i) sizes[clu[i]] += 1.0;
    // The mode of each group: that of its first unit, or the walk's for a
    // group without units.
    std::vector<int> groupMode(layout.rowMode);
    std::vector<char> seen(K, 0);
    for (std::size_t i = 0; i < N; ++i) {
        if (seen[clu[i]]) continue;
        seen[clu[i]] = 1;
        groupMode[clu[i]] = layout.unitMode[i];
    }

    IM.set_size(K, K, R);
    arma::mat newDiagonalMeans;
    if (seperate) newDiagonalMeans.set_size(K, R);
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t g = 0; g < K; ++g) {
            if (seperate) {
                double v = diagonalSums[g * R + l] / sizes[g];
                if (borderType != None) {
                    v = applyBounds(v, bordersSeperate.lower.at(g, l),
                                    bordersSeperate.upper.at(g, l), borderType);
                }
                newDiagonalMeans.at(g, l) = v;
            }
            const double* rowSums = sums.data() + l * K * K + g * K;
            for (std::size_t h = 0; h < K; ++h) {
                double count = sizes[g] * sizes[h];
                if (h == g && diagonale != Same) count -= sizes[g];
                double v;
                if (h == g && count == 0.0 && diagonale != Same) {
                    v = relMeans.at(groupMode[g], l);
                } else {
                    v = rowSums[h] / count;
                }
                if (borderType != None) {
                    v = applyBounds(v, bordersMat.getLowerAt(g, h, l),
                                    bordersMat.getUpperAt(g, h, l), borderType);
                }
                IM.at(g, h, l) = v;
            }
        }
    }
    if (seperate) diagonalMeans = newDiagonalMeans;
}

double criterialFunctionFast(const NetworkView& net, const int* clu,
                             const arma::cube& IM, const arma::mat& diagonalMeans,
                             Diagonale diagonale) {
    const std::size_t K = IM.n_rows, R = net.R;
    // Means by [g][h][l] and diagonal means by [g][l], so that the relation
    // loop reads them contiguously.
    std::vector<double> means(K * K * R), diagonal(diagonale == Seperate ? K * R : 0);
    for (std::size_t g = 0; g < K; ++g) {
        for (std::size_t h = 0; h < K; ++h) {
            for (std::size_t l = 0; l < R; ++l) means[(g * K + h) * R + l] = IM.at(g, h, l);
        }
        if (diagonal.empty()) continue;
        for (std::size_t l = 0; l < R; ++l) diagonal[g * R + l] = diagonalMeans.at(g, l);
    }
    return criterionSum(net, clu, K, means.data(), diagonal.data(), diagonale);
}
#endif
