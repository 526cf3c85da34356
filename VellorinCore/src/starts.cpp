// Native starting partitions from R: the arguments checked (each error
// names its argument), the start context built from them, and the starts
// built on threads from their seeds.
#include <Rcpp.h>

#include "arguments.h"
#include "network_handle.h"

#include <vellorin/memory.h>
#include <vellorin/options.h>
#include <vellorin/threads.h>
#include <vellorin/profiles.h>
#include <vellorin/starts.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using vellorincore::oneWholeNumber;
using vellorincore::wholeNumbers;

vellorin::Diagonale diagonalOf(SEXP x) {
    vellorin::Diagonale d;
    if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1 || STRING_ELT(x, 0) == NA_STRING ||
        !vellorin::diagonaleFromWord(CHAR(STRING_ELT(x, 0)), d)) {
        Rcpp::stop("'diagonal' must be \"same\", \"ignore\" or \"seperate\"");
    }
    return d;
}

// A finite double matrix or array of the given dimensions; `name` names it.
void checkFiniteDoubles(SEXP x, const char* name) {
    const double* v = REAL(x);
    const R_xlen_t n = Rf_xlength(x);
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) Rcpp::stop("'%s' must hold finite numbers only", name);
    }
}

std::vector<int> dimsOf(SEXP x) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    std::vector<int> out;
    if (TYPEOF(dim) == INTSXP) out.assign(INTEGER(dim), INTEGER(dim) + Rf_xlength(dim));
    return out;
}

// k-means settings from c(steps, runs, sample).
vellorin::KmeansSettings kmeansOf(SEXP x, const char* name) {
    if (Rf_xlength(x) != 3) Rcpp::stop("'kmeans$%s' must be c(steps, runs, sample)", name);
    const std::string what = std::string("kmeans$") + name;
    const std::vector<double> v = wholeNumbers(x, what.c_str(), 0, 1e9);
    if (v[0] > 1e6 || v[1] < 1 || v[1] > 1e4) {
        Rcpp::stop("'kmeans$%s' must have from 0 to 1e6 steps and from 1 to 1e4 runs", name);
    }
    return vellorin::KmeansSettings{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<std::size_t>(v[2])};
}

// The inputs of a call, kept alive for it, and the context they make.
struct StartInputs {
    vellorin::StartContext ctx;
    Rcpp::List projections;
    Rcpp::NumericVector cube;
    std::unique_ptr<vellorin::ProfileOps> profiles;
};

void readLayout(StartInputs& in, SEXP nUnits, SEXP k) {
    const std::vector<double> n = wholeNumbers(nUnits, "nUnits", 1, 2147483647.0);
    if (n.empty()) Rcpp::stop("'nUnits' must give the units of at least one mode");
    const std::vector<double> g = wholeNumbers(k, "k", 1, 2147483647.0);
    if (g.size() != n.size()) Rcpp::stop("'k' must give one number of groups per mode of 'nUnits'");
    double total = 0, groups = 0;
    for (std::size_t m = 0; m < n.size(); ++m) {
        if (g[m] > n[m]) Rcpp::stop("'k' must be at most the units of its mode ('nUnits')");
        total += n[m];
        groups += g[m];
    }
    if (total > 2147483647.0) Rcpp::stop("'nUnits' adds up to more units than an R vector can index");
    std::vector<int> ni(n.begin(), n.end()), gi(g.begin(), g.end());
    in.ctx = vellorin::makeStartContext(ni.data(), gi.data(), ni.size());
}

