// R entry point of the block statistics (vellorin/block_statistics.h) of one
// or more partitions of the network a search reads: a dense array with its
// weights (and mask of missing cells), or a sparse network handle.  The
// block means and the criterion come from the engine's own kernels, so they
// equal those of the search bit for bit.  Every argument is checked here on
// the calling thread; the partitions may then run on threads, each with its
// own working arrays, and the results do not depend on their number.
#include <Rcpp.h>

#include <memory>
#include <string>
#include <vector>

#include <vellorin/block_statistics.h>
#include <vellorin/blockmeans.h>
#include <vellorin/criterion.h>
#include <vellorin/dense.h>
#include <vellorin/dense_masked.h>
#include <vellorin/engine_sparse.h>
#include <vellorin/layout.h>
#include <vellorin/memory.h>
#include <vellorin/sparse_kernels.h>
#include <vellorin/threads.h>

#include "arguments.h"
#include "cell_mask.h"
#include "model_options.h"
#include "mode_layout.h"
#include "network_handle.h"

namespace {

const int maxThreads = 1024;

// The kernels on worker threads never call R.
struct QuietHost {
    static void checkInterrupt() {}
    [[noreturn]] static void cannotFill(int group, int mode) {
        throw std::runtime_error(vellorin::cannotFillMessage(group, mode));
    }
};

// One partition's results.
struct Evaluation {
    std::vector<double> means, diagMeans;
    double criterion = 0.0, selfTies = 0.0;
    vellorin::BlockStatistics stats;
};

// The partitions, an integer matrix units x partitions; each unit in a
// group of its mode.
std::vector<const int*> partitionColumns(SEXP partitions, const std::vector<int>& unitCounts,
                                         const std::vector<int>& groupCounts) {
    std::size_t N = 0;
    for (int n : unitCounts) N += static_cast<std::size_t>(n);
    if (TYPEOF(partitions) != INTSXP || !Rf_isMatrix(partitions) ||
        static_cast<std::size_t>(Rf_nrows(partitions)) != N || Rf_ncols(partitions) < 1) {
        Rcpp::stop("'partitions' must be an integer matrix with one row per unit and a column per partition");
    }
    const int P = Rf_ncols(partitions);
    std::vector<const int*> out(P);
    for (int p = 0; p < P; ++p) {
        const int* clu = INTEGER(partitions) + static_cast<std::size_t>(p) * N;
        std::size_t u = 0;
        int g0 = 0;
        for (std::size_t m = 0; m < unitCounts.size(); ++m) {
            for (int i = 0; i < unitCounts[m]; ++i, ++u) {
                if (clu[u] == NA_INTEGER || clu[u] < g0 || clu[u] >= g0 + groupCounts[m]) {
                    Rcpp::stop("'partitions': in partition %d, unit %d is not in a group of its mode", p + 1,
                               static_cast<int>(u) + 1);
                }
            }
            g0 += groupCounts[m];
        }
        out[p] = clu;
    }
    return out;
}

std::vector<int> positiveCounts(SEXP x, const char* name) {
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) < 1) Rcpp::stop("'%s' must be an integer vector, one entry per mode", name);
    std::vector<int> out(INTEGER(x), INTEGER(x) + Rf_xlength(x));
    for (int v : out) {
        if (v == NA_INTEGER || v < 1) Rcpp::stop("'%s' must hold positive counts", name);
    }
    return out;
}

Rcpp::NumericVector array3(const std::vector<double>& v, std::size_t a, std::size_t b, std::size_t c) {
    Rcpp::NumericVector out(v.begin(), v.end());
    out.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
    return out;
}

SEXP matrixOrNull(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    if (v.empty()) return R_NilValue;
    Rcpp::NumericMatrix out(static_cast<int>(rows), static_cast<int>(cols), v.begin());
    return out;
}

