// The model options and the bound rule that the block means apply.
// R-free: shared by every kernel set and by the packages that link them.
#ifndef VELLORIN_OPTIONS_H
#define VELLORIN_OPTIONS_H

#include <cctype>
#include <cmath>
#include <string>

namespace vellorin {

// How a unit's tie with itself (a diagonal cell) is treated.
enum Diagonale : int { Same = 0, Ignore = 1, Seperate = 2 };

// How lower and upper bounds act on block means.
enum BorderType : int { None = 0, Inside = 1, Outside = 2 };

// Option words are matched in any case, byte by byte.
inline std::string lowerCaseWord(const std::string& text) {
    std::string copy(text);
    for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return copy;
}

// The option words: "same", "ignore", "seperate" (spelled so) and "none",
// "inside", "outside".  False for any other word.
inline bool diagonaleFromWord(const std::string& text, Diagonale& out) {
    const std::string word = lowerCaseWord(text);
    if (word == "ignore") out = Ignore;
    else if (word == "same") out = Same;
    else if (word == "seperate") out = Seperate;
    else return false;
    return true;
}

inline bool borderTypeFromWord(const std::string& text, BorderType& out) {
    const std::string word = lowerCaseWord(text);
    if (word == "none") out = None;
    else if (word == "inside") out = Inside;
    else if (word == "outside") out = Outside;
    else return false;
    return true;
}

// The block model a fit is searched under.
enum BlockModel : int { Gaussian = 0, Poisson = 1, Bernoulli = 2, DegreeCorrected = 3 };

// The model words: "gaussian" (least squares), "poisson", "bernoulli",
// "degree-corrected".
inline bool blockModelFromWord(const std::string& text, BlockModel& out) {
    const std::string word = lowerCaseWord(text);
    if (word == "gaussian") out = Gaussian;
    else if (word == "poisson") out = Poisson;
    else if (word == "bernoulli") out = Bernoulli;
    else if (word == "degree-corrected") out = DegreeCorrected;
    else return false;
    return true;
}

// Bounds on block means (K x K x R) and on diagonal means (K x R), both
// column-major; read only when type is not None (the diagonal ones only
// under Seperate).
struct BlockBounds {
    BorderType type = None;
    const double* lower = nullptr;
    const double* upper = nullptr;
    const double* diagonalLower = nullptr;
    const double* diagonalUpper = nullptr;
};

// The options of a fit, parsed once from the option words and shared by
// every engine: the diagonal treatment, the bounds (type and arrays; the
// arrays belong to the caller and outlive the fit) and the block model.
struct ModelOptions {
    Diagonale diagonale = Ignore;
    BlockBounds bounds;
    BlockModel model = Gaussian;
};

// One bound rule applied to one mean.  Every comparison with NaN fails, so a
// NaN mean never moves and a NaN bound is never taken.
inline double applyBounds(double v, double lo, double up, BorderType borderType) {
    if (borderType == Inside) {
        if (v < lo) return lo;
        if (v > up) return up;
        return v;
    }
    if (borderType == Outside && lo < v && v < up) {
        const double nearness = std::fabs(lo - v) - std::fabs(up - v);
        // Both bounds infinite: neither side binds, so the mean stays (the
        // halfway rule would otherwise send it to plus infinity).
        if (std::isnan(nearness)) return v;
        return nearness < 0 ? lo : up;
    }
    return v;
}

}  // namespace vellorin

#endif
