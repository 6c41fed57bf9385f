# Runs the R package's testthat suite against the installed package and writes one line
# "passed failed" to the file named by the second argument. Used by scripts/test-50-rpkg and
# scripts/test-30-sanitizers.
#   Rscript scripts/rpkg-testthat.R <tests/testthat directory> <counts file>
args <- commandArgs(TRUE)
library(testthat)
library(qrshrink)
res <- as.data.frame(test_dir(args[1], reporter = "summary", stop_on_failure = FALSE))
bad <- sum(res$failed) + sum(res$error)
writeLines(paste(sum(res$nb) - sum(res$failed), bad), args[2])
