# Effective draws per second of our coefficient algorithms against each other, and the cost of
# a fit against quantreg::rq, measured in one run on the same data (min and median bulk ESS
# over the coefficients, posterior::ess_bulk; one chain on one core):
# - block draw / coordinate update and auto / coordinate update, min ESS per second;
# - seconds for 100 effective draws of the weakest coefficient (auto) / seconds of one rq fit.
# Shapes: independent covariates, AR(0.9) covariates and MASS::Boston (standardised, intercept
# unpenalised, lasso-plus-ridge prior: the package's defaults), at tau 0.5 and 0.9.
#
#   Rscript bench/peers.R --chain-draws=PATH [--rows=FILE] [--quick]
#
# Each ratio row is appended to FILE (tab-separated: label, ratio, op, target, detail) for
# scripts/bench's table.
suppressPackageStartupMessages(library(quantreg))

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "chain_draws.R"))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
chain_draws <- bench_option("chain-draws")
rows_file <- bench_option("rows")
if (is.null(chain_draws) || !file.exists(chain_draws)) stop("--chain-draws=PATH is required")

sweeps <- if (quick) 1000L else 4000L
warmup <- sweeps %/% 2L
taus <- if (quick) 0.5 else c(0.5, 0.9)
problems <- list(
  list(label = "independent (2000, 5)", make = function(tau) simulate_design(2000, 5, tau)),
  list(label = "independent (2000, 20)", make = function(tau) simulate_design(2000, 20, tau)),
  list(label = "AR(0.9) (2000, 20)", make = function(tau) simulate_design(2000, 20, tau, 0.9)),
  list(label = "Boston (506, 14)", make = function(tau) {
    b <- MASS::Boston
    list(x = cbind(1, as.matrix(b[, setdiff(names(b), "medv")])), y = b$medv)
  }))
if (!quick) {
  problems <- c(problems, list(
    list(label = "independent (2000, 100)", make = function(tau) simulate_design(2000, 100, tau)),
    list(label = "p > n (60, 100)", make = function(tau) simulate_design(60, 100, tau))))
}

rows <- character()
add_row <- function(label, value, op, target, detail) {
  rows <<- c(rows, paste(label, sprintf("%.2f", value), op, target, detail, sep = "\t"))
  cat(tail(rows, 1), "\n")
}

cat(sprintf("C++ chain runner, %d sweeps (%d warm-up), one chain\n", sweeps, warmup))
for (pr in problems) for (tau in taus) {
  d <- pr$make(tau)
  s <- standardise(d$x, d$y)
  where <- sprintf("%s, tau %.1f", pr$label, tau)
  ours <- lapply(c(coordinate = "incremental", block = "block", auto = "auto"), function(a) {
    r <- run_chain_draws(chain_draws, s$x, s$y, tau, sweeps, warmup, 1L, algorithm = a)
    cv <- convergence(r$draws)
    c(cv, seconds = r$seconds, min_per_s = cv[["min_ess"]] / r$seconds)
  })
  fmt <- function(r) sprintf("min ESS %.0f (median %.0f) in %.3g s", r[["min_ess"]],
                             r[["median_ess"]], r[["seconds"]])
  add_row(sprintf("min ESS/s, block / coordinate, %s", where),
          ours$block[["min_per_s"]] / ours$coordinate[["min_per_s"]], "", "-",
          sprintf("block: %s; coordinate: %s", fmt(ours$block), fmt(ours$coordinate)))
  add_row(sprintf("min ESS/s, auto / best of coordinate and block, %s", where),
          ours$auto[["min_per_s"]] / max(ours$block[["min_per_s"]], ours$coordinate[["min_per_s"]]),
          "", "-", sprintf("auto: %s", fmt(ours$auto)))
  if (nrow(d$x) > ncol(d$x)) {
    reps <- 5L
    rq_seconds <- system.time(for (k in seq_len(reps))
      rq.fit(d$x, d$y, tau = tau, method = "br"))[["elapsed"]] / reps
    add_row(sprintf("seconds for 100 effective draws (auto) / one rq fit, %s", where),
            100 * ours$auto[["seconds"]] / ours$auto[["min_ess"]] / rq_seconds, "", "-",
            sprintf("rq (br) %.3g s per fit", rq_seconds))
  }
}
if (!is.null(rows_file) && length(rows)) cat(paste0(rows, "\n"), file = rows_file, sep = "", append = TRUE)
