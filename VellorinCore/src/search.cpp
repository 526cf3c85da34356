// R entry point of the batch search: one call runs every start of a batch,
// on a pool of threads that share one search object (vellorin/search.h).
// Everything R is read here on the calling thread, before the threads
// start; the threads touch only plain arrays.  The calling thread polls R's
// interrupt while they run.
#include <Rcpp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <vellorin/engine_dense.h>
#include <vellorin/engine_masked.h>
#include <vellorin/engine_model.h>
#include <vellorin/engine_sparse.h>
#include <vellorin/layout.h>
#include <vellorin/memory.h>
#include <vellorin/search.h>

#include "arguments.h"
#include "cell_mask.h"
#include "mode_layout.h"
#include "model_options.h"
#include "sparse_handle.h"

namespace {

void interruptCheck(void*) { R_CheckUserInterrupt(); }

// True when the user interrupted; R's pending interrupt is then consumed,
// and the caller raises it again once its threads are joined.
bool interruptPending() { return R_ToplevelExec(interruptCheck, nullptr) == FALSE; }

const int maxThreads = 1024;

std::vector<int> positiveCounts(const Rcpp::IntegerVector& x, const char* name) {
    if (x.size() < 1) Rcpp::stop("'%s' must have one entry per mode", name);
    std::vector<int> out(x.begin(), x.end());
    for (int v : out) {
        if (v == NA_INTEGER || v < 1) Rcpp::stop("'%s' must hold positive counts", name);
    }
    return out;
}

// The starts of the batch (a list of integer vectors, or an integer matrix
// units x starts): plain pointers to R's integers, each start checked to
// put every unit into a group of its mode.
std::vector<const int*> startPointers(SEXP starts, const std::vector<int>& unitCounts,
                                      const std::vector<int>& groupCounts) {
    std::size_t N = 0;
    for (int n : unitCounts) N += static_cast<std::size_t>(n);
    const bool matrix = TYPEOF(starts) == INTSXP && Rf_isMatrix(starts);
    if (matrix && static_cast<std::size_t>(Rf_nrows(starts)) != N) {
        Rcpp::stop("'starts' must have one row per unit");
    }
    if (!matrix && TYPEOF(starts) != VECSXP) {
        Rcpp::stop("'starts' must be a list of integer vectors or an integer matrix units x starts");
    }
    const R_xlen_t n = matrix ? Rf_ncols(starts) : Rf_xlength(starts);
    std::vector<const int*> out(n);
    for (R_xlen_t s = 0; s < n; ++s) {
        const int* clu = nullptr;
        if (matrix) {
            clu = INTEGER(starts) + static_cast<std::size_t>(s) * N;
        } else {
            const SEXP x = VECTOR_ELT(starts, s);
            if (TYPEOF(x) != INTSXP || static_cast<std::size_t>(Rf_xlength(x)) != N) {
                Rcpp::stop("'starts': start %d must be an integer vector with one group per unit",
                           static_cast<int>(s) + 1);
            }
            clu = INTEGER(x);
        }
        std::size_t u = 0;
        int g0 = 0;
        for (std::size_t m = 0; m < unitCounts.size(); ++m) {
            for (int i = 0; i < unitCounts[m]; ++i, ++u) {
                const int g = clu[u];
                if (g == NA_INTEGER || g < g0 || g >= g0 + groupCounts[m]) {
                    Rcpp::stop("'starts': in start %d, unit %d is not in a group of its mode",
                               static_cast<int>(s) + 1, static_cast<int>(u) + 1);
                }
            }
            g0 += groupCounts[m];
        }
        out[s] = clu;
    }
    return out;
}

std::string keyText(unsigned long long key) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", key);
    return std::string(buf);
}

Rcpp::List batchResult(const vellorin::BatchOutcome& b) {
    const std::size_t n = b.starts.size();
    Rcpp::NumericVector cf(n, NA_REAL), seconds(n);
    Rcpp::CharacterVector key(n, NA_STRING);
    Rcpp::IntegerVector sweeps(n), moves(n);
    for (std::size_t s = 0; s < n; ++s) {
        const vellorin::StartRecord& r = b.starts[s];
        if (r.outcome.found) {
            cf[s] = r.outcome.criterion;
            key[s] = keyText(r.key);
        }
        sweeps[s] = static_cast<int>(r.outcome.sweeps);
        moves[s] = static_cast<int>(r.outcome.moves);
        seconds[s] = r.seconds;
    }
    SEXP partition = R_NilValue;
    Rcpp::IntegerVector best;
    if (b.hasBest) {
        best = Rcpp::IntegerVector(b.bestPartition.begin(), b.bestPartition.end());
        partition = best;
    }
    return Rcpp::List::create(Rcpp::Named("criterion") = cf, Rcpp::Named("key") = key,
                              Rcpp::Named("sweeps") = sweeps, Rcpp::Named("moves") = moves,
                              Rcpp::Named("seconds") = seconds,
                              Rcpp::Named("best") = b.hasBest ? static_cast<int>(b.best) + 1 : NA_INTEGER,
                              Rcpp::Named("partition") = partition);
}

