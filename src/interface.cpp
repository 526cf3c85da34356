// R interface: registration of the three routines, their .Call wrappers,
// and the glue between R objects and the operations: argument conversion,
// the options-and-bounds set-up that every call starts with, and the result
// lists.
//
// Each wrapper converts its arguments strictly in order, calls one operation
// and converts the result; Rcpp's BEGIN_RCPP / END_RCPP turn every exception
// into an R error whose message is the exception's text, and a user
// interrupt noticed inside the optimisation (Rcpp::checkUserInterrupt, which
// throws once the C++ frames can unwind) into R's interrupt.  An allocation
// failure becomes an error that says which routine ran out of memory.
#include "vellorin.h"

#include <vellorin/memory.h>

#include <R_ext/Rdynload.h>

namespace {

const double maxArmaElements = 4294967295.0;

bool isNumericLike(SEXP x) {
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
        return true;
    default:
        return false;
    }
}

struct Coercion {
    SEXP x;
    SEXPTYPE type;
};

SEXP runCoercion(void* data) {
    const Coercion* c = static_cast<const Coercion*>(data);
    return Rf_coerceVector(c->x, c->type);
}

// R's coercion of a numeric argument to another type (int to double, double
// to int, ...).  It may warn, and under options(warn = 2) or a tryCatch() on
// warnings R then leaves by a long jump that would skip the destructors of
// the values converted so far, leaking them and Rcpp's protection of them.
// Run under R's unwind protection, the jump becomes a C++ exception that
// releases everything before R carries on.  Objects of the wanted type and
// objects that cannot be coerced are returned as they are.
SEXP coerceArgument(SEXP x, SEXPTYPE type) {
    if (static_cast<SEXPTYPE>(TYPEOF(x)) == type || !isNumericLike(x)) return x;
    Coercion coercion = {x, type};
    return Rcpp::unwindProtect(runCoercion, &coercion);
}

// An integer argument (clu, a count vector) handled as Rcpp's integer vector,
// with its coercion done by coerceArgument.
class IntegerArgument {
public:
    explicit IntegerArgument(SEXP x)
        : vec(Rcpp::Shield<SEXP>(coerceArgument(x, INTSXP))) {}
    operator const Rcpp::IntegerVector&() const { return vec; }

private:
    Rcpp::IntegerVector vec;
};

// Arguments taken by value (nClusters, meanByBlocks' diagonal) are converted
// here, in argument order like all others; Rcpp's default would convert them
// only when the operation is called, after every later argument, so a bad
// later argument would be reported first.
//
// nClusters: one number read as int.  A value of another length keeps
// Rcpp's "Expecting a single value" error, so it is not coerced first.
class IntArgument {
public:
    explicit IntArgument(SEXP x) {
        if (isNumericLike(x) && Rf_xlength(x) == 1) {
            Rcpp::Shield<SEXP> y(coerceArgument(x, INTSXP));
            value = Rcpp::as<int>(y);
        } else {
            value = Rcpp::as<int>(x);
        }
    }
    operator int() const { return value; }

private:
    int value;
};

class StringArgument {
public:
    explicit StringArgument(SEXP x) : value(Rcpp::as<std::string>(x)) {}
    operator std::string() const { return value; }

private:
    std::string value;
};

// A cube that views the storage of an R numeric array (rule of the R
// interface: logical, integer, complex and raw arrays are coerced to double
// first).  The R vector stays protected for as long as this object lives, so
// the view never dangles.  Arrays over 2^32 - 1 elements are refused before
// any cube is built on them.
class CubeView {
public:
    explicit CubeView(SEXP x);
    const arma::cube& get() const { return cube; }
    operator const arma::cube&() const { return cube; }

private:
    Rcpp::NumericVector data;
    arma::cube cube;
};

