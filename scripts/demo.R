# The main job through the R package qrshrink: the Engel food-expenditure data at five quantile
# levels beside quantreg::rq, the coefficient-against-tau plot as a PNG, and one binary fit.
#   Rscript scripts/demo.R [output directory]      (./run demo installs the package first)
suppressPackageStartupMessages({
  library(qrshrink)
  library(quantreg)
})

options(width = 150)
taus <- c(0.1, 0.25, 0.5, 0.75, 0.9)
out_dir <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else file.path(tempdir(), "qrshrink-demo")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

data(engel, package = "quantreg")
fit <- qrshrink(foodexp ~ income, data = engel, tau = taus, iter = 6000, warmup = 2000,
                chains = 4, cores = min(4L, parallel::detectCores()), seed = 1)
s <- summary(fit)
plain <- summary(fit, adjusted = FALSE)
rq_fits <- lapply(taus, function(tau) {
  summary(rq(foodexp ~ income, tau = tau, data = engel), se = "rank")$coefficients
})

cat("Engel food expenditure (n = 235): foodexp = b0 + b1 * income, Belgian francs a year\n")
cat("qrshrink posterior (4 chains x 4000 draws after 2000 warm-up sweeps, seed 1) beside quantreg::rq\n\n")
# The intervals print(fit) shows are the sandwich-adjusted ones; the plain posterior's beside them.
rows <- do.call(rbind, lapply(seq_along(taus), function(t) {
  tb <- s$coefficients[[t]]
  pb <- plain$coefficients[[t]]
  data.frame(tau = taus[t], coef = rownames(tb), median = tb$median, sd = tb$sd,
             `l-95%` = tb$lower, `u-95%` = tb$upper, `plain.l-95%` = pb$lower,
             `plain.u-95%` = pb$upper, p_sign = tb$p_sign, rhat = tb$rhat,
             ess = round(tb$ess_bulk), rq = rq_fits[[t]][, 1],
             `rq.l` = rq_fits[[t]][, 2], `rq.u` = rq_fits[[t]][, 3],
             check.names = FALSE, row.names = NULL)
}))
num <- vapply(rows, is.numeric, TRUE) & !names(rows) %in% c("tau", "ess")
# Four significant digits for each number on its own, not padded to the widest in its column.
rows[num] <- lapply(rows[num], function(v) vapply(v, function(z) format(signif(z, 4)), ""))
print(rows, row.names = FALSE)
inside <- mapply(function(t) {
  m <- s$coefficients[[t]]$median
  all(m >= rq_fits[[t]][, 2] & m <= rq_fits[[t]][, 3])
}, seq_along(taus))
cat("\nPosterior medians inside rq's 95% rank intervals at tau:",
    paste0(taus, ifelse(inside, " yes", " NO"), collapse = ", "), "\n")
# Every step of the default prior is an exact conditional draw (nothing is accepted or
# rejected), so convergence is read from Rhat and the effective sample sizes.
cat(sprintf("Prior: %s, coefficients drawn by algorithm = \"%s\"\n", fit$prior$kind, fit$algorithm))
cat("Convergence by tau (largest Rhat, smallest bulk and tail ESS over the coefficients):\n")
print(do.call(rbind, lapply(seq_along(taus), function(t) {
  tb <- s$coefficients[[t]]
  data.frame(tau = taus[t], max_rhat = round(max(tb$rhat), 4), min_ess_bulk = round(min(tb$ess_bulk)),
             min_ess_tail = round(min(tb$ess_tail)))
})), row.names = FALSE)

png_file <- file.path(out_dir, "engel-coefficients.png")
grDevices::png(png_file, width = 1000, height = 500)
plot(fit, prob = 0.95)
invisible(grDevices::dev.off())
cat("\nCoefficients against tau (95% adjusted bands):", normalizePath(png_file), "\n")

# Binary: infertility after spontaneous and induced abortions (datasets::infert).
cat("\nBinary response: infert (n = 248), case ~ age + parity + induced + spontaneous, tau = 0.5\n")
bfit <- qrshrink(case ~ age + parity + induced + spontaneous, data = infert, family = "binary",
                 tau = 0.5, iter = 24000, warmup = 4000, chains = 4,
                 cores = min(4L, parallel::detectCores()), seed = 2)
bt <- summary(bfit)$coefficients[[1]]
print(signif(as.matrix(bt[, c("median", "sd", "lower", "upper", "p_sign", "rhat", "ess_bulk")]), 3))
pred <- predict(bfit, type = "class")
cat("In-sample classification (rows predicted, columns observed):\n")
print(table(predicted = pred, observed = infert$case))
cat(sprintf("Accuracy %.3f (majority class %.3f)\n", mean(pred == infert$case),
            max(mean(infert$case), 1 - mean(infert$case))))