template <class Engine>
Rcpp::List runBatch(const Engine& engine, const std::vector<const int*>& starts, bool refine,
                    int threads) {
    const std::size_t N = engine.nUnits();
    auto startOf = [&](std::size_t s, vellorin::PlainArray<int>& clu) {
        std::copy(starts[s], starts[s] + N, clu.data());
    };
    const vellorin::BatchOutcome b =
        vellorin::searchBatch(engine, starts.size(), startOf, refine,
                              static_cast<std::size_t>(threads), interruptPending);
    if (b.end == vellorin::BatchEnd::Interrupted) throw Rcpp::internal::InterruptedException();
    return batchResult(b);
}

// The batch under a block model other than least squares: its counted
// values checked against the model, then its engine (engine_model.h).
template <class Model>
Rcpp::List modelBatch(const Rcpp::NumericVector& M, const Rcpp::NumericVector& W,
                      const vellorin::ModeLayout& layout, const std::vector<int>& unitCounts,
                      const std::vector<int>& groupCounts, const vellorin::ModelOptions& options,
                      const unsigned char* mask, const std::vector<const int*>& starts, bool refine,
                      int threads) {
    const long long bad = vellorin::firstUnfitValue<Model>(M.begin(), W.begin(), M.size());
    if (bad >= 0) {
        Rcpp::stop("model = \"%s\" does not take the value %g of cell %lld of 'network'",
                   Model::name(), M[bad], bad + 1);
    }
    const vellorin::DenseModelEngine<Model> engine(M.begin(), W.begin(), layout, unitCounts,
                                                   groupCounts, options, mask,
                                                   [] { Rcpp::checkUserInterrupt(); });
    return runBatch(engine, starts, refine, threads);
}

Rcpp::List denseBatch(const Rcpp::NumericVector& M, SEXP weights, const Rcpp::IntegerVector& nUnits,
                      const std::vector<int>& groupCounts, const std::string& diagonal,
                      const std::string& borderType, const Rcpp::Nullable<Rcpp::List>& bounds,
                      SEXP starts, bool refine, int threads, SEXP mask, SEXP defaults,
                      const std::string& model) {
    const Rcpp::RObject d = M.attr("dim");
    const Rcpp::IntegerVector dim = d.isNULL() ? Rcpp::IntegerVector() : Rcpp::IntegerVector(d);
    if (dim.size() != 3 || dim[0] != dim[1] || dim[0] < 1 || dim[2] < 1) {
        Rcpp::stop("'network' must be a units x units x relations array or a sparse network handle");
    }
    const std::size_t N = static_cast<std::size_t>(dim[0]), R = static_cast<std::size_t>(dim[2]);
    if (TYPEOF(weights) != REALSXP || static_cast<std::size_t>(Rf_xlength(weights)) != N * N * R) {
        Rcpp::stop("'weights' must be a numeric array shaped like 'network'");
    }
    const Rcpp::NumericVector W(weights);
    const std::vector<int> unitCounts = positiveCounts(nUnits, "nUnits");
    if (unitCounts.size() != groupCounts.size()) {
        Rcpp::stop("'nUnits' and 'nGroups' must have one entry per mode");
    }
    std::size_t units = 0;
    for (std::size_t m = 0; m < unitCounts.size(); ++m) {
        if (groupCounts[m] > unitCounts[m]) Rcpp::stop("a mode has more groups than units");
        units += static_cast<std::size_t>(unitCounts[m]);
    }
    if (units != N) Rcpp::stop("'nUnits' must add up to the units of 'network'");
    int K = 0;
    for (int g : groupCounts) K += g;
    const std::vector<const int*> startPtrs = startPointers(starts, unitCounts, groupCounts);
    const CallOptions options(diagonal, borderType, bounds, static_cast<std::size_t>(K), R, model);
    // The layout of the fast kernels, found from a partition every group
    // of which lies in its mode (the starts are checked the same way).
    std::vector<int> firstGroups(N);
    {
        std::size_t u = 0;
        int g0 = 0;
        for (std::size_t m = 0; m < unitCounts.size(); ++m) {
            for (int i = 0; i < unitCounts[m]; ++i) firstGroups[u++] = g0;
            g0 += groupCounts[m];
        }
    }
    const vellorin::ModeLayout layout = vellorincore::denseLayout(N, R, unitCounts.data(), unitCounts.size(),
                                                                  groupCounts.data(), K, firstGroups.data());
    if (options.options().model != vellorin::Gaussian) {
        const unsigned char* flags = nullptr;
        if (!Rf_isNull(mask)) {
            flags = missingCells(mask, defaults, N * N * R, unitCounts.size(), R).missing;
            checkZeroAtMissing(M.begin(), W.begin(), flags, N * N * R, "network", "weights");
        }
        if (options.options().model == vellorin::Poisson) {
            return modelBatch<vellorin::PoissonModel>(M, W, layout, unitCounts, groupCounts,
                                                      options.options(), flags, startPtrs, refine, threads);
        }
        if (options.options().model == vellorin::DegreeCorrected) {
            if (options.options().bounds.type != vellorin::None) {
                Rcpp::stop("model = \"degree-corrected\" takes no bounds (its block rates are not block means)");
            }
            return modelBatch<vellorin::DegreeCorrectedModel>(M, W, layout, unitCounts, groupCounts,
                                                              options.options(), flags, startPtrs, refine,
                                                              threads);
        }
        return modelBatch<vellorin::BernoulliModel>(M, W, layout, unitCounts, groupCounts,
                                                    options.options(), flags, startPtrs, refine, threads);
    }
    if (!Rf_isNull(mask)) {
        const vellorin::CellMask cells = missingCells(mask, defaults, N * N * R, unitCounts.size(), R);
        checkZeroAtMissing(M.begin(), W.begin(), cells.missing, N * N * R, "network", "weights");
        const vellorin::MaskedDenseEngine engine(M.begin(), W.begin(), layout, unitCounts, groupCounts,
                                                 options.options(), cells,
                                                 [] { Rcpp::checkUserInterrupt(); });
        return runBatch(engine, startPtrs, refine, threads);
    }
    const vellorin::DenseEngine engine(M.begin(), W.begin(), layout, unitCounts, groupCounts,
                                       options.options(), [] { Rcpp::checkUserInterrupt(); });
    return runBatch(engine, startPtrs, refine, threads);
}

