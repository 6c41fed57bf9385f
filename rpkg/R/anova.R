# Differences of the slopes between quantile levels: the equivalent of quantreg's anova over
# rq fits at several tau.

#' Do the slopes differ between quantile levels?
#'
#' For a fit of several levels, the distribution of every slope's change from
#' one level to the next, `beta_j(tau_b) - beta_j(tau_a)` for adjacent levels
#' `tau_a < tau_b`, and Wald tests that a slope is the same at every level
#' (and that all slopes are), the Bayesian counterpart of `quantreg`'s
#' `anova()` of rq fits at several tau.
#'
#' The levels are fitted by separate chains, so their draws are independent;
#' the estimates of one data set at two levels are not. With `adjusted = TRUE`
#' (the default for a continuous response) the differences use the sandwich
#' covariance of the coefficients across levels,
#' `Cov(beta(tau_a), beta(tau_b)) = (min(tau_a, tau_b) - tau_a tau_b) S_a X'X S_b / (sigma_a sigma_b)`
#' (`S` the posterior covariance and `sigma` the asymmetric-Laplace scale of
#' each level; for `a = b` the adjusted covariance of [summary.qrshrink()]),
#' the first-order sampling covariance of quantile-regression estimates at two
#' levels (Koenker, 2005): the paired differences of the draws are moved by an
#' affine map to that covariance, as the adjusted draws are. With
#' `adjusted = FALSE` they are the differences of the two plain posteriors,
#' taken as independent. The tests compare the posterior means of the
#' differences with that covariance: `statistic = m' W^-1 m` on `df` degrees
#' of freedom, `p_value` its chi-squared tail probability; a small `p_value`
#' says the slope changes with tau. A binary fit is refused: its coefficients
#' are identified only up to a scale that differs between levels.
#'
#' @param object A `qrshrink` fit of two or more levels (continuous response).
#' @param ... Named arguments only (`prob`, `adjusted`); to compare two fits
#'   use [loo::loo()] and `loo::loo_compare()`.
#' @param prob Probability mass of the intervals of the differences.
#' @param adjusted Use the sandwich covariance across levels (default) or the
#'   plain posteriors?
#' @param x An `anova.qrshrink` object.
#' @param digits Significant digits to print.
#' @return An object of class `anova.qrshrink`: `differences`, a data frame
#'   with one row per slope and pair of adjacent levels (`term`, `from`, `to`,
#'   `estimate` the median change, `lower`, `upper`, `p_sign` the probability
#'   of its more likely sign), and `tests`, one row per slope and one for all
#'   slopes together (`term`, `statistic`, `df`, `p_value`).
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.5, 0.75), iter = 1000,
#'                 chains = 2, seed = 13)
#' anova(fit)
#' @export
anova.qrshrink <- function(object, ..., prob = 0.95, adjusted = NULL) {
  others <- list(...)
  if (length(others) && (is.null(names(others)) || any(names(others) == ""))) {
    arg_error("...", "holds other objects: anova() of a qrshrink fit compares its own levels of ",
              "tau; compare two fits with loo::loo_compare(loo::loo(fit1), loo::loo(fit2))")
  }
  allowed_dots(character(), ...)
  prob <- check_probability(prob, "prob")
  if (object$family != "continuous") {
    arg_error("object", "is a binary fit: its coefficients are identified only up to a scale ",
              "that differs between levels of tau, so their differences have no meaning")
  }
  k <- length(object$tau)
  if (k < 2L) arg_error("object", "has one level of tau; fit several to compare their slopes")
  adjusted <- resolve_adjusted(object, adjusted)
  slopes <- setdiff(colnames(object$x), "(Intercept)")
  if (!length(slopes)) arg_error("object", "has no slope to compare")
  q <- length(slopes)
  draws <- lapply(seq_len(k), function(t) pooled(object$draws[[t]])[, slopes, drop = FALSE])
  joint <- level_covariance(object, slopes, adjusted)
  alpha <- (1 - prob) / 2
  block <- function(a) (a - 1L) * q + seq_len(q)
  diffs <- lapply(seq_len(k - 1L), function(a) {
    raw <- draws[[a + 1L]] - draws[[a]]
    part <- function(i, j) joint[block(i), block(j), drop = FALSE]
    target <- part(a + 1L, a + 1L) + part(a, a) - part(a + 1L, a) - part(a, a + 1L)
    centre <- colMeans(raw)
    map <- covariance_map(stats::cov(raw), target)
    d <- if (is.null(map)) raw else sweep(sweep(raw, 2L, centre) %*% t(map), 2L, centre, "+")
    data.frame(term = slopes, from = object$tau[a], to = object$tau[a + 1L],
               estimate = apply(d, 2L, median),
               lower = apply(d, 2L, quantile, alpha, names = FALSE),
               upper = apply(d, 2L, quantile, 1 - alpha, names = FALSE),
               p_sign = sign_probability(d), stringsAsFactors = FALSE)
  })
  differences <- do.call(rbind, diffs)
  rownames(differences) <- NULL
  # Adjacent differences of every slope, all levels at once.
  contrast <- kronecker(diff(diag(k)), diag(q))
  means <- unlist(lapply(draws, colMeans), use.names = FALSE)
  m <- drop(contrast %*% means)
  W <- contrast %*% joint %*% t(contrast)
  wald <- function(rows) {
    stat <- tryCatch(drop(crossprod(m[rows], solve(W[rows, rows, drop = FALSE], m[rows]))),
                     error = function(e) NA_real_)
    c(statistic = stat, df = length(rows))
  }
  per_slope <- lapply(seq_len(q), function(j) wald(seq(j, (k - 1L) * q, by = q)))
  tests <- data.frame(term = c(slopes, if (q > 1L) "all slopes"),
                      do.call(rbind, c(per_slope, if (q > 1L) list(wald(seq_len((k - 1L) * q))))),
                      stringsAsFactors = FALSE)
  tests$p_value <- stats::pchisq(tests$statistic, tests$df, lower.tail = FALSE)
  structure(list(differences = differences, tests = tests, prob = prob, adjusted = adjusted,
                 tau = object$tau),
            class = "anova.qrshrink")
}

