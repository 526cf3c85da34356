// R interface: registration of the three routines and their .Call wrappers.
//
// Each wrapper converts its arguments strictly in order, calls one operation
// and converts the result; Rcpp's BEGIN_RCPP / END_RCPP turn every exception
// into an R error whose message is the exception's text.
#include "vellorin.h"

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

}  // namespace

SEXP coerceArgument(SEXP x, SEXPTYPE type) {
    if (static_cast<SEXPTYPE>(TYPEOF(x)) == type || !isNumericLike(x)) return x;
    Coercion coercion = {x, type};
    return Rcpp::unwindProtect(runCoercion, &coercion);
}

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
    rcpp_result_gen = Rcpp::wrap(meanByBlocks(
        M, clu, nClusters, nUnitsInModes, diagonal, borderType, bordersMatLower,
        bordersMatUpper, bordersSeperateLower, bordersSeperateUpper));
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
    rcpp_result_gen = Rcpp::wrap(tarvex(
        M, clu, weights, nUnitsInModes, nClustersInModes, diagonal, borderType,
        bordersMatLower, bordersMatUpper, bordersSeperateLower,
        bordersSeperateUpper));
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
    rcpp_result_gen = Rcpp::wrap(critFunction(
        M, clu, weights, nClusters, nUnitsInModes, diagonal, borderType,
        bordersMatLower, bordersMatUpper, bordersSeperateLower,
        bordersSeperateUpper));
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