// The sparse batch under a block model: its tie values checked, then its
// engine (engine_model.h).
template <class Model>
Rcpp::List sparseModelBatch(const vellorin::SparseNetwork& net, const std::vector<int>& groupCounts,
                            const vellorin::ModelOptions& options, const std::vector<const int*>& starts,
                            bool refine, int threads) {
    double bad = 0;
    if (vellorin::unfitTieValue<Model>(net, bad)) {
        Rcpp::stop("model = \"%s\" does not take the tie value %g of 'network'", Model::name(), bad);
    }
    const vellorin::SparseModelEngine<Model> engine(net, groupCounts, options);
    return runBatch(engine, starts, refine, threads);
}

Rcpp::List sparseBatch(SEXP handle, const std::vector<int>& groupCounts, const std::string& diagonal,
                       const std::string& borderType, const Rcpp::Nullable<Rcpp::List>& bounds,
                       SEXP starts, bool refine, int threads, const std::string& model) {
    if (!vellorin::isSparseHandle(handle) || R_ExternalPtrAddr(handle) == nullptr) {
        Rcpp::stop("'network' must be a live handle from sparseNetworkHandle()");
    }
    const vellorin::SparseNetwork& net = *static_cast<vellorin::SparseNetwork*>(R_ExternalPtrAddr(handle));
    if (!net.hasIncoming()) Rcpp::stop("'network' was built without incoming ties: it can be scored, not searched");
    if (groupCounts.size() != net.nModes) Rcpp::stop("'nGroups' must have one entry per mode");
    std::vector<int> unitCounts(net.nModes);
    int K = 0;
    for (std::size_t m = 0; m < net.nModes; ++m) {
        unitCounts[m] = static_cast<int>(net.unitStart[m + 1] - net.unitStart[m]);
        if (groupCounts[m] > unitCounts[m]) Rcpp::stop("a mode has more groups than units");
        K += groupCounts[m];
    }
    const std::vector<const int*> startPtrs = startPointers(starts, unitCounts, groupCounts);
    const CallOptions options(diagonal, borderType, bounds, static_cast<std::size_t>(K), net.R, model);
    if (options.options().model == vellorin::Poisson) {
        return sparseModelBatch<vellorin::PoissonModel>(net, groupCounts, options.options(), startPtrs,
                                                        refine, threads);
    }
    if (options.options().model == vellorin::DegreeCorrected) {
        Rcpp::stop("model = \"degree-corrected\" is not yet supported by the sparse engine; use engine = \"dense\"");
    }
    if (options.options().model == vellorin::Bernoulli) {
        return sparseModelBatch<vellorin::BernoulliModel>(net, groupCounts, options.options(), startPtrs,
                                                          refine, threads);
    }
    const vellorin::SparseEngine engine(net, groupCounts, options.options());
    return runBatch(engine, startPtrs, refine, threads);
}

}  // namespace

