# No export of ours may be masked by, or mask, an export of the network
# packages loaded alongside it in most work.

test_that("no export shares its name with an export of a common network package", {
  ours <- getNamespaceExports("Vellorin")
  for (pkg in c("sna", "network", "igraph", "blockmodeling", "statnet.common", "ergm")) {
    if (!requireNamespace(pkg, quietly = TRUE)) next
    clash <- intersect(ours, getNamespaceExports(pkg))
    expect_identical(clash, character(0), label = paste("exports shared with", pkg))
  }
})
