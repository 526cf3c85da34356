library(testthat)
library(Vellorin)

test_check("Vellorin")