Rcpp::List statisticsList(const Evaluation& e) {
    const vellorin::BlockStatistics& s = e.stats;
    const std::size_t K = s.K, R = s.R, N = s.N;
    SEXP diag = R_NilValue;
    Rcpp::List diagList;
    if (s.seperate) {
        diagList = Rcpp::List::create(Rcpp::Named("cells") = matrixOrNull(s.diagCells, K, R),
                                      Rcpp::Named("n") = matrixOrNull(s.diagCounted, K, R),
                                      Rcpp::Named("S") = matrixOrNull(s.diagSum, K, R),
                                      Rcpp::Named("Q") = matrixOrNull(s.diagSquares, K, R),
                                      Rcpp::Named("W") = matrixOrNull(s.diagWeight, K, R),
                                      Rcpp::Named("WS") = matrixOrNull(s.diagWeightedSum, K, R),
                                      Rcpp::Named("WQ") = matrixOrNull(s.diagWeightedSquares, K, R));
        diag = diagList;
    }
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("cells") = array3(s.cells, K, K, R), Rcpp::Named("n") = array3(s.counted, K, K, R),
        Rcpp::Named("S") = array3(s.sum, K, K, R), Rcpp::Named("Q") = array3(s.squares, K, K, R),
        Rcpp::Named("W") = array3(s.weight, K, K, R), Rcpp::Named("WS") = array3(s.weightedSum, K, K, R),
        Rcpp::Named("WQ") = array3(s.weightedSquares, K, K, R),
        Rcpp::Named("diag") = diag,
        Rcpp::Named("logFactorials") = Rcpp::NumericVector(s.logFactorials.begin(), s.logFactorials.end()),
        Rcpp::Named("unitOut") = matrixOrNull(s.unitOut, N, R), Rcpp::Named("unitIn") = matrixOrNull(s.unitIn, N, R),
        Rcpp::Named("nonBinary") = s.values.nonBinary, Rcpp::Named("nonCount") = s.values.nonCount,
        Rcpp::Named("binaryExamples") = Rcpp::NumericVector(s.values.binaryExamples.begin(), s.values.binaryExamples.end()),
        Rcpp::Named("countExamples") = Rcpp::NumericVector(s.values.countExamples.begin(), s.values.countExamples.end()),
        Rcpp::Named("means") = array3(e.means, K, K, R));
    out["diagMeans"] = matrixOrNull(e.diagMeans, K, R);
    out["criterion"] = e.criterion;
    out["selfTieCriterion"] = e.selfTies;
    if (s.profiles) {
        out["groupOut"] = array3(s.groupOut, N, K, R);
        out["groupIn"] = array3(s.groupIn, N, K, R);
    }
    return out;
}

Rcpp::List results(const std::vector<Evaluation>& e, bool statistics) {
    Rcpp::NumericVector criterion(e.size());
    for (std::size_t p = 0; p < e.size(); ++p) criterion[p] = e[p].criterion;
    if (!statistics) return Rcpp::List::create(Rcpp::Named("criterion") = criterion);
    Rcpp::List each(e.size());
    for (std::size_t p = 0; p < e.size(); ++p) each[p] = statisticsList(e[p]);
    return Rcpp::List::create(Rcpp::Named("criterion") = criterion, Rcpp::Named("partitions") = each);
}

vellorin::ModeLayout layoutOf(std::size_t N, std::size_t R, const std::vector<int>& unitCounts,
                              const std::vector<int>& groupCounts, const int* clu) {
    int K = 0;
    for (int g : groupCounts) K += g;
    return vellorincore::denseLayout(N, R, unitCounts.data(), unitCounts.size(), groupCounts.data(), K, clu);
}

