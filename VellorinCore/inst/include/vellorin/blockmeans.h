// Block means of a regular partition (see regularLayout), bit for bit as the
// checked code computes them.  Every block sum still receives its cells row
// by row and, within a row, column by column; what changes is only where the
// running sum is kept: the columns of a row are visited group by group (in
// column order within each group), so each block sum stays in a register
// across all of its columns of the row, and several groups' sums advance side
// by side.  Cell counts follow from the group sizes; as doubles they are exact.
#ifndef VELLORIN_BLOCKMEANS_H
#define VELLORIN_BLOCKMEANS_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "layout.h"
#include "options.h"
#include "rows.h"

namespace vellorin {

// The columns of the network listed group by group, in column order within
// each group: those of group h are column[start[h]] .. column[start[h + 1] - 1].
struct ColumnOrder {
    std::vector<std::size_t> start;
    std::vector<std::size_t> column;

    void build(const int* clu, std::size_t N, std::size_t K) {
        start.assign(K + 1, 0);
        for (std::size_t j = 0; j < N; ++j) ++start[clu[j] + 1];
        for (std::size_t h = 0; h < K; ++h) start[h + 1] += start[h];
        column.resize(N);
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (std::size_t j = 0; j < N; ++j) column[next[clu[j]]++] = j;
    }
};

namespace detail {

// Adds the cells of C groups of one row and relation to their sums, the
// groups side by side: cell (j, l) of the row at cells[j * R].
template <int C>
inline void addGroups(const double* cells, std::size_t R, const std::size_t* const* columns,
                      const std::size_t* counts, double* const* sums) {
    double acc[C];
    std::size_t common = counts[0];
    for (int c = 0; c < C; ++c) {
        acc[c] = *sums[c];
        common = std::min(common, counts[c]);
    }
    for (std::size_t k = 0; k < common; ++k) {
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) acc[c] += cells[columns[c][k] * R];
    }
    for (int c = 0; c < C; ++c) {
        for (std::size_t k = common; k < counts[c]; ++k) acc[c] += cells[columns[c][k] * R];
        *sums[c] = acc[c];
    }
}

// Row i's block sums in relation l, rowSums[h] for column group h.  Under
// Ignore and Seperate the diagonal cell is left out of its group's sum.
inline void addRowByGroups(const double* row, std::size_t R, std::size_t l, std::size_t i,
                           std::size_t ownGroup, bool skipDiagonal, const ColumnOrder& order,
                           std::size_t K, double* rowSums) {
    const double* cells = row + l;
    const std::size_t* columns[4];
    std::size_t counts[4];
    double* sums[4];
    int c = 0;
    for (std::size_t h = 0; h <= K; ++h) {
        if (h < K && !(skipDiagonal && h == ownGroup) && order.start[h + 1] > order.start[h]) {
            columns[c] = order.column.data() + order.start[h];
            counts[c] = order.start[h + 1] - order.start[h];
            sums[c] = rowSums + h;
            ++c;
        }
        if (c == 4 || (h == K && c > 0)) {
            switch (c) {
            case 1: addGroups<1>(cells, R, columns, counts, sums); break;
            case 2: addGroups<2>(cells, R, columns, counts, sums); break;
            case 3: addGroups<3>(cells, R, columns, counts, sums); break;
            default: addGroups<4>(cells, R, columns, counts, sums); break;
            }
            c = 0;
        }
    }
    if (!skipDiagonal) return;
    // The row's own group without its diagonal cell, still in column order.
    double acc = rowSums[ownGroup];
    for (std::size_t k = order.start[ownGroup]; k < order.start[ownGroup + 1]; ++k) {
        const std::size_t j = order.column[k];
        if (j != i) acc += cells[j * R];
    }
    rowSums[ownGroup] = acc;
}

// The off-diagonal cells of row i within its mode (columns first .. end - 1
// but i), in column order, added to the running mode sum of relation l.
inline double addModeCells(double sum, const double* row, std::size_t R, std::size_t l,
                           std::size_t i, std::size_t first, std::size_t end) {
    for (std::size_t j = first; j < i; ++j) sum += row[j * R + l];
    for (std::size_t j = i + 1; j < end; ++j) sum += row[j * R + l];
    return sum;
}

// Rows of one relation per band of the column-major path below: the band's
// row copy (bandRows x N doubles) stays in the cache, and each column of
// the relation is read in runs of this many rows.
const std::size_t relationBandRows = 64;

// How many columns ahead copyRelationBand() fetches.
const std::size_t copyAhead = 16;

// Rows i0 .. i1 - 1 of relation l of the column-major cube M (N x N x R)
// into out by row (cell (i, j) at (i - i0) N + j).  Four columns at a time,
// so that each row of the copy is written four cells at a time.
inline void copyRelationBand(const double* __restrict__ M, std::size_t N, std::size_t l,
                             std::size_t i0, std::size_t i1, double* __restrict__ out) {
    const double* slice = M + l * N * N + i0;
    const std::size_t B = i1 - i0;
    std::size_t j = 0;
    for (; j + 4 <= N; j += 4) {
        // The runs of the columns copyAhead on are fetched ahead.
        if (j + copyAhead + 4 <= N) {
            for (std::size_t c = 0; c < 4; ++c) {
                const char* run = reinterpret_cast<const char*>(slice + (j + copyAhead + c) * N);
                for (std::size_t b = 0; b < B * sizeof(double); b += 64) __builtin_prefetch(run + b);
            }
        }
        const double* __restrict__ c0 = slice + j * N;
        const double* __restrict__ c1 = c0 + N;
        const double* __restrict__ c2 = c1 + N;
        const double* __restrict__ c3 = c2 + N;
        for (std::size_t r = 0; r < B; ++r) {
            double* __restrict__ to = out + r * N + j;
            to[0] = c0[r]; to[1] = c1[r]; to[2] = c2[r]; to[3] = c3[r];
        }
    }
    for (; j < N; ++j) {
        for (std::size_t r = 0; r < B; ++r) out[r * N + j] = slice[j * N + r];
    }
}

}  // namespace detail

