// Dense networks as plain arrays, and their rows.  The network M and its
// weights W are N x N x R, column-major (cell (i, j, l) at i + j N + l N N),
// while every sum of the model runs row by row; so the kernels read rows from
// row copies (cell (i, j, l) at (i N + j) R + l), made whole for the
// optimisation or a band at a time for a single evaluation.
#ifndef VELLORIN_ROWS_H
#define VELLORIN_ROWS_H

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vellorin {

// A network and its weights (W may be null when no kernel reads it) and,
// when present, their whole row copies.  sharedWeightRow: every weight is 1
// and rowsW holds one row of ones that stands for every row.
struct NetworkView {
    const double* M;
    const double* W;
    const double* rowsM;
    const double* rowsW;
    std::size_t N;
    std::size_t R;
    bool sharedWeightRow = false;

    // Row i of the row copy of W.
    const double* weightRow(std::size_t i) const { return rowsW + (sharedWeightRow ? 0 : i * N * R); }
};

// A large working array of doubles, left uninitialised.  Where the system
// offers transparent huge pages it asks for them, which saves most page
// faults on first touch and most TLB misses afterwards.
class WorkArray {
public:
    explicit WorkArray(std::size_t n) : data(nullptr) {
        if (n > static_cast<std::size_t>(-1) / sizeof(double)) throw std::bad_alloc();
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
    ~WorkArray() { std::free(data); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    double* get() const { return data; }

private:
    double* data;
};

// Copies rows first .. end - 1 of the cube x (N x N x R) into out by row,
// then column, then relation.  Tiles of up to 512 rows (a 4 KB page of each
// column) by 32 columns: the tile's lines for eight rows stay in the
// first-level cache while each output row is written in order, and the
// column-major cube is read a cache line at a time without thrashing the TLB.
inline void copyRows(const double* __restrict__ x, std::size_t N, std::size_t R,
                     std::size_t first, std::size_t end, double* __restrict__ out) {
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

// Rows between two interrupt checks of the kernels that take them.
const std::size_t rowsPerCheck = 256;

// A kernel's interrupt check that does nothing (single evaluations).
struct NoInterrupt {
    void operator()() const {}
};

// Rows per band when there is no whole row copy.
const std::size_t bandRows = 128;

// Rows of M, cell (j, l) of a row at row[j * R + l]: from the row copy when
// there is one, otherwise copied a band of rows at a time into a small buffer.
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

}  // namespace vellorin

#endif
