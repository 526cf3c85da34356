// The sparse engine's routines: optimisation from a list of starts, and the
// block means and criterion of one partition, for a network given by its ties.
#include <Rcpp.h>

#include <vellorin/engine_sparse.h>
#include <vellorin/sparse_kernels.h>
#include <vellorin/sparse_moves.h>
#include <vellorin/sparse_network.h>
#include <vellorin/optimise.h>
#include <vellorin/products.h>
#include <vellorin/options.h>

#include "arguments.h"
#include "model_options.h"
#include "sparse_handle.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {


void checkInterrupt() { Rcpp::checkUserInterrupt(); }

const double maxUnitRelations = 268435456.0;  // 2^28

// The network of the R arguments; R's vectors stay alive for the call.
vellorin::SparseNetwork networkOf(int N, const Rcpp::IntegerVector& nUnits, int R,
                                  const Rcpp::IntegerVector& rows, const Rcpp::IntegerVector& cols,
                                  const Rcpp::Nullable<Rcpp::IntegerVector>& relation,
                                  const Rcpp::NumericVector& values,
                                  const Rcpp::Nullable<Rcpp::NumericVector>& weights,
                                  const Rcpp::NumericVector& absent, bool missing, bool incoming) {
    const R_xlen_t n = rows.size();
    if (cols.size() != n || values.size() != n) Rcpp::stop("'rows', 'cols' and 'values' must have one entry per tie");
    if (N < 1 || R < 1) Rcpp::stop("the network needs at least one unit and one relation");
    // Each relation keeps two index entries per unit: refuse sizes whose
    // index alone would take gigabytes before allocating it.
    if (static_cast<double>(N) * static_cast<double>(R) > maxUnitRelations) {
        Rcpp::stop("the network is too large for the sparse engine: units x relations (%.0f) must be at most %.0f",
                   static_cast<double>(N) * static_cast<double>(R), maxUnitRelations);
    }
    vellorin::TieTriplets t;
    t.n = static_cast<std::size_t>(n);
    t.row = rows.begin();
    t.col = cols.begin();
    t.value = values.begin();
    t.allowMissing = missing;
    t.incoming = incoming;
    Rcpp::IntegerVector rel;
    Rcpp::NumericVector w;
    if (relation.isNotNull()) {
        rel = Rcpp::IntegerVector(relation.get());
        if (rel.size() != n) Rcpp::stop("'relation' must have one entry per tie");
        t.relation = rel.begin();
    }
    if (weights.isNotNull()) {
        w = Rcpp::NumericVector(weights.get());
        if (w.size() != n) Rcpp::stop("'weights' must have one entry per tie");
        t.weight = w.begin();
    }
    try {
        return vellorin::buildSparseNetwork(static_cast<std::size_t>(N), static_cast<std::size_t>(R),
                                            nUnits.begin(), static_cast<std::size_t>(nUnits.size()),
                                            std::vector<double>(absent.begin(), absent.end()), t);
    } catch (const std::invalid_argument& e) {
        Rcpp::stop(e.what());
    }
}

// The groups of each mode, and the engine of a call on a network.
std::vector<int> groupCountsOf(const Rcpp::IntegerVector& nClusters) {
    return std::vector<int>(nClusters.begin(), nClusters.end());
}

std::size_t totalGroups(const std::vector<int>& counts) {
    std::size_t K = 0;
    for (int g : counts) K += g > 0 ? static_cast<std::size_t>(g) : 0;
    return K;
}

vellorin::SparseKernels kernelsOf(const vellorin::SparseEngine& engine) {
    try {
        return engine.kernels(checkInterrupt);
    } catch (const std::invalid_argument& e) {
        Rcpp::stop(e.what());
    }
}

vellorin::SparseMoves movesOf(const vellorin::SparseEngine& engine) {
    try {
        return engine.moves(checkInterrupt);
    } catch (const std::invalid_argument& e) {
        Rcpp::stop(e.what());
    }
}

Rcpp::IntegerVector partitionOf(SEXP x, std::size_t N, const vellorin::SparseKernels& kernels) {
    Rcpp::IntegerVector clu = Rcpp::clone(Rcpp::IntegerVector(x));
    if (static_cast<std::size_t>(clu.size()) != N) Rcpp::stop("a partition needs one group per unit");
    try {
        kernels.checkGroups(clu.begin());
    } catch (const std::invalid_argument& e) {
        Rcpp::stop(e.what());
    }
    return clu;
}