//' Search from a batch of starts
//'
//' Runs the whole search of every start of a batch in one call: the sweeps
//' of the optimisation and, with `refine`, exact single-unit moves,
//' alternated until neither lowers the criterion; a
//' start's result is never worse than the start. The starts run on
//' `threads` threads that share the network; the results do not depend on
//' the number of threads. Used by Vellorin's `fitBlockmodel()`.
//'
//' @param network A dense network (units x units x relations numeric array)
//'   or a handle from [sparseNetworkHandle()].
//' @param weights For a dense network the weights, shaped like it; ignored
//'   (`NULL`) for a handle, whose network holds its weights.
//' @param nUnits Units per mode (dense network only; a handle knows them).
//' @param nGroups Groups per mode.
//' @param diagonal,borderType Option words: `"same"`, `"ignore"` or
//'   `"seperate"`; `"none"`, `"inside"` or `"outside"`.
//' @param bounds `NULL`, or (for a border type other than `"none"`) a list
//'   with the bound arrays `lower` and `upper` (K x K x R) and, under
//'   `"seperate"`, `diagLower` and `diagUpper` (K x R).
//' @param starts The starting partitions: a list of integer vectors, or an
//'   integer matrix units x starts (as `buildStarts()` returns them); groups
//'   counted from 0 over all modes, each unit in a group of its mode.
//' @param refine Follow the sweeps with exact moves?
//' @param threads Number of threads, 1 to 1024 (never more than starts).
//' @param mask `NULL`, or for a dense network with missing cells a raw
//'   vector with one entry per cell, 1 for a missing cell (the network and
//'   the weights must hold 0 there): block means, criterion, sweeps and
//'   moves then count the observed cells only.
//' @param defaults With `mask`: the mean of a block that has cells but no
//'   observed cell (and of an empty diagonal block under `"ignore"` and
//'   `"seperate"`), one per mode and relation (a modes x relations matrix).
//' @param model The block model the starts are searched under:
//'   `"gaussian"` (least squares, the default), `"poisson"`, `"bernoulli"`
//'   or (dense networks, no bounds) `"degree-corrected"` (the criterion is
//'   then the model's deviance, twice minus the maximised log-likelihood
//'   plus that of the saturated model).
//' @return A list: per start `criterion` (`NA` where no finite criterion was
//'   reached), `key` (as [partitionKey()] gives the end partition),
//'   `sweeps`, `moves` and `seconds`; `best`, the best start (lowest
//'   criterion, then lowest number; `NA` if none), and `partition`, its end
//'   partition (`NULL` if none).
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List searchBatch(SEXP network, SEXP weights, SEXP nUnits, Rcpp::IntegerVector nGroups,
                       std::string diagonal, std::string borderType,
                       Rcpp::Nullable<Rcpp::List> bounds, SEXP starts, SEXP refine,
                       SEXP threads, SEXP mask = R_NilValue, SEXP defaults = R_NilValue,
                       std::string model = "gaussian") {
    const bool refineFlag = vellorincore::oneFlag(refine, "refine");
    if (Rf_xlength(threads) != 1) Rcpp::stop("'threads' must be a whole number from 1 to %d", maxThreads);
    const int nThreads = vellorincore::oneWholeNumber(threads, "threads", 1, maxThreads);
    const std::vector<int> groupCounts = positiveCounts(nGroups, "nGroups");
    return vellorin::reportOutOfMemory("searchBatch", "searching from the starts", [&] {
        if (TYPEOF(network) == EXTPTRSXP) {
            return sparseBatch(network, groupCounts, diagonal, borderType, bounds, starts, refineFlag, nThreads,
                               model);
        }
        if (TYPEOF(network) != REALSXP) {
            Rcpp::stop("'network' must be a units x units x relations numeric array or a sparse network handle");
        }
        if (TYPEOF(nUnits) != INTSXP) Rcpp::stop("'nUnits' must be an integer vector");
        return denseBatch(Rcpp::NumericVector(network), weights, Rcpp::IntegerVector(nUnits),
                          groupCounts, diagonal, borderType, bounds, starts, refineFlag, nThreads, mask,
                          defaults, model);
    });
}
