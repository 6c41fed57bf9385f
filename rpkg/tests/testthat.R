library(testthat)
library(qrshrink)

test_check("qrshrink")