CubeView::CubeView(SEXP x) {
    // Types that cannot become doubles fail here with Rcpp's own message.
    if (!isNumericLike(x)) data = Rcpp::NumericVector(x);
    Rcpp::IntegerVector dims(Rf_getAttrib(x, R_DimSymbol));
    if (dims.size() != 3) {
        Rcpp::stop("Error converting object to arma::Cube<T>:\n"
                   "Input array must have exactly 3 dimensions.\n");
    }
    const double nElements =
        double(dims[0]) * double(dims[1]) * double(dims[2]);
    if (nElements > maxArmaElements) {
        Rcpp::stop("Array too large: %i x %i x %i has more than 4294967295 "
                   "elements, which this library cannot index.",
                   dims[0], dims[1], dims[2]);
    }
    // Coerce only once the shape is known to fit.
    data = Rcpp::NumericVector(Rcpp::Shield<SEXP>(coerceArgument(x, REALSXP)));
    cube = arma::cube(data.begin(), dims[0], dims[1], dims[2], false, true);
}

// A present bound matrix by the matrix rule.  Only a two-dimensional array
// is coerced first; anything else keeps Rcpp's "Not a matrix." error.
arma::mat asBoundMatrix(const Rcpp::Nullable<arma::mat>& bound) {
    SEXP x = bound.get();
    SEXP dims = Rf_getAttrib(x, R_DimSymbol);
    if (Rf_isNull(dims) || Rf_xlength(dims) != 2) return Rcpp::as<arma::mat>(x);
    Rcpp::Shield<SEXP> y(coerceArgument(x, REALSXP));
    return Rcpp::as<arma::mat>(y);
}

// The set-up every operation starts with: the diagonal option, then the
// border option, then the number of groups, then the bounds.  Given bounds
// are needed only with a border type other than "none": they are checked
// for presence, then converted and checked for shape, the diagonal ones
// first and within each pair the upper bound first.
// The four optional bound arguments of a call, unconverted.
struct BoundArguments {
    const Rcpp::Nullable<arma::cube>& bordersMatLower;
    const Rcpp::Nullable<arma::cube>& bordersMatUpper;
    const Rcpp::Nullable<arma::mat>& bordersSeperateLower;
    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper;
};

CallSettings callSettings(const std::string& diagonal, const std::string& borderType,
                          int nClusters, const arma::cube& M, const BoundArguments& bounds) {
    CallSettings s;
    s.diagonale = getDiagonale(diagonal);
    s.borderType = getBorderType(borderType);
    checkClusterCount(nClusters, M.n_rows, M.n_slices);
    s.nClusters = nClusters;
    if (s.borderType == None) {
        freeBorders(s, M.n_slices);
        return s;
    }
    checkInputBorders(s.diagonale, bounds.bordersMatLower, bounds.bordersMatUpper,
                      bounds.bordersSeperateLower, bounds.bordersSeperateUpper);
    if (s.diagonale == Seperate) {
        const arma::mat upper = asBoundMatrix(bounds.bordersSeperateUpper);
        const arma::mat lower = asBoundMatrix(bounds.bordersSeperateLower);
        s.bordersSeperate = seperateBorders(lower, upper, nClusters, M.n_slices);
    }
    const CubeView upper(bounds.bordersMatUpper.get());
    const CubeView lower(bounds.bordersMatLower.get());
    s.bordersMat = blockBorders(lower, upper, nClusters, M.n_slices);
    return s;
}

// The result lists.
Rcpp::List fitList(const Fit& fit) {
    return Rcpp::List::create(Rcpp::Named("bestCf") = fit.bestCf,
                              Rcpp::Named("bestClu") = fit.bestClu,
                              Rcpp::Named("IM") = fit.IM);
}

Rcpp::List meansList(const PartitionMeans& means) {
    if (means.diagonalMeans.n_elem > 0) {
        return Rcpp::List::create(Rcpp::Named("meansByBlocs") = means.IM,
                                  Rcpp::Named("meansByCluDiag") = means.diagonalMeans);
    }
    return Rcpp::List::create(Rcpp::Named("meansByBlocs") = means.IM);
}

}  // namespace

