// R entry point of the key of a partition, as the search keys its starts.
#include <Rcpp.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <vellorin/partition_key.h>

//' A key of a partition
//'
//' A 64-bit hash (16 hexadecimal digits) of the partition with its groups
//' renumbered in order of first appearance: partitions that differ only in
//' the numbering of their groups get the same key.
//'
//' @param clu Integer groups, 0 or more.
//' @return One string.
//' @keywords internal
// [[Rcpp::export]]
std::string partitionKey(Rcpp::IntegerVector clu) {
  int maxGroup = 0;
  for (int g : clu) {
    if (g == NA_INTEGER || g < 0) Rcpp::stop("'clu' must hold groups of 0 or more");
    if (g > maxGroup) maxGroup = g;
  }
  // Group numbers far above the number of units are first numbered densely
  // (in order of first appearance, which leaves the key as it is), so that
  // the relabelling table stays as small as the partition.
  const std::size_t n = static_cast<std::size_t>(clu.size());
  std::vector<int> dense;
  const int* groups = clu.begin();
  if (static_cast<std::size_t>(maxGroup) >= n) {
    std::unordered_map<int, int> code;
    dense.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      dense[i] = code.emplace(clu[i], static_cast<int>(code.size())).first->second;
    }
    groups = dense.data();
    maxGroup = n ? static_cast<int>(code.size()) - 1 : 0;
  }
  std::vector<int> relabel(static_cast<std::size_t>(maxGroup) + 1);
  unsigned long long h = vellorin::partitionHash(groups, n, maxGroup, relabel.data());
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", h);
  return std::string(buf);
}