Rcpp::List denseStatistics(SEXP network, SEXP weights, SEXP nUnits, const std::vector<int>& groupCounts,
                           SEXP partitions, const CallOptions& options, bool pairs, SEXP mask,
                           SEXP defaults, bool statistics, bool profiles, int threads) {
    if (TYPEOF(network) != REALSXP) Rcpp::stop("'network' must be a numeric array or a sparse network handle");
    SEXP d = Rf_getAttrib(network, R_DimSymbol);
    if (TYPEOF(d) != INTSXP || Rf_xlength(d) != 3 || INTEGER(d)[0] != INTEGER(d)[1] || INTEGER(d)[0] < 1 ||
        INTEGER(d)[2] < 1) {
        Rcpp::stop("'network' must be a units x units x relations array or a sparse network handle");
    }
    const std::size_t N = INTEGER(d)[0], R = INTEGER(d)[2];
    if (TYPEOF(weights) != REALSXP || static_cast<std::size_t>(Rf_xlength(weights)) != N * N * R) {
        Rcpp::stop("'weights' must be a numeric array shaped like 'network'");
    }
    const std::vector<int> unitCounts = positiveCounts(nUnits, "nUnits");
    if (unitCounts.size() != groupCounts.size()) Rcpp::stop("'nUnits' and 'nGroups' must have one entry per mode");
    std::size_t units = 0;
    for (std::size_t m = 0; m < unitCounts.size(); ++m) {
        if (groupCounts[m] > unitCounts[m]) Rcpp::stop("a mode has more groups than units");
        units += static_cast<std::size_t>(unitCounts[m]);
    }
    if (units != N) Rcpp::stop("'nUnits' must add up to the units of 'network'");
    const std::vector<const int*> clus = partitionColumns(partitions, unitCounts, groupCounts);
    const double* M = REAL(network);
    const double* W = REAL(weights);
    const bool masked = !Rf_isNull(mask);
    vellorin::CellMask cells;
    if (masked) {
        cells = missingCells(mask, defaults, N * N * R, unitCounts.size(), R);
        checkZeroAtMissing(M, W, cells.missing, N * N * R, "network", "weights");
    }
    const vellorin::ModelOptions& o = options.options();
    const vellorin::ModeLayout layout = layoutOf(N, R, unitCounts, groupCounts, clus[0]);
    const std::size_t K = layout.K, P = clus.size();
    std::vector<Evaluation> out(P);
    const std::size_t T = std::min<std::size_t>(static_cast<std::size_t>(threads), P);
    // The masked kernels read row copies, made once and shared.
    std::unique_ptr<vellorin::DenseRows> rows;
    if (masked) rows.reset(new vellorin::DenseRows(M, W, N, R, [] { Rcpp::checkUserInterrupt(); }));
    std::vector<std::unique_ptr<vellorin::MaskedDenseKernels<QuietHost>>> maskedSets(T);
    std::vector<vellorin::BlockMeansWork> work(T);
    const vellorin::NetworkView view{M, W, nullptr, nullptr, N, R};
    const unsigned char* missing = masked ? cells.missing : nullptr;
    vellorin::parallelFor(P, T, [&](std::size_t p, std::size_t t) {
        Evaluation& e = out[p];
        const int* clu = clus[p];
        if (masked) {
            if (!maskedSets[t]) {
                maskedSets[t].reset(new vellorin::MaskedDenseKernels<QuietHost>(*rows, layout, o.diagonale,
                                                                                o.bounds, cells));
            }
            vellorin::MaskedDenseKernels<QuietHost>& k = *maskedSets[t];
            vellorin::MaskedDenseKernels<QuietHost>::Groups groups;
            groups.values.assign(clu, clu + N);
            k.blockMeans(groups);
            e.criterion = k.criterion(groups);
            e.means = k.means();
            e.diagMeans = k.diagonalMeans();
        } else {
            e.means.assign(K * K * R, 0.0);
            e.diagMeans.assign(o.diagonale == vellorin::Seperate ? K * R : 0, 0.0);
            vellorin::denseBlockMeans(view, clu, layout, o.diagonale, o.bounds, e.means.data(),
                                      e.diagMeans.data(), work[t]);
            e.criterion = vellorin::denseCriterion(view, clu, K, e.means.data(), e.diagMeans.data(), o.diagonale);
        }
        if (!statistics) return;
        // One partition: its columns share the threads.
        vellorin::denseBlockStatistics(M, W, missing, N, R, clu, K, o.diagonale, pairs, e.stats, profiles,
                                       P == 1 ? static_cast<std::size_t>(threads) : 1);
        const std::size_t nn = N * N;
        e.selfTies = vellorin::selfTieCriterion(
            N, R, clu, K, o.diagonale, e.means.data(), e.diagMeans.data(),
            [&](std::size_t l, std::size_t i) { return M[l * nn + i * N + i]; },
            [&](std::size_t l, std::size_t i) { return W[l * nn + i * N + i]; },
            [&](std::size_t l, std::size_t i) { return missing != nullptr && missing[l * nn + i * N + i] != 0; });
    });
    return results(out, statistics);
}

