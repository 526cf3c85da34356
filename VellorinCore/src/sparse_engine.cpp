// The sparse engine's routines: optimisation from a list of starts, and the
// block means and criterion of one partition, for a network given by its ties.
#include <Rcpp.h>

#include <vellorin/sparse_kernels.h>
#include <vellorin/sparse_moves.h>
#include <vellorin/sparse_network.h>
#include <vellorin/optimise.h>
#include <vellorin/search.h>
#include <vellorin/products.h>
#include <vellorin/options.h>

#include "sparse_handle.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {

using vellorin::BorderType;
using vellorin::Diagonale;

Diagonale diagonalRule(const std::string& word) {
    Diagonale d;
    if (!vellorin::diagonaleFromWord(word, d)) Rcpp::stop("'diagonal' must be \"same\", \"ignore\" or \"seperate\"");
    return d;
}

BorderType borderRule(const std::string& word) {
    BorderType b;
    if (!vellorin::borderTypeFromWord(word, b)) Rcpp::stop("'borderType' must be \"none\", \"inside\" or \"outside\"");
    return b;
}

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

// Bound arrays of the given length, or nullptr when not needed.
const double* boundsOf(const Rcpp::Nullable<Rcpp::NumericVector>& x, Rcpp::NumericVector& keep,
                       std::size_t length, const char* name) {
    if (x.isNull()) Rcpp::stop("bounds: '%s' is missing", name);
    keep = Rcpp::NumericVector(x.get());
    if (static_cast<std::size_t>(keep.size()) != length) Rcpp::stop("bounds: '%s' has the wrong length", name);
    return keep.begin();
}

// The options, bounds and groups of a call, checked, with the kernels they make.
struct Settings {
    Diagonale diagonal;
    BorderType border;
    std::vector<int> groupCounts;
    std::size_t K = 0;
    Rcpp::NumericVector lower, upper, diagLower, diagUpper;
    const double* lo = nullptr;
    const double* up = nullptr;
    const double* dlo = nullptr;
    const double* dup = nullptr;

    vellorin::SparseKernels kernels(const vellorin::SparseNetwork& net) const {
        return vellorin::SparseKernels(net, groupCounts, diagonal, border, lo, up, dlo, dup, checkInterrupt);
    }
    vellorin::SparseMoves moves(const vellorin::SparseNetwork& net) const {
        return vellorin::SparseMoves(net, groupCounts, diagonal, border, lo, up, dlo, dup, checkInterrupt);
    }
};