Rcpp::List tarvex(const arma::cube& M, const Rcpp::IntegerVector& clu,
                  const arma::cube& weights, const Rcpp::IntegerVector& nUnitsInModes,
                  const Rcpp::IntegerVector& nClustersInModes, const std::string& diagonal,
                  const std::string& borderType,
                  const Rcpp::Nullable<arma::cube>& bordersMatLower,
                  const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    // The total number of groups is read before the options are parsed,
    // which cannot fail; the options are still the first thing checked.
    const int nClusters = sumCounts(nClustersInModes);
    const CallSettings settings =
        callSettings(diagonal, borderType, nClusters, M,
                     {bordersMatLower, bordersMatUpper, bordersSeperateLower, bordersSeperateUpper});
    return fitList(optimisePartition(M, clu, weights, nUnitsInModes, nClustersInModes, settings));
}

Rcpp::List meanByBlocks(const arma::cube& M, const Rcpp::IntegerVector& clu, int nClusters,
                        const Rcpp::IntegerVector& nUnitsInModes, std::string diagonal,
                        const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const CallSettings settings =
        callSettings(diagonal, borderType, nClusters, M,
                     {bordersMatLower, bordersMatUpper, bordersSeperateLower, bordersSeperateUpper});
    return meansList(partitionMeans(M, clu, nUnitsInModes, settings));
}

double critFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                    const arma::cube& weights, int nClusters,
                    const Rcpp::IntegerVector& nUnitsInModes, const std::string& diagonal,
                    const std::string& borderType,
                    const Rcpp::Nullable<arma::cube>& bordersMatLower,
                    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const CallSettings settings =
        callSettings(diagonal, borderType, nClusters, M,
                     {bordersMatLower, bordersMatUpper, bordersSeperateLower, bordersSeperateUpper});
    return partitionCriterion(M, clu, weights, nUnitsInModes, settings);
}

namespace Rcpp {
namespace traits {
// Cube arguments are held by a CubeView, which keeps the R vector alive.
template <>
struct input_parameter<const arma::cube&> {
    typedef CubeView type;
};
template <>
struct input_parameter<const Rcpp::IntegerVector&> {
    typedef IntegerArgument type;
};
template <>
struct input_parameter<int> {
    typedef IntArgument type;
};
template <>
struct input_parameter<std::string> {
    typedef StringArgument type;
};
}  // namespace traits
}  // namespace Rcpp