Rcpp::List sparseStatistics(SEXP handle, const std::vector<int>& groupCounts, SEXP partitions,
                            const std::string& diagonal, const std::string& borderType,
                            const Rcpp::Nullable<Rcpp::List>& bounds, bool pairs, bool statistics, bool profiles,
                            int threads) {
    const vellorin::SparseNetwork& net = vellorincore::networkOfHandle(handle);
    if (groupCounts.size() != net.nModes) Rcpp::stop("'nGroups' must have one entry per mode");
    std::vector<int> unitCounts(net.nModes);
    std::size_t K = 0;
    for (std::size_t m = 0; m < net.nModes; ++m) {
        unitCounts[m] = static_cast<int>(net.unitStart[m + 1] - net.unitStart[m]);
        if (groupCounts[m] > unitCounts[m]) Rcpp::stop("a mode has more groups than units");
        K += static_cast<std::size_t>(groupCounts[m]);
    }
    const std::vector<const int*> clus = partitionColumns(partitions, unitCounts, groupCounts);
    const CallOptions options(diagonal, borderType, bounds, K, net.R);
    const vellorin::ModelOptions& o = options.options();
    const vellorin::SparseEngine engine(net, groupCounts, o);
    const std::size_t P = clus.size(), N = net.N, R = net.R;
    const std::size_t T = std::min<std::size_t>(static_cast<std::size_t>(threads), P);
    std::vector<std::unique_ptr<vellorin::SparseKernels>> sets(T);
    // A kernel set checks its groups on construction: build the first here.
    try {
        sets[0].reset(new vellorin::SparseKernels(engine.kernels(nullptr)));
        sets[0]->checkGroups(clus[0]);
    } catch (const std::invalid_argument& e) {
        Rcpp::stop(e.what());
    }
    std::vector<Evaluation> out(P);
    vellorin::parallelFor(P, T, [&](std::size_t p, std::size_t t) {
        if (!sets[t]) sets[t].reset(new vellorin::SparseKernels(engine.kernels(nullptr)));
        vellorin::SparseKernels& k = *sets[t];
        Evaluation& e = out[p];
        const int* clu = clus[p];
        k.blockMeans(clu);
        e.criterion = k.criterion(clu);
        e.means = k.blockMeanArray();
        if (o.diagonale == vellorin::Seperate) e.diagMeans = k.diagonalMeanArray();
        if (!statistics) return;
        vellorin::sparseBlockStatistics(net, clu, K, o.diagonale, pairs, e.stats, profiles);
        e.selfTies = vellorin::selfTieCriterion(
            N, R, clu, K, o.diagonale, e.means.data(), e.diagMeans.data(),
            [&](std::size_t l, std::size_t i) { return net.selfValue[l * N + i]; },
            [&](std::size_t l, std::size_t i) { return net.selfWeight[l * N + i]; },
            [&](std::size_t l, std::size_t i) { return net.selfMissing(l, i); });
    });
    return results(out, statistics);
}

}  // namespace