Rcpp::NumericVector meansArray(const vellorin::SparseKernels& k, std::size_t R) {
    Rcpp::NumericVector IM(k.blockMeanArray().begin(), k.blockMeanArray().end());
    const int K = static_cast<int>(k.groups());
    IM.attr("dim") = Rcpp::IntegerVector::create(K, K, static_cast<int>(R));
    return IM;
}

typedef Rcpp::XPtr<vellorin::SparseNetwork> NetworkHandle;


const vellorin::SparseNetwork& networkOfHandle(SEXP handle, bool search = false) {
    if (!vellorin::isSparseHandle(handle) || R_ExternalPtrAddr(handle) == nullptr) {
        Rcpp::stop("'network' must be a live handle from sparseNetworkHandle()");
    }
    const vellorin::SparseNetwork& net = *NetworkHandle(handle);
    if (search && !net.hasIncoming()) {
        Rcpp::stop("'network' was built without incoming ties (incoming = FALSE): it can be scored, not searched");
    }
    return net;
}

}  // namespace

//' Sparse engine: a network held by its ties
//'
//' Builds the engine's network (each unit's outgoing and incoming ties per
//' relation) once, for any number of later calls in this R session. The
//' handle does not survive serialisation: in another process,
//' `sparseHandleValid()` is `FALSE` and the network must be built again.
//'
//' @param N Number of units.
//' @param nUnits Units per mode (integer vector).
//' @param R Number of relations.
//' @param rows,cols Row and column unit of each tie, counted from 0.
//' @param relation `NULL` or the relation of each tie, counted from 0.
//' @param values Tie values.
//' @param weights `NULL` (a tie weighs as an absent cell of its modes) or
//'   the weight of each tie.
//' @param absent Weights of the cells without a tie, an array relations x
//'   modes x modes flattened with the column mode fastest, then the row mode.
//' @param missing Read a tie whose value is `NA` or `NaN` as a missing
//'   cell, left out of every block mean and of the criterion? Otherwise
//'   such a tie is an error.
//' @param incoming Keep each unit's incoming ties too? Searches (sweeps and
//'   moves) need them; block means and criteria do not, so a network built
//'   only to score partitions is built faster without.
//' @param defaults `NULL`, or the mean of a block that has cells but no
//'   observed cell, one per mode and relation (modes fastest); by default
//'   the mean of the observed ties among the units of the row group's mode
//'   (0 when the mode has no observed cell).
//' @return An external pointer.
//' @export
// [[Rcpp::export]]
SEXP sparseNetworkHandle(SEXP N, Rcpp::IntegerVector nUnits, SEXP R, Rcpp::IntegerVector rows,
                         Rcpp::IntegerVector cols, Rcpp::Nullable<Rcpp::IntegerVector> relation,
                         SEXP values, Rcpp::Nullable<Rcpp::NumericVector> weights,
                         Rcpp::NumericVector absent, SEXP missing = Rcpp::LogicalVector::create(0),
                         Rcpp::Nullable<Rcpp::NumericVector> defaults = R_NilValue,
                         SEXP incoming = Rcpp::LogicalVector::create(1)) {
    const int units = vellorincore::oneWholeNumber(N, "N", 0, INT_MAX);
    const int relations = vellorincore::oneWholeNumber(R, "R", 0, INT_MAX);
    const Rcpp::NumericVector tieValues = vellorincore::numericValues(values, "values");
    const bool missingTies = vellorincore::oneFlag(missing, "missing");
    const bool keepIncoming = vellorincore::oneFlag(incoming, "incoming");
    std::vector<double> fill;
    if (defaults.isNotNull()) {
        const Rcpp::NumericVector d(defaults.get());
        if (static_cast<std::size_t>(d.size()) != static_cast<std::size_t>(nUnits.size()) * static_cast<std::size_t>(relations)) {
            Rcpp::stop("'defaults' must have one value per mode and relation");
        }
        for (double v : d) {
            if (!std::isfinite(v)) Rcpp::stop("'defaults' must be finite");
        }
        fill.assign(d.begin(), d.end());
    }
    vellorin::SparseNetwork* net = new vellorin::SparseNetwork(
        networkOf(units, nUnits, relations, rows, cols, relation, tieValues, weights, absent, missingTies, keepIncoming));
    net->missingDefaults.swap(fill);
    return NetworkHandle(net, true, vellorin::sparseHandleTag());
}

//' @rdname sparseNetworkHandle
//' @param handle A value returned by `sparseNetworkHandle()`.
//' @export
// [[Rcpp::export]]
bool sparseHandleValid(SEXP handle) {
    return vellorin::isSparseHandle(handle) && R_ExternalPtrAddr(handle) != nullptr;
}

