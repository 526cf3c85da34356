// The version of the kernel headers this library was built from.
#include <Rcpp.h>

#include <vellorin/version.h>

//' Version of the kernel headers
//'
//' The version of the C++ kernel headers that this build of VellorinCore was
//' compiled from. A package that links the headers (`LinkingTo`) and also
//' calls this package's routines compares it with the version it was built
//' against.
//'
//' @return One integer.
//' @examples
//' headersVersion()
//' @export
// [[Rcpp::export]]
int headersVersion() { return VELLORIN_HEADERS_VERSION; }
