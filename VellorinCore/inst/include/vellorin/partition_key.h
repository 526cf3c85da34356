// The key of a partition the search compares its starts and results by
// (R-free).
#ifndef VELLORIN_PARTITION_KEY_H
#define VELLORIN_PARTITION_KEY_H

#include <cstddef>

namespace vellorin {

// 64-bit FNV-1a hash of a partition with its groups renumbered in order of
// first appearance, so that partitions equal up to the numbering of their
// groups get the same key.
inline unsigned long long partitionHash(const int* clu, std::size_t n, int maxGroup, int* relabel) {
  for (std::size_t g = 0; g <= static_cast<std::size_t>(maxGroup); ++g) relabel[g] = -1;
  int next = 0;
  unsigned long long h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) {
    int g = clu[i];
    if (relabel[g] < 0) relabel[g] = next++;
    unsigned int v = static_cast<unsigned int>(relabel[g]);
    for (int b = 0; b < 4; ++b) {
      h ^= (v >> (8 * b)) & 0xffu;
      h *= 1099511628211ULL;
    }
  }
  return h;
}

}  // namespace vellorin

#endif