// bounds: NULL, or a list with the arrays lower, upper (K x K x R) and, under
// separate self-tie means, diagLower, diagUpper (K x R).
Settings settingsOf(const Rcpp::IntegerVector& nClusters, std::size_t R, const std::string& diagonal,
                    const std::string& borderType, const Rcpp::Nullable<Rcpp::List>& boundList) {
    Settings s;
    s.diagonal = diagonalRule(diagonal);
    s.border = borderRule(borderType);
    s.groupCounts.assign(nClusters.begin(), nClusters.end());
    for (int g : s.groupCounts) s.K += g > 0 ? g : 0;
    const std::size_t K = s.K;
    if (s.border != vellorin::None) {
        if (boundList.isNull()) Rcpp::stop("bounds are missing");
        const Rcpp::List bounds(boundList.get());
        auto element = [&](const char* name) -> Rcpp::Nullable<Rcpp::NumericVector> {
            if (!bounds.containsElementNamed(name)) return R_NilValue;
            const SEXP x = bounds[name];
            return Rcpp::Nullable<Rcpp::NumericVector>(x);
        };
        const Rcpp::Nullable<Rcpp::NumericVector> lower = element("lower"), upper = element("upper"),
                                                  diagLower = element("diagLower"),
                                                  diagUpper = element("diagUpper");
        s.lo = boundsOf(lower, s.lower, K * K * R, "lower");
        s.up = boundsOf(upper, s.upper, K * K * R, "upper");
        if (s.diagonal == vellorin::Seperate) {
            s.dlo = boundsOf(diagLower, s.diagLower, K * R, "diagLower");
            s.dup = boundsOf(diagUpper, s.diagUpper, K * R, "diagUpper");
        }
    }
    return s;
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

// The moves policy with a limit on the passes of each run.
struct MovesUpTo {
    vellorin::SparseMoves& moves;
    int maxPasses;
    std::size_t improve(vellorin::PlainArray<int>& clu) {
        return static_cast<std::size_t>(moves.run(clu.data(), maxPasses).moves);
    }
};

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
SEXP sparseNetworkHandle(int N, Rcpp::IntegerVector nUnits, int R, Rcpp::IntegerVector rows,
                         Rcpp::IntegerVector cols, Rcpp::Nullable<Rcpp::IntegerVector> relation,
                         Rcpp::NumericVector values, Rcpp::Nullable<Rcpp::NumericVector> weights,
                         Rcpp::NumericVector absent, bool missing = false,
                         Rcpp::Nullable<Rcpp::NumericVector> defaults = R_NilValue,
                         bool incoming = true) {
    std::vector<double> fill;
    if (defaults.isNotNull()) {
        const Rcpp::NumericVector d(defaults.get());
        if (static_cast<std::size_t>(d.size()) != static_cast<std::size_t>(nUnits.size()) * (R > 0 ? R : 0)) {
            Rcpp::stop("'defaults' must have one value per mode and relation");
        }
        for (double v : d) {
            if (!std::isfinite(v)) Rcpp::stop("'defaults' must be finite");
        }
        fill.assign(d.begin(), d.end());
    }
    vellorin::SparseNetwork* net = new vellorin::SparseNetwork(
        networkOf(N, nUnits, R, rows, cols, relation, values, weights, absent, missing, incoming));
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
//' each start. Used by Vellorin's `fitBlockmodel(engine = "sparse")`.
//'
//' @param network A handle from [sparseNetworkHandle()].
//' @param nClusters Groups per mode (integer vector).
//' @param starts List of starting partitions (groups counted from 0, each
//'   unit in a group of its mode).
//' @param diagonal,borderType Option words as for Vellorin's native routines.
//' @param bounds `NULL`, or (for a border type other than `"none"`) a list
//'   with the bound arrays `lower` and `upper` (K x K x R) and, under
//'   `"seperate"`, `diagLower` and `diagUpper` (K x R).
//' @param refine Follow the sweeps with exact single-unit moves, alternated
//'   until neither lowers the criterion?
//' @param maxPasses Largest number of passes of the moves each time they run.
//' @return A list with one element per start: `bestCf` (the largest double
//'   when the start reached no finite criterion), `bestClu` (empty then),
//'   `sweeps` and `moves`.
//' @export
// [[Rcpp::export]]
Rcpp::List sparseOptimise(SEXP network, Rcpp::IntegerVector nClusters, Rcpp::List starts,
                          std::string diagonal, std::string borderType,
                          Rcpp::Nullable<Rcpp::List> bounds = R_NilValue, bool refine = false,
                          int maxPasses = 100) {
    const vellorin::SparseNetwork& net = networkOfHandle(network, true);
    const Settings s = settingsOf(nClusters, net.R, diagonal, borderType, bounds);
    if (maxPasses < 1) Rcpp::stop("'maxPasses' must be at least 1");
    Rcpp::List out(starts.size());
    for (R_xlen_t r = 0; r < starts.size(); ++r) {
        vellorin::SparseKernels kernels = s.kernels(net);
        vellorin::SparseMoves moves = s.moves(net);
        const Rcpp::IntegerVector clu = partitionOf(starts[r], net.N, kernels);
        MovesUpTo limited{moves, maxPasses};
        vellorin::SparseKernels::Groups groups;
        groups.values.assign(clu.begin(), clu.end());
        const vellorin::StartOutcome res = vellorin::searchStart(kernels, limited, groups, refine);
        Rcpp::IntegerVector end;
        if (res.found) end = Rcpp::IntegerVector(groups.values.begin(), groups.values.end());
        out[r] = Rcpp::List::create(Rcpp::Named("bestCf") = res.found ? res.criterion : DBL_MAX,
                                    Rcpp::Named("bestClu") = end,
                                    Rcpp::Named("sweeps") = static_cast<double>(res.sweeps),
                                    Rcpp::Named("moves") = static_cast<int>(res.moves));
    }
    return out;
}

//' Sparse engine: exact single-unit moves from one partition
//'
//' Passes of exact single-unit moves (as [refineMoves()] on a dense
//' network) on a network held by its ties, without sweeps.
//'
//' @inheritParams sparseOptimise
//' @param clu The partition (groups counted from 0).
//' @return A list: `clu` (the new partition), `moves` and `passes`.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List sparseMoves(SEXP network, Rcpp::IntegerVector nClusters, Rcpp::IntegerVector clu,
                       std::string diagonal, std::string borderType,
                       Rcpp::Nullable<Rcpp::List> bounds = R_NilValue, int maxPasses = 100) {
    const vellorin::SparseNetwork& net = networkOfHandle(network, true);
    const Settings s = settingsOf(nClusters, net.R, diagonal, borderType, bounds);
    if (maxPasses < 1) Rcpp::stop("'maxPasses' must be at least 1");
    vellorin::SparseKernels kernels = s.kernels(net);
    Rcpp::IntegerVector out = partitionOf(clu, net.N, kernels);
    vellorin::SparseMoves moves = s.moves(net);
    const vellorin::RefineResult r = moves.run(out.begin(), maxPasses);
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
    const Settings s = settingsOf(nClusters, net.R, diagonal, borderType, bounds);
    vellorin::SparseKernels kernels = s.kernels(net);
    const Rcpp::IntegerVector groups = partitionOf(clu, net.N, kernels);
    kernels.blockMeans(groups.begin());
    const double cf = kernels.criterion(groups.begin());
    SEXP diag = R_NilValue;
    Rcpp::NumericMatrix dm;
    if (s.diagonal == vellorin::Seperate) {
        dm = Rcpp::NumericMatrix(static_cast<int>(s.K), static_cast<int>(net.R), kernels.diagonalMeanArray().begin());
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
//' @export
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
    return vellorin::oneGroupCriterion(net, diagonalRule(diagonal));
}
