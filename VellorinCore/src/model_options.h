// The options of a call, from R: the option words (diagonal, border type,
// block model) and the bound list made into the one options struct every
// engine takes (vellorin/options.h).  The bound arrays stay R's; the
// handles kept here protect them for the call.
#ifndef VELLORINCORE_MODEL_OPTIONS_H
#define VELLORINCORE_MODEL_OPTIONS_H

#include <Rcpp.h>

#include <cstddef>
#include <string>

#include <vellorin/options.h>

class CallOptions {
public:
    // bounds: NULL, or (for a border type other than "none") a list with the
    // arrays lower and upper (K x K x R) and, under "seperate", diagLower and
    // diagUpper (K x R).
    // model: the block model's word ("gaussian", "poisson", "bernoulli",
    // "degree-corrected").
    CallOptions(const std::string& diagonal, const std::string& borderType,
                const Rcpp::Nullable<Rcpp::List>& boundList, std::size_t K, std::size_t R,
                const std::string& model = "gaussian") {
        if (!vellorin::diagonaleFromWord(diagonal, options_.diagonale)) {
            Rcpp::stop("'diagonal' must be \"same\", \"ignore\" or \"seperate\"");
        }
        if (!vellorin::blockModelFromWord(model, options_.model)) {
            Rcpp::stop("'model' must be \"gaussian\", \"poisson\", \"bernoulli\" or \"degree-corrected\"");
        }
        vellorin::BlockBounds& b = options_.bounds;
        if (!vellorin::borderTypeFromWord(borderType, b.type)) {
            Rcpp::stop("'borderType' must be \"none\", \"inside\" or \"outside\"");
        }
        if (b.type == vellorin::None) return;
        if (boundList.isNull()) Rcpp::stop("bounds are missing");
        const Rcpp::List bounds(boundList.get());
        b.lower = boundArray(bounds, "lower", lower_, K * K * R);
        b.upper = boundArray(bounds, "upper", upper_, K * K * R);
        if (options_.diagonale == vellorin::Seperate) {
            b.diagonalLower = boundArray(bounds, "diagLower", diagLower_, K * R);
            b.diagonalUpper = boundArray(bounds, "diagUpper", diagUpper_, K * R);
        }
    }
    const vellorin::ModelOptions& options() const { return options_; }

private:
    vellorin::ModelOptions options_;
    Rcpp::NumericVector lower_, upper_, diagLower_, diagUpper_;

    static const double* boundArray(const Rcpp::List& bounds, const char* name,
                                    Rcpp::NumericVector& keep, std::size_t length) {
        if (!bounds.containsElementNamed(name)) Rcpp::stop("bounds: '%s' is missing", name);
        const SEXP x = bounds[name];
        if (Rf_isNull(x)) Rcpp::stop("bounds: '%s' is missing", name);
        if (!Rf_isNumeric(x) && !Rf_isLogical(x)) Rcpp::stop("bounds: '%s' must be numeric", name);
        keep = Rcpp::NumericVector(x);
        if (static_cast<std::size_t>(keep.size()) != length) {
            Rcpp::stop("bounds: '%s' has the wrong length", name);
        }
        return keep.begin();
    }
};

#endif