extern "C" SEXP _Vellorin_meanByBlocks(
    SEXP MSEXP, SEXP cluSEXP, SEXP nClustersSEXP, SEXP nUnitsInModesSEXP,
    SEXP diagonalSEXP, SEXP borderTypeSEXP, SEXP bordersMatLowerSEXP,
    SEXP bordersMatUpperSEXP, SEXP bordersSeperateLowerSEXP,
    SEXP bordersSeperateUpperSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<const arma::cube&>::type M(MSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerVector&>::type clu(cluSEXP);
    Rcpp::traits::input_parameter<int>::type nClusters(nClustersSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerVector&>::type nUnitsInModes(nUnitsInModesSEXP);
    Rcpp::traits::input_parameter<std::string>::type diagonal(diagonalSEXP);
    Rcpp::traits::input_parameter<const std::string&>::type borderType(borderTypeSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::cube>&>::type bordersMatLower(bordersMatLowerSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::cube>&>::type bordersMatUpper(bordersMatUpperSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::mat>&>::type bordersSeperateLower(bordersSeperateLowerSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::mat>&>::type bordersSeperateUpper(bordersSeperateUpperSEXP);
    rcpp_result_gen = vellorin::reportOutOfMemory("meanByBlocks", "computing the block means", [&] {
        return Rcpp::wrap(meanByBlocks(M, clu, nClusters, nUnitsInModes, diagonal, borderType,
                                       bordersMatLower, bordersMatUpper, bordersSeperateLower,
                                       bordersSeperateUpper));
    });
    return rcpp_result_gen;
END_RCPP
}

extern "C" SEXP _Vellorin_tarvex(
    SEXP MSEXP, SEXP cluSEXP, SEXP weightsSEXP, SEXP nUnitsInModesSEXP,
    SEXP nClustersInModesSEXP, SEXP diagonalSEXP, SEXP borderTypeSEXP,
    SEXP bordersMatLowerSEXP, SEXP bordersMatUpperSEXP,
    SEXP bordersSeperateLowerSEXP, SEXP bordersSeperateUpperSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<const arma::cube&>::type M(MSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerVector&>::type clu(cluSEXP);
    Rcpp::traits::input_parameter<const arma::cube&>::type weights(weightsSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerVector&>::type nUnitsInModes(nUnitsInModesSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerVector&>::type nClustersInModes(nClustersInModesSEXP);
    Rcpp::traits::input_parameter<const std::string&>::type diagonal(diagonalSEXP);
    Rcpp::traits::input_parameter<const std::string&>::type borderType(borderTypeSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::cube>&>::type bordersMatLower(bordersMatLowerSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::cube>&>::type bordersMatUpper(bordersMatUpperSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::mat>&>::type bordersSeperateLower(bordersSeperateLowerSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::mat>&>::type bordersSeperateUpper(bordersSeperateUpperSEXP);
    rcpp_result_gen = vellorin::reportOutOfMemory("tarvex", "optimising the partition", [&] {
        return Rcpp::wrap(tarvex(M, clu, weights, nUnitsInModes, nClustersInModes, diagonal,
                                 borderType, bordersMatLower, bordersMatUpper,
                                 bordersSeperateLower, bordersSeperateUpper));
    });
    return rcpp_result_gen;
END_RCPP
}

extern "C" SEXP _Vellorin_critFunction(
    SEXP MSEXP, SEXP cluSEXP, SEXP weightsSEXP, SEXP nClustersSEXP,
    SEXP nUnitsInModesSEXP, SEXP diagonalSEXP, SEXP borderTypeSEXP,
    SEXP bordersMatLowerSEXP, SEXP bordersMatUpperSEXP,
    SEXP bordersSeperateLowerSEXP, SEXP bordersSeperateUpperSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<const arma::cube&>::type M(MSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerVector&>::type clu(cluSEXP);
    Rcpp::traits::input_parameter<const arma::cube&>::type weights(weightsSEXP);
    Rcpp::traits::input_parameter<int>::type nClusters(nClustersSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerVector&>::type nUnitsInModes(nUnitsInModesSEXP);
    Rcpp::traits::input_parameter<const std::string&>::type diagonal(diagonalSEXP);
    Rcpp::traits::input_parameter<const std::string&>::type borderType(borderTypeSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::cube>&>::type bordersMatLower(bordersMatLowerSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::cube>&>::type bordersMatUpper(bordersMatUpperSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::mat>&>::type bordersSeperateLower(bordersSeperateLowerSEXP);
    Rcpp::traits::input_parameter<const Rcpp::Nullable<arma::mat>&>::type bordersSeperateUpper(bordersSeperateUpperSEXP);
    rcpp_result_gen = vellorin::reportOutOfMemory("critFunction", "computing the criterion", [&] {
        return Rcpp::wrap(critFunction(M, clu, weights, nClusters, nUnitsInModes, diagonal,
                                       borderType, bordersMatLower, bordersMatUpper,
                                       bordersSeperateLower, bordersSeperateUpper));
    });
    return rcpp_result_gen;
END_RCPP
}

// R stores every routine as a generic function pointer; the detour through
// void (*)(void) is the cast that compilers accept without a warning.
#define CALL_ROUTINE(f) reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&f))

static const R_CallMethodDef CallEntries[] = {
    {"_Vellorin_meanByBlocks", CALL_ROUTINE(_Vellorin_meanByBlocks), 10},
    {"_Vellorin_tarvex", CALL_ROUTINE(_Vellorin_tarvex), 11},
    {"_Vellorin_critFunction", CALL_ROUTINE(_Vellorin_critFunction), 11},
    {NULL, NULL, 0}};

extern "C" void R_init_Vellorin(DllInfo* dll) {
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
