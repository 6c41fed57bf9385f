#!/usr/bin/env bash
# Peak memory (maximum resident set size) of loo::loo() on a default fit at n = 20000, p = 10,
# each route in its own R process:
#   scripts/loo-memory.sh [R library holding qrshrink, default build/rpkg-lib]
# Prints the peak of loading the fit alone, of loo(fit) (the default route), of
# loo(fit, draws = 1000) and of the matrix route forced at 1000 and 2000 draws, and the number of
# draws each loo object was computed from.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export R_LIBS="${1:-$ROOT/build/rpkg-lib}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
Rscript -e '
suppressPackageStartupMessages(library(qrshrink))
set.seed(1)
n <- 20000; p <- 10
x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("x", 1:p)))
d <- data.frame(y = drop(x %*% rep(0.5, p)) + rnorm(n), x)
fit <- qrshrink(y ~ ., data = d, seed = 1, cores = 4)
saveRDS(fit, file.path(commandArgs(TRUE)[1], "fit.rds"))
cat("fit:", ndraws(fit), "draws of", nobs(fit), "observations\n")' "$work"
peak() {
  local label="$1" expr="$2"
  /usr/bin/time -f "%M" -o "$work/rss" Rscript -e "
    suppressPackageStartupMessages(library(qrshrink))
    fit <- readRDS(file.path('$work', 'fit.rds'))
    $expr" > "$work/out" 2>&1
  printf '%-45s peak %7.0f MB  %s\n' "$label" "$(($(cat "$work/rss") / 1024))" "$(tr '\n' ' ' < "$work/out")"
}
peak "load the fit only" 'invisible(fit)'
peak "loo(fit)" 'l <- suppressWarnings(loo::loo(fit)); cat("draws used:", attr(l, "dims")[1])'
peak "loo(fit, draws = 1000)" 'l <- suppressWarnings(loo::loo(fit, draws = 1000)); cat("draws used:", attr(l, "dims")[1])'
peak "loo(fit, draws = 1000, pointwise = FALSE)" 'l <- suppressWarnings(loo::loo(fit, draws = 1000, pointwise = FALSE)); cat("draws used:", attr(l, "dims")[1])'
peak "loo(fit, draws = 2000, pointwise = FALSE)" 'l <- suppressWarnings(loo::loo(fit, draws = 2000, pointwise = FALSE)); cat("draws used:", attr(l, "dims")[1])'
