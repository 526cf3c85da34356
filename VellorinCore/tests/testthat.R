library(testthat)
library(VellorinCore)
test_check("VellorinCore")