//' Sparse engine: optimise from several starts
//'
//' Runs the blockmodel optimisation on a network held by its ties, once from
//' each start. The tests and benchmarks call it
//' (`VellorinCore:::sparseOptimise()`); the search runs through [searchBatch()].
//'
//' @param network A handle from [sparseNetworkHandle()].
//' @param nClusters Groups per mode (integer vector).
//' @param starts List of starting partitions (groups counted from 0, each
//'   unit in a group of its mode).
//' @param diagonal,borderType Option words as for Vellorin's native routines.
//' @param bounds `NULL`, or (for a border type other than `"none"`) a list
//'   with the bound arrays `lower` and `upper` (K x K x R) and, under
//'   `"seperate"`, `diagLower` and `diagUpper` (K x R).
//' @return A list with one element per start: `bestCf`, `bestClu` and
//'   `sweeps`.
//' @keywords internal
// [[Rcpp::export]]
Rcpp::List sparseOptimise(SEXP network, Rcpp::IntegerVector nClusters, Rcpp::List starts,
                          std::string diagonal, std::string borderType,
                          Rcpp::Nullable<Rcpp::List> bounds = R_NilValue) {
    const vellorin::SparseNetwork& net = networkOfHandle(network, true);
    const std::vector<int> groups = groupCountsOf(nClusters);
    const CallOptions options(diagonal, borderType, bounds, totalGroups(groups), net.R);
    const vellorin::SparseEngine engine(net, groups, options.options());
    Rcpp::List out(starts.size());
    for (R_xlen_t r = 0; r < starts.size(); ++r) {
        vellorin::SparseKernels kernels = kernelsOf(engine);
        const Rcpp::IntegerVector clu = partitionOf(starts[r], net.N, kernels);
        vellorin::SparseKernels::Groups work, best;
        work.values.assign(clu.begin(), clu.end());
        const double bestCf = vellorin::optimise(kernels, work, best);
        out[r] = Rcpp::List::create(Rcpp::Named("bestCf") = bestCf,
                                    Rcpp::Named("bestClu") = Rcpp::IntegerVector(best.values.begin(), best.values.end()),
                                    Rcpp::Named("sweeps") = static_cast<double>(kernels.sweeps()));
    }
    return out;
}


//' Sparse engine: exact single-unit moves from one partition
//'
//' Passes of exact single-unit moves (as [refineMoves()] on a dense
//' network) on a network held by its ties, without sweeps; the search
//' that alternates them with the sweeps is [searchBatch()].
//'
//' @inheritParams sparseOptimise
//' @param clu The partition (groups counted from 0).
//' @param maxPasses Largest number of passes.
//' @return A list: `clu` (the new partition), `moves` and `passes`.
//' @keywords internal
// [[Rcpp::export]]
Rcpp::List sparseMoves(SEXP network, Rcpp::IntegerVector nClusters, Rcpp::IntegerVector clu,
                       std::string diagonal, std::string borderType,
                       Rcpp::Nullable<Rcpp::List> bounds = R_NilValue,
                       SEXP maxPasses = Rcpp::IntegerVector::create(100)) {
    const vellorin::SparseNetwork& net = networkOfHandle(network, true);
    const int passes = vellorincore::oneWholeNumber(maxPasses, "maxPasses", 1, INT_MAX);
    const std::vector<int> counts = groupCountsOf(nClusters);
    const CallOptions options(diagonal, borderType, bounds, totalGroups(counts), net.R);
    const vellorin::SparseEngine engine(net, counts, options.options());
    vellorin::SparseKernels kernels = kernelsOf(engine);
    Rcpp::IntegerVector out = partitionOf(clu, net.N, kernels);
    vellorin::SparseMoves moves = movesOf(engine);
    const vellorin::RefineResult r = moves.run(out.begin(), passes);
    return Rcpp::List::create(Rcpp::Named("clu") = out, Rcpp::Named("moves") = r.moves,
                              Rcpp::Named("passes") = r.passes);
}