// Working arrays of the block means, kept from call to call.
struct BlockMeansWork {
    ColumnOrder order;
    std::vector<double> sums;          // [l][g][h]
    std::vector<double> diagonalSums;  // [g][l]
    std::vector<double> sizes;         // group sizes, as doubles
    std::vector<double> relMeans;      // [m][l]; empty until the first call
};

// Block means IM (K x K x R, column-major) and, under Seperate, diagonal
// means (K x R, column-major) of partition clu, with the bounds applied.
// The first call of a work record that needs them also computes the
// relation means of each mode (the mean of the off-diagonal cells of the mode's units, summed row
// by row), which empty diagonal blocks take under Ignore and Seperate.
// interrupt() is called every rowsPerCheck rows (it may throw).
template <class Interrupt = NoInterrupt>
void denseBlockMeans(const NetworkView& net, const int* clu, const ModeLayout& layout,
                     Diagonale diagonale, const BlockBounds& bounds, double* IM,
                     double* diagonalMeans, BlockMeansWork& work,
                     Interrupt interrupt = Interrupt()) {
    const std::size_t N = net.N, R = net.R, K = layout.K;
    const std::size_t nModes = layout.unitStart.size() - 1;
    const bool seperate = diagonale == Seperate;
    const bool skipDiagonal = diagonale != Same;
    // The relation means (one sum over all cells of a mode) are needed only
    // by an empty diagonal block: a group of at most one unit under Ignore
    // or Seperate.
    work.sizes.assign(K, 0.0);
    for (std::size_t i = 0; i < N; ++i) work.sizes[clu[i]] += 1.0;
    bool emptyDiagonal = false;
    for (std::size_t g = 0; g < K; ++g) emptyDiagonal = emptyDiagonal || work.sizes[g] <= 1.0;
    const bool withRelations = work.relMeans.empty() && skipDiagonal && emptyDiagonal;

    work.order.build(clu, N, K);
    work.sums.assign(K * K * R, 0.0);
    work.diagonalSums.assign(seperate ? K * R : 0, 0.0);
    std::vector<double> relSums(withRelations ? nModes * R : 0, 0.0);
    if (!net.rowsM) {
        // No row copy: relation by relation, a short band of rows at a time
        // from the column-major cube.  Each sum is of one relation, so it
        // still receives its cells row by row and column by column.
        const std::size_t B = detail::relationBandRows;
        const WorkArray band(B * N);
        std::size_t rowsDone = 0;
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t i0 = 0; i0 < N; i0 += B) {
                const std::size_t i1 = std::min(N, i0 + B);
                detail::copyRelationBand(net.M, N, l, i0, i1, band.get());
                for (std::size_t i = i0; i < i1; ++i, ++rowsDone) {
                    if (rowsDone > 0 && rowsDone % rowsPerCheck == 0) interrupt();
                    const double* row = band.get() + (i - i0) * N;
                    const std::size_t g = clu[i];
                    detail::addRowByGroups(row, 1, 0, i, g, skipDiagonal, work.order, K,
                                           work.sums.data() + (l * K + g) * K);
                    if (seperate) work.diagonalSums[g * R + l] += row[i];
                    if (withRelations) {
                        const int m = layout.unitMode[i];
                        relSums[m * R + l] = detail::addModeCells(relSums[m * R + l], row, 1, 0, i,
                                                                  layout.unitStart[m],
                                                                  layout.unitStart[m + 1]);
                    }
                }
            }
        }
    } else {
        // The whole row copy of the optimisation.
        RowSource rows(net);
        for (std::size_t i = 0; i < N; ++i) {
            if (i > 0 && i % rowsPerCheck == 0) interrupt();
            const double* row = rows.row(i);
            const std::size_t g = clu[i];
            for (std::size_t l = 0; l < R; ++l) {
                detail::addRowByGroups(row, R, l, i, g, skipDiagonal, work.order, K,
                                       work.sums.data() + (l * K + g) * K);
                if (seperate) work.diagonalSums[g * R + l] += row[i * R + l];
            }
            if (withRelations) {
                const int m = layout.unitMode[i];
                for (std::size_t l = 0; l < R; ++l) {
                    relSums[m * R + l] = detail::addModeCells(relSums[m * R + l], row, R, l, i,
                                                              layout.unitStart[m],
                                                              layout.unitStart[m + 1]);
                }
            }
        }
    }
    if (withRelations) {
        // n (n - 1) off-diagonal cells in a mode of n units.
        work.relMeans.resize(nModes * R);
        for (std::size_t m = 0; m < nModes; ++m) {
            const double n = double(layout.unitStart[m + 1] - layout.unitStart[m]);
            for (std::size_t l = 0; l < R; ++l) {
                work.relMeans[m * R + l] = relSums[m * R + l] / (n * (n - 1.0));
            }
        }
    }

    const std::vector<int> groupMode = diagonalModes(layout, clu);
    const std::vector<double>& sizes = work.sizes;
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t g = 0; g < K; ++g) {
            if (seperate) {
                double v = work.diagonalSums[g * R + l] / sizes[g];
                if (bounds.type != None) {
                    v = applyBounds(v, bounds.diagonalLower[g + l * K],
                                    bounds.diagonalUpper[g + l * K], bounds.type);
                }
                diagonalMeans[g + l * K] = v;
            }
            const double* rowSums = work.sums.data() + (l * K + g) * K;
            for (std::size_t h = 0; h < K; ++h) {
                double count = sizes[g] * sizes[h];
                if (h == g && skipDiagonal) count -= sizes[g];
                double v;
                if (h == g && count == 0.0 && skipDiagonal) {
                    v = work.relMeans[groupMode[g] * R + l];
                } else {
                    v = rowSums[h] / count;
                }
                const std::size_t at = g + h * K + l * K * K;
                if (bounds.type != None) v = applyBounds(v, bounds.lower[at], bounds.upper[at], bounds.type);
                IM[at] = v;
            }
        }
    }
}

}  // namespace vellorin

#endif