//' Block statistics of partitions
//'
//' For each partition of a network as the search holds it, the block means
//' (after bounds) and the least-squares criterion, computed by the engine's
//' kernels, and with `statistics` what the block models need: per block
//' (row group x column group x relation) `cells` (the cells of its mean),
//' `n` (the counted cells: positive weight, observed, the diagonal as the
//' option treats it), `S` and `Q` (their sum and sum of squares), `W`, `WS`
//' and `WQ` (the weights and the weighted sums over the observed cells);
//' under `"seperate"` the same for each group's self-ties (`diag`, groups x
//' relations); `logFactorials` (per relation, the sum of log(x!) over the
//' counted cells holding counts); `unitOut` and `unitIn` (units x relations:
//' each unit's sum over its counted cells, every ordered cell);
//' `nonBinary`, `nonCount` and up to three examples of each (counted values
//' not 0 or 1; not whole numbers of 0 or more); and `selfTieCriterion`, the
//' criterion's terms of the self-ties alone. With `profiles` also
//' `groupOut` and `groupIn` (units x groups x relations): each unit's sum
//' over its observed cells to and from each group, every ordered cell,
//' unweighted, the diagonal under `"same"` only. With `pairs` (an undirected
//' network, symmetric in values, weights and missing cells) each unordered
//' pair of units counts once: the cells i < j and the diagonal, with the
//' blocks (g, h) and (h, g) kept in g <= h (the lower triangle is 0).
//' `cells`, the means and the criterion are those of the ordered cells
//' always. A sparse network is read by its ties alone.
//'
//' @inheritParams searchBatch
//' @param partitions An integer matrix, units x partitions, of groups
//'   counted from 0 over all modes (each unit in a group of its mode).
//' @param pairs Count each unordered pair once?
//' @param statistics Return the statistics (or only the criteria)?
//' @param profiles With `statistics`, also the units' sums to and from
//'   each group?
//' @return A list: `criterion`, one per partition, and with `statistics`
//'   `partitions`, one list per partition.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List blockStatistics(SEXP network, SEXP weights, SEXP nUnits, Rcpp::IntegerVector nGroups,
                           SEXP partitions, std::string diagonal, SEXP pairs = Rcpp::LogicalVector::create(0),
                           std::string borderType = "none", Rcpp::Nullable<Rcpp::List> bounds = R_NilValue,
                           SEXP mask = R_NilValue, SEXP defaults = R_NilValue,
                           SEXP statistics = Rcpp::LogicalVector::create(1),
                           SEXP profiles = Rcpp::LogicalVector::create(0), int threads = 1) {
    if (threads == NA_INTEGER || threads < 1 || threads > maxThreads) {
        Rcpp::stop("'threads' must be a whole number from 1 to %d", maxThreads);
    }
    const bool eachPairOnce = vellorincore::oneFlag(pairs, "pairs");
    const bool withStatistics = vellorincore::oneFlag(statistics, "statistics");
    const bool withProfiles = vellorincore::oneFlag(profiles, "profiles");
    const std::vector<int> groupCounts = positiveCounts(nGroups, "nGroups");
    return vellorin::reportOutOfMemory("blockStatistics", "computing the block statistics", [&] {
        if (TYPEOF(network) == EXTPTRSXP) {
            return sparseStatistics(network, groupCounts, partitions, diagonal, borderType, bounds, eachPairOnce,
                                    withStatistics, withProfiles, threads);
        }
        std::size_t K = 0;
        for (int g : groupCounts) K += static_cast<std::size_t>(g);
        SEXP d = Rf_getAttrib(network, R_DimSymbol);
        const std::size_t R = TYPEOF(d) == INTSXP && Rf_xlength(d) == 3 ? INTEGER(d)[2] : 1;
        const CallOptions options(diagonal, borderType, bounds, K, R);
        return denseStatistics(network, weights, nUnits, groupCounts, partitions, options, eachPairOnce, mask,
                               defaults, withStatistics, withProfiles, threads);
    });
}