# Covariance of the slopes of every level stacked (level-major): the sandwich across levels,
# or the plain posteriors as independent blocks.
level_covariance <- function(object, slopes, adjusted) {
  k <- length(object$tau)
  q <- length(slopes)
  S <- lapply(seq_len(k), function(t) stats::cov(pooled(object$draws[[t]])))
  out <- matrix(0, k * q, k * q)
  xtx <- crossprod(object$x)
  precision <- vapply(seq_len(k), function(t) {
    p <- precision_draws(object, t)
    if (is.null(p)) NA_real_ else mean(p)
  }, numeric(1))
  if (adjusted && anyNA(precision)) {
    # Draws without sigma: its conditional mean given the coefficients, as the sandwich takes it.
    precision <- vapply(seq_len(k), function(t) {
      b <- pooled(object$draws[[t]])
      mean(nrow(object$x) / colSums(check_loss(object$y - tcrossprod(object$x, b), object$tau[t])))
    }, numeric(1))
  }
  for (a in seq_len(k)) {
    ia <- (a - 1L) * q + seq_len(q)
    if (!adjusted) {
      out[ia, ia] <- S[[a]][slopes, slopes]
      next
    }
    for (b in seq_len(k)) {
      ib <- (b - 1L) * q + seq_len(q)
      ta <- object$tau[a]
      tb <- object$tau[b]
      v <- precision[a] * precision[b] * (min(ta, tb) - ta * tb) * (S[[a]] %*% xtx %*% S[[b]])
      out[ia, ib] <- v[slopes, slopes]
    }
  }
  out
}

#' @rdname anova.qrshrink
#' @export
print.anova.qrshrink <- function(x, digits = 3, ...) {
  allowed_dots(character(), ...)
  pct <- paste0(format(100 * x$prob), "%")
  cat("Change of each slope between adjacent levels of tau (",
      if (x$adjusted) "sandwich covariance across levels" else "plain posteriors, independent",
      ")\n", sep = "")
  d <- x$differences
  shown <- data.frame(term = d$term, from = tau_labels(d$from), to = tau_labels(d$to),
                      estimate = signif(d$estimate, digits), lower = signif(d$lower, digits),
                      upper = signif(d$upper, digits), p_sign = round(d$p_sign, 3))
  names(shown)[5:6] <- c(paste0("l-", pct), paste0("u-", pct))
  print(shown, row.names = FALSE)
  cat("\nWald tests of one slope at every level (", paste(tau_labels(x$tau), collapse = ", "),
      ")\n", sep = "")
  tests <- x$tests
  tests$statistic <- signif(tests$statistic, digits)
  tests$p_value <- format.pval(tests$p_value, digits = digits)
  print(tests, row.names = FALSE)
  invisible(x)
}
