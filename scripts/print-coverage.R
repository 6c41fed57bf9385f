# Coverage of the intervals print(fit) shows (the package's defaults) on the calibrated
# sampler's coverage grid: an intercept and five standard normal covariates, tau-th quantile
# coefficients (1, 1, -0.75, 0.5, 0, 0), errors with their tau-th quantile at 0.
#
#   R_LIBS=build/rpkg-lib Rscript scripts/print-coverage.R [--reps=40] [--workers=4]
#       [--tau=0.9] [--n=200,1000] [--errors=ald,normal,t3,hetero] [--p-gt-n]
#
# For each cell: coverage of the four non-null coefficients by the default 95% interval (the
# one print() and confint() show) and by the plain posterior's, and the default interval's
# width over quantreg::rq's (se = "nid"). With --p-gt-n it runs instead the p > n design
# (n = 60, 99 independent covariates, effects 3, -2, 1.5; horseshoe prior) and reports the
# coverage of the three effects.
suppressPackageStartupMessages(library(qrshrink))
arg <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
reps <- as.integer(arg("reps", 40))
workers <- as.integer(arg("workers", 4))
taus <- as.numeric(strsplit(arg("tau", "0.9"), ",")[[1]])
ns <- as.integer(strsplit(arg("n", "200,1000"), ",")[[1]])
errors <- strsplit(arg("errors", "ald,normal,t3,hetero"), ",")[[1]]
p_gt_n <- "--p-gt-n" %in% commandArgs(TRUE)

noise <- function(kind, n, tau, x1) {
  switch(kind,
         ald = stats::rexp(n, tau) - stats::rexp(n, 1 - tau),
         normal = stats::rnorm(n) - stats::qnorm(tau),
         t3 = stats::rt(n, 3) - stats::qt(tau, 3),
         # A positive scale keeps the tau-th quantile at 0 whatever it depends on.
         hetero = (1 + abs(x1)) * (stats::rnorm(n) - stats::qnorm(tau)))
}

covers <- function(ci, truth) ci[, 1] <= truth & truth <= ci[, 2]

one_grid <- function(kind, n, tau, rep) {
  set.seed(1000 * rep + n)
  x <- matrix(stats::rnorm(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  d <- as.data.frame(x)
  d$y <- drop(1 + x %*% c(1, -0.75, 0.5, 0, 0)) + noise(kind, n, tau, x[, 1])
  truth <- c(`(Intercept)` = 1, x1 = 1, x2 = -0.75, x3 = 0.5)
  fit <- qrshrink(y ~ ., data = d, tau = tau, seed = rep, cores = 1)
  shown <- confint(fit)[names(truth), ]
  plain <- confint(fit, adjusted = FALSE)[names(truth), ]
  rq_se <- summary(quantreg::rq(y ~ ., data = d, tau = tau), se = "nid")$coefficients[names(truth), 2]
  c(shown = mean(covers(shown, truth)), plain = mean(covers(plain, truth)),
    width = mean((shown[, 2] - shown[, 1]) / (2 * stats::qnorm(0.975) * rq_se)))
}

one_wide <- function(tau, rep) {
  set.seed(60 + rep)
  x <- matrix(stats::rnorm(60 * 99), 60, 99, dimnames = list(NULL, paste0("x", 1:99)))
  d <- data.frame(y = drop(1 + x[, 1:3] %*% c(3, -2, 1.5)) + stats::rnorm(60) - stats::qnorm(tau), x)
  truth <- c(x1 = 3, x2 = -2, x3 = 1.5)
  fit <- qrshrink(y ~ ., data = d, tau = tau, seed = rep, cores = 1,
                  prior = qrshrink_prior("horseshoe"))
  shown <- confint(fit)[names(truth), ]
  plain <- confint(fit, adjusted = FALSE)[names(truth), ]
  est <- coef(fit)[names(truth)]
  c(shown = mean(covers(shown, truth)), plain = mean(covers(plain, truth)),
    within15 = mean(abs(est / truth - 1) <= 0.15))
}

if (p_gt_n) {
  for (tau in taus) {
    res <- do.call(rbind, parallel::mclapply(seq_len(reps), function(r) one_wide(tau, r),
                                             mc.cores = workers))
    cat(sprintf("p > n (60 x 100), tau %.2f, %d data sets: default covers %.3f, plain %.3f; estimate within 15%%: %.3f\n",
                tau, reps, mean(res[, "shown"]), mean(res[, "plain"]), mean(res[, "within15"])))
  }
  quit(save = "no")
}

cat("| errors | n | tau | default (print) | plain posterior | width / rq |\n")
cat("| --- | --- | --- | --- | --- | --- |\n")
for (tau in taus) for (kind in errors) for (n in ns) {
  res <- do.call(rbind, parallel::mclapply(seq_len(reps), function(r) one_grid(kind, n, tau, r),
                                           mc.cores = workers))
  cat(sprintf("| %s | %d | %.2f | %.3f | %.3f | %.2f |\n", kind, n, tau, mean(res[, "shown"]),
              mean(res[, "plain"]), mean(res[, "width"])))
}