//' Sparse engine: block means and criterion of one partition
//'
//' @inheritParams sparseOptimise
//' @param clu The partition (groups counted from 0).
//' @return A list with `IM` (K x K x R), `diagMeans` (K x R under
//'   `"seperate"`, otherwise `NULL`) and `criterion`.
//' @export
// [[Rcpp::export]]
Rcpp::List sparseEvaluate(SEXP network, Rcpp::IntegerVector nClusters, Rcpp::IntegerVector clu,
                          std::string diagonal, std::string borderType,
                          Rcpp::Nullable<Rcpp::List> bounds = R_NilValue) {
    const vellorin::SparseNetwork& net = networkOfHandle(network);
    const std::vector<int> counts = groupCountsOf(nClusters);
    const CallOptions options(diagonal, borderType, bounds, totalGroups(counts), net.R);
    const vellorin::SparseEngine engine(net, counts, options.options());
    vellorin::SparseKernels kernels = kernelsOf(engine);
    const Rcpp::IntegerVector groups = partitionOf(clu, net.N, kernels);
    kernels.blockMeans(groups.begin());
    const double cf = kernels.criterion(groups.begin());
    SEXP diag = R_NilValue;
    Rcpp::NumericMatrix dm;
    if (options.options().diagonale == vellorin::Seperate) {
        dm = Rcpp::NumericMatrix(static_cast<int>(totalGroups(counts)), static_cast<int>(net.R), kernels.diagonalMeanArray().begin());
        diag = dm;
    }
    return Rcpp::List::create(Rcpp::Named("IM") = meansArray(kernels, net.R),
                              Rcpp::Named("diagMeans") = diag, Rcpp::Named("criterion") = cf);
}

//' Sums of cross products of sparse matrices with a thin matrix
//'
//' `t(A1) %*% Y + t(A2) %*% Y + ...` for square sparse matrices of class
//' `dgCMatrix` (package Matrix), each read once by columns. Given each
//' relation and its transpose, this is the product of the relations made
//' symmetric that the start strategies' projection uses for a network held
//' by its ties.
//'
//' @param matrices A list of square `dgCMatrix` objects of the same size.
//' @param Y A numeric matrix with one row per row of the matrices.
//' @param dropSelf Leave the diagonal of the matrices out?
//' @return A numeric matrix shaped like `Y`.
//' @keywords internal
// [[Rcpp::export]]
Rcpp::NumericMatrix crossProductSum(Rcpp::List matrices, Rcpp::NumericMatrix Y, bool dropSelf) {
    const std::size_t N = static_cast<std::size_t>(Y.nrow()), d = static_cast<std::size_t>(Y.ncol());
    std::vector<double> byUnit(N * d), sum(N * d, 0.0), acc(d);
    for (std::size_t c = 0; c < d; ++c) {
        for (std::size_t u = 0; u < N; ++u) byUnit[u * d + c] = Y[u + c * N];
    }
    for (R_xlen_t m = 0; m < matrices.size(); ++m) {
        const SEXP a = matrices[m];
        if (!Rf_isS4(a) || !Rf_inherits(a, "dgCMatrix")) Rcpp::stop("'matrices' must hold sparse matrices of class dgCMatrix");
        const Rcpp::S4 A(a);
        const Rcpp::IntegerVector dim = A.slot("Dim");
        const Rcpp::IntegerVector p = A.slot("p"), i = A.slot("i");
        const Rcpp::NumericVector x = A.slot("x");
        if (dim.size() != 2 || static_cast<std::size_t>(dim[0]) != N || static_cast<std::size_t>(dim[1]) != N) {
            Rcpp::stop("every matrix must be square with one row per row of 'Y'");
        }
        if (static_cast<std::size_t>(p.size()) != N + 1 || p[0] != 0 || p[N] != i.size() || x.size() != i.size()) {
            Rcpp::stop("a matrix is not a valid dgCMatrix (slots p, i and x disagree)");
        }
        for (std::size_t j = 0; j < N; ++j) {
            if (p[j + 1] < p[j]) Rcpp::stop("a matrix is not a valid dgCMatrix (slot p decreases)");
        }
        for (int r : i) {
            if (r < 0 || static_cast<std::size_t>(r) >= N) Rcpp::stop("a matrix has a row index outside its rows");
        }
        vellorin::addCrossProduct(p.begin(), i.begin(), x.begin(), N, byUnit.data(), d, dropSelf,
                                  sum.data(), acc.data());
    }
    Rcpp::NumericMatrix out(Y.nrow(), Y.ncol());
    for (std::size_t c = 0; c < d; ++c) {
        for (std::size_t u = 0; u < N; ++u) out[u + c * N] = sum[u * d + c];
    }
    return out;
}

//' Sparse engine: the criterion of one group per mode
//'
//' The criterion of the partition with one group per mode and no bounds,
//' from one pass over the ties: what the explained share of a fit divides
//' by.
//'
//' @inheritParams sparseOptimise
//' @return One number.
//' @keywords internal
//' @export
// [[Rcpp::export]]
double sparseOneGroupCriterion(SEXP network, std::string diagonal) {
    const vellorin::SparseNetwork& net = networkOfHandle(network);
    const CallOptions options(diagonal, "none", R_NilValue, 0, net.R);
    return vellorin::oneGroupCriterion(net, options.options().diagonale);
}