void readProjection(StartInputs& in, SEXP projection) {
    if (Rf_isNull(projection)) return;
    const std::size_t nModes = in.ctx.modes();
    if (TYPEOF(projection) != VECSXP || static_cast<std::size_t>(Rf_xlength(projection)) != nModes) {
        Rcpp::stop("'projection' must be NULL or a list with one element (NULL or a matrix) per mode");
    }
    in.projections = Rcpp::List(projection);
    for (std::size_t m = 0; m < nModes; ++m) {
        SEXP x = in.projections[m];
        if (Rf_isNull(x)) continue;
        const std::vector<int> d = dimsOf(x);
        if (TYPEOF(x) != REALSXP || d.size() != 2 || static_cast<std::size_t>(d[0]) != in.ctx.unitsIn(m) || d[1] < 1) {
            Rcpp::stop("'projection' element %d must be a numeric (double) matrix with one row per unit of "
                       "mode %d (%d) and at least one column", static_cast<int>(m + 1), static_cast<int>(m + 1),
                       static_cast<int>(in.ctx.unitsIn(m)));
        }
        checkFiniteDoubles(x, "projection");
        vellorin::setProjection(in.ctx, m, REAL(x), static_cast<std::size_t>(d[1]));
    }
}

void readNetwork(StartInputs& in, SEXP network, vellorin::Diagonale diagonal, SEXP norms = R_NilValue) {
    if (Rf_isNull(network)) return;
    const std::size_t N = in.ctx.units();
    if (vellorincore::isNetworkHandle(network)) {
        const vellorin::SparseNetwork& net = vellorincore::networkWithIncoming(network);
        if (net.N != N) Rcpp::stop("'network' has %d units; 'nUnits' adds up to %d", static_cast<int>(net.N), static_cast<int>(N));
        in.profiles.reset(new vellorin::SparseProfileOps(net, diagonal));
    } else {
        const std::vector<int> d = dimsOf(network);
        if ((TYPEOF(network) != REALSXP && TYPEOF(network) != INTSXP) || d.size() != 3 || d[0] != d[1] ||
            static_cast<std::size_t>(d[0]) != N || d[2] < 1) {
            Rcpp::stop("'network' must be NULL, a handle from sparseNetworkHandle() or a numeric array "
                       "units x units x relations with as many units as 'nUnits' adds up to");
        }
        in.cube = Rcpp::NumericVector(network);  // a copy only for an integer array
        checkFiniteDoubles(in.cube, "network");
        in.profiles.reset(new vellorin::DenseProfileOps(in.cube.begin(), N, static_cast<std::size_t>(d[2]), diagonal));
    }
    if (Rf_isNull(norms)) {
        vellorin::setProfiles(in.ctx, *in.profiles);
        return;
    }
    if (TYPEOF(norms) != REALSXP || static_cast<std::size_t>(Rf_xlength(norms)) != N) {
        Rcpp::stop("'norms' must be NULL or a double vector with one number per unit (%d)", static_cast<int>(N));
    }
    for (R_xlen_t i = 0; i < Rf_xlength(norms); ++i) {
        if (!(REAL(norms)[i] >= 0) || !std::isfinite(REAL(norms)[i])) Rcpp::stop("'norms' must hold finite numbers, 0 or more");
    }
    vellorin::setProfiles(in.ctx, *in.profiles, REAL(norms));
}

void readKmeans(StartInputs& in, SEXP kmeans) {
    if (Rf_isNull(kmeans)) return;
    if (TYPEOF(kmeans) != VECSXP) Rcpp::stop("'kmeans' must be NULL or a list with elements projection, seeding, sampled");
    const Rcpp::List list(kmeans);
    SEXP names = Rf_getAttrib(kmeans, R_NamesSymbol);
    if (list.size() > 0 && Rf_isNull(names)) Rcpp::stop("'kmeans' must be a named list");
    for (R_xlen_t i = 0; i < list.size(); ++i) {
        const std::string name = CHAR(STRING_ELT(names, i));
        if (name == "projection") in.ctx.projectionKmeans = kmeansOf(list[i], "projection");
        else if (name == "seeding") in.ctx.seedingKmeans = kmeansOf(list[i], "seeding");
        else if (name == "sampled") in.ctx.sampledKmeans = kmeansOf(list[i], "sampled");
        else Rcpp::stop("'kmeans' has an element '%s'; it takes projection, seeding and sampled", name);
    }
}

