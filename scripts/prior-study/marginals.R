# What each prior says about the coefficients before any data: the marginal of one standardised
# coefficient and of the sum of squares of p of them, p = 1, 10, 100. The Student-t prior (with
# unit-information sds of 1, as for orthogonal standardised columns) and the horseshoe are drawn
# directly from their written hierarchies; the lasso-plus-ridge prior, whose hyper-parameters
# are tilted by its normalising constant, by the sampler itself with no data (n = 0), which
# samples the written joint density (the getting-it-right tests check that it does).
# Usage: Rscript scripts/prior-study/marginals.R --chain-draws=build/bench/chain_draws
flags <- sub("^--", "", commandArgs(trailingOnly = TRUE))
given <- setNames(sub("^[^=]*=?", "", flags), sub("=.*$", "", flags))
chain_draws <- given[["chain-draws"]]
draws <- as.integer(if ("draws" %in% names(given)) given[["draws"]] else 40000)
set.seed(2027)

student_t <- function(p, df = 3, scale = 2.5) {
  matrix(scale * rt(draws * p, df), draws, p)
}
horseshoe <- function(p, global_scale = 1) {
  tau <- global_scale * abs(rcauchy(draws))
  matrix(rnorm(draws * p) * abs(rcauchy(draws * p)) * tau, draws, p)
}
# The n = 0 chain of the lasso-plus-ridge prior, every 10th sweep kept.
lasso_ridge <- function(p) {
  input <- tempfile()
  output <- tempfile()
  on.exit(unlink(c(input, output)))
  sweeps <- 10L * draws + 1000L
  con <- file(input, "wb")
  writeBin(as.integer(c(0L, p, sweeps, 1000L, 1L, 1L, 11L)), con, size = 4)
  writeBin(c(0.5, rep(0, p)), con, size = 8)
  close(con)
  if (system2(chain_draws, c(input, output, "lasso_ridge")) != 0) stop("chain_draws failed")
  con <- file(output, "rb")
  readBin(con, "double", 1)
  b <- matrix(readBin(con, "double", (sweeps - 1000L) * p), sweeps - 1000L, p)
  close(con)
  b[seq(10L, nrow(b), by = 10L), , drop = FALSE]
}

rows <- list()
for (prior in c("student_t", "horseshoe", "lasso_ridge")) {
  for (p in c(1L, 10L, 100L)) {
    b <- switch(prior, student_t = student_t(p), horseshoe = horseshoe(p), lasso_ridge = lasso_ridge(p))
    ss <- rowSums(b^2)
    q <- function(v, pr) signif(quantile(v, pr, names = FALSE), 3)
    rows[[length(rows) + 1]] <- data.frame(
      prior = prior, p = p,
      `P(|b|>0.5)` = round(mean(abs(b[, 1]) > 0.5), 3),
      `P(|b|>2)` = round(mean(abs(b[, 1]) > 2), 3),
      `b 50%` = q(abs(b[, 1]), 0.5), `b 90%` = q(abs(b[, 1]), 0.9),
      `sum b^2 10%` = q(ss, 0.1), `sum b^2 50%` = q(ss, 0.5), `sum b^2 90%` = q(ss, 0.9),
      check.names = FALSE)
  }
}
options(width = 200)
print(do.call(rbind, rows), row.names = FALSE)