Rcpp::IntegerMatrix startsOf(SEXP nUnits, SEXP k, SEXP kinds, SEXP seeds, SEXP projection, SEXP network,
                             SEXP diagonal, SEXP kmeans, SEXP threads, SEXP norms) {
    StartInputs in;
    readLayout(in, nUnits, k);
    const std::vector<double> kindCodes = wholeNumbers(kinds, "kinds", 0, 4);
    const std::vector<double> seedValues = wholeNumbers(seeds, "seeds", 0, 9007199254740992.0);
    if (seedValues.size() != kindCodes.size()) Rcpp::stop("'seeds' must have one seed per start of 'kinds'");
    const vellorin::Diagonale diag = diagonalOf(diagonal);
    const int nThreads = oneWholeNumber(threads, "threads", 1, 1024);
    readProjection(in, projection);
    if (!Rf_isNull(norms) && Rf_isNull(network)) Rcpp::stop("'norms' goes with 'network': give both or neither");
    readNetwork(in, network, diag, norms);
    readKmeans(in, kmeans);
    const std::size_t S = kindCodes.size(), N = in.ctx.units();
    std::vector<vellorin::StartKind> kindOf(S);
    bool checked[5] = {false, false, false, false, false};
    for (std::size_t s = 0; s < S; ++s) {
        vellorin::startKindOf(static_cast<int>(kindCodes[s]), kindOf[s]);
        const int code = static_cast<int>(kindCodes[s]);
        if (checked[code]) continue;
        checked[code] = true;
        const std::string problem = vellorin::startProblem(in.ctx, kindOf[s]);
        if (!problem.empty()) {
            Rcpp::stop("'kinds' holds %d: %s (give '%s')", code, problem,
                       kindOf[s] == vellorin::StartKind::KmeansPlusPlus ? "network" : "projection");
        }
    }
    Rcpp::IntegerMatrix out(static_cast<int>(N), static_cast<int>(S));
    int* clu = out.begin();
    std::vector<vellorin::StartWork> work(static_cast<std::size_t>(nThreads) < S ? nThreads : (S ? S : 1));
    vellorin::parallelFor(S, work.size(), [&](std::size_t s, std::size_t t) {
        vellorin::buildStart(kindOf[s], static_cast<std::uint64_t>(seedValues[s]), in.ctx, work[t], clu + s * N);
    });
    return out;
}

}  // namespace

//' Starting partitions built natively from seeds
//'
//' Builds one starting partition per element of `kinds` from the matching
//' seed, on `threads` threads. A start depends only on its kind, its seed
//' and the inputs (not on the threads nor the platform): its generator and
//' the generator's mappings to numbers are specified to the bit.
//'
//' Kinds: 0 random (every group once, the other units in uniform groups);
//' 1 k-means++ seeding on the units' whole profiles (their rows and columns
//' of every relation; needs `network`); 2 k-means++ and Lloyd steps on the
//' projection; 3 k-means++ seeding alone on the projection; 4 k-means++ and
//' Lloyd steps, the best of several runs, on a sample of the units of the
//' projection, then every unit to its nearest centre. Kinds 2 to 4 need
//' `projection`. A mode with one group puts every unit in it; a mode with a
//' group per unit gets a random permutation. An empty group takes the unit
//' farthest from its centre among those whose group keeps another unit, so
//' every group of every mode is non-empty.
//'
//' @param nUnits Units per mode (whole numbers, 1 or more).
//' @param k Groups per mode, each from 1 to its mode's units.
//' @param kinds Kind codes (0 to 4), one per start.
//' @param seeds Seeds (whole numbers from 0 to 2^53), one per start.
//' @param projection `NULL`, or a list with one element per mode: `NULL` or
//'   a double matrix of coordinates, one row per unit of the mode.
//' @param network `NULL`, a numeric array units x units x relations, or a
//'   handle from [sparseNetworkHandle()]: the profiles of kind 1.
//' @param diagonal How kind 1's profiles treat the self-ties: `"same"`,
//'   `"ignore"` or `"seperate"` (spelled so).
//' @param kmeans `NULL`, or a list with any of `projection`, `seeding` and
//'   `sampled` (kinds 2, 3, 4), each `c(steps, runs, sample)`: at most
//'   `steps` Lloyd steps, the best of `runs` runs, on `sample` units drawn
//'   at random (0: all units). Defaults `c(5, 1, 0)`, `c(0, 1, 0)`,
//'   `c(20, 5, 5000)`.
//' @param threads Threads to build the starts on (1 to 1024).
//' @param norms `NULL`, or the squared profile lengths of `network` as
//'   [profileColumns()] gives them (one per unit), so that they are not
//'   computed again in every call.
//' @return An integer matrix, units x starts: the group of each unit,
//'   numbered from 0 across the modes (mode 2's groups follow mode 1's).
//' @examples
//' buildStarts(c(4L, 3L), c(2L, 2L), kinds = c(0, 0), seeds = c(1, 2))
//' @export
// [[Rcpp::export]]
Rcpp::IntegerMatrix buildStarts(SEXP nUnits, SEXP k, SEXP kinds, SEXP seeds, SEXP projection = R_NilValue,
                                SEXP network = R_NilValue, SEXP diagonal = Rcpp::CharacterVector::create("ignore"),
                                SEXP kmeans = R_NilValue, SEXP threads = Rcpp::IntegerVector::create(1),
                                SEXP norms = R_NilValue) {
    return vellorin::reportOutOfMemory("buildStarts", "building the starts", [&] {
        try {
            return startsOf(nUnits, k, kinds, seeds, projection, network, diagonal, kmeans, threads, norms);
        } catch (const std::invalid_argument& e) {
            throw Rcpp::exception(e.what(), false);
        }
    });
}

//' Profile lengths and Gram columns
//'
//' What the k-means++ start (kind 1 of [buildStarts()]) reads of the units'
//' profiles, for tests and inspection: the squared length of every profile
//' and the columns of the profiles' Gram matrix for the given units. A
//' unit's profile is its row and its column of every relation, the
//' self-tie in both (`"same"`), left out (`"ignore"`) or as one coordinate
//' of its own (`"seperate"`).
//'
//' @inheritParams buildStarts
//' @param units Units (from 1) whose Gram columns to return.
//' @return A list with `norms` (one per unit) and `gram` (units x
//'   `length(units)`).
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List profileColumns(SEXP network, SEXP units, SEXP diagonal = Rcpp::CharacterVector::create("ignore")) {
    const vellorin::Diagonale diag = diagonalOf(diagonal);
    std::size_t N = 0;
    if (vellorincore::isNetworkHandle(network)) {
        N = vellorincore::networkOfHandle(network).N;
    } else {
        const std::vector<int> d = dimsOf(network);
        if (d.size() != 3 || d[0] < 1) Rcpp::stop("'network' must be a units x units x relations array or a network handle");
        N = static_cast<std::size_t>(d[0]);
    }
    const std::vector<double> which = wholeNumbers(units, "units", 1, static_cast<double>(N));
    StartInputs in;
    const int n = static_cast<int>(N), one = 1;
    in.ctx = vellorin::makeStartContext(&n, &one, 1);
    readNetwork(in, network, diag);
    Rcpp::NumericMatrix gram(n, static_cast<int>(which.size()));
    std::vector<double> scratch;
    for (std::size_t c = 0; c < which.size(); ++c) {
        in.profiles->gramColumn(static_cast<std::size_t>(which[c]) - 1, gram.begin() + c * N, scratch);
    }
    return Rcpp::List::create(Rcpp::Named("norms") = Rcpp::NumericVector(in.ctx.norms.begin(), in.ctx.norms.end()),
                              Rcpp::Named("gram") = gram);
}
