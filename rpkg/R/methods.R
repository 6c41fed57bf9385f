# Summaries, accessors and the standard model methods of a qrshrink fit.

pooled <- function(d) matrix(d, ncol = dim(d)[3L], dimnames = list(NULL, dimnames(d)[[3L]]))

check_loss <- function(r, tau) r * (tau - (r < 0))

prior_kind <- function(object) object$prior$kind %||% "routines"

# Rhat and bulk and tail effective sample sizes of every coefficient at every level.
draw_diagnostics <- function(draws) {
  lapply(draws, function(d) {
    one <- function(f) vapply(seq_len(dim(d)[3L]), function(j) {
      v <- matrix(d[, , j], ncol = dim(d)[2L])
      if (all(v == v[1L])) NA_real_ else f(v)
    }, numeric(1))
    data.frame(rhat = one(posterior::rhat), ess_bulk = one(posterior::ess_bulk),
               ess_tail = one(posterior::ess_tail), row.names = dimnames(d)[[3L]])
  })
}

# Computed once per fit: the fit's cache environment keeps them for every later print and
# summary (a fit without one, made by hand, recomputes them).
fit_diagnostics <- function(object) {
  cache <- object$cache
  if (!is.environment(cache)) return(draw_diagnostics(object$draws))
  if (is.null(cache$diagnostics)) cache$diagnostics <- draw_diagnostics(object$draws)
  cache$diagnostics
}

# The problems the diagnostics show, one line per level and kind.
diagnostic_problems <- function(diag, tau, chains) {
  msgs <- character()
  for (t in seq_along(diag)) {
    tb <- diag[[t]]
    high <- which(tb$rhat > 1.01)
    low <- which(pmin(tb$ess_bulk, tb$ess_tail) < 100 * chains)
    if (length(high)) {
      msgs <- c(msgs, sprintf("tau = %s: Rhat above 1.01 for %s", format(tau[t]),
                              paste(rownames(tb)[high], collapse = ", ")))
    }
    if (length(low)) {
      msgs <- c(msgs, sprintf("tau = %s: effective sample size below 100 per chain for %s",
                              format(tau[t]), paste(rownames(tb)[low], collapse = ", ")))
    }
  }
  msgs
}

# Posterior probability of the sign the coefficient most likely has.
sign_probability <- function(b) pmax(colMeans(b > 0), colMeans(b < 0))

# Horseshoe: posterior mean of 1 / (1 + lambda_j^2 tau^2) on the working scale (NA for a column
# the prior leaves alone).
shrinkage_factor <- function(prior_draws, names_p) {
  pd <- pooled(prior_draws)
  g <- pd[, "global_scale2"]
  vapply(names_p, function(name) {
    col <- paste0("local_scale2[", name, "]")
    if (!col %in% colnames(pd)) return(NA_real_)
    mean(1 / (1 + pd[, col] * g))
  }, numeric(1))
}

adjusted_sd <- function(object, t, b) {
  sigma <- object$sigma[[t]]
  v <- native_adjusted_cov(b, object$x, object$y, object$tau[t],
                           sigma = if (is.null(sigma)) NULL else as.vector(sigma))
  sqrt(pmax(diag(v), 0))
}

#' Summarise a qrshrink fit
#'
#' The posterior of every coefficient at every quantile level, with the
#' convergence diagnostics of the \pkg{posterior} package. Warns when an Rhat
#' exceeds 1.01 or an effective sample size is below 100 per chain.
#'
#' @section Columns:
#' \describe{
#'   \item{`mean`, `median`, `sd`}{Posterior mean, median and standard
#'     deviation, in the data's units.}
#'   \item{`lower`, `upper`}{Equal-tailed credible interval holding `prob` of
#'     the posterior (printed as `l-95%`, `u-95%`).}
#'   \item{`adj_lower`, `adj_upper`}{Continuous family only: the
#'     sandwich-adjusted interval (Yang, Wang and He, 2016), the posterior
#'     median plus or minus the normal quantile times the adjusted standard
#'     deviation. The adjusted covariance is
#'     `tau (1 - tau) sigma^2 S X'X S`, with `S` the posterior covariance and
#'     `sigma` the working likelihood's precision (the posterior mean of the
#'     recorded draws, or estimated from the coefficient draws when the
#'     sampler did not record them). It corrects the working likelihood's
#'     intervals when the errors are not asymmetric-Laplace: use it unless
#'     that law is the model you believe.}
#'   \item{`p_sign`}{The posterior probability of the coefficient's more
#'     likely sign, the larger of `P(beta > 0)` and `P(beta < 0)`: from 0.5
#'     (no evidence about the sign) to 1. The continuous priors give no exact
#'     zeros, so this replaces a share of zeros as the selection readout.}
#'   \item{`shrinkage`}{Horseshoe prior only: the posterior mean of the
#'     shrinkage factor `kappa_j = 1 / (1 + lambda_j^2 tau^2)`, with
#'     `lambda_j^2` and `tau^2` the prior's local and global squared scales
#'     (the series `local_scale2[name]` and `global_scale2` of
#'     `fit$prior_draws`; this `tau` is the horseshoe's, not the quantile
#'     level), on the standardised scale the sampler sees. It is the share of
#'     the way to zero a normal-means posterior mean is pulled for a
#'     standardised covariate with unit noise: near 1 the prior pulls the
#'     coefficient to zero, near 0 the data leave it alone. `NA` for an
#'     unpenalised coefficient.}
#'   \item{`zero_share`}{The routines' own prior only: the share of draws the
#'     prior's threshold set to exactly zero.}
#'   \item{`rhat`}{The rank-normalised split Rhat ([posterior::rhat()]); above
#'     1.01 the chains disagree.}
#'   \item{`ess_bulk`, `ess_tail`}{Bulk and tail effective sample sizes
#'     ([posterior::ess_bulk()], [posterior::ess_tail()]) of all chains
#'     together.}
#' }
#' A coefficient whose draws are all equal has `NA` diagnostics.
#'
#' @section Acceptance statistic:
#' `accept_stat` (printed per chain) is the exported routines' statistic
#' `1 - accepted / sweeps`, where `accepted` counts the accepted proposals of
#' the routines' prior's two Metropolis-Hastings steps over all sweeps. With
#' up to two acceptances per sweep it lies between -1 and 1 and is negative
#' whenever more than one proposal per sweep is accepted on average: it is
#' not an acceptance rate, and a negative value is no fault. The other priors
#' have no Metropolis-Hastings step, so their statistic is 1 and is not
#' printed.
#'
#' @param object,x A `qrshrink` fit, or its summary for `print`.
#' @param prob Probability mass of the credible intervals (default 0.95).
#' @param digits Significant digits to print.
#' @param ... Unused; an unknown argument is an error that names it.
#' @return An object of class `summary.qrshrink`: `coefficients`, a list of
#'   data frames (one per level, rows the coefficients, the columns above),
#'   and the run's settings. `as.data.frame()` stacks the tables into one data
#'   frame with the columns `term` and `tau` first.
#' @seealso [tidy.qrshrink()] for the same in the tidy layout,
#'   [confint.qrshrink()] and [vcov.qrshrink()].
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 1000, chains = 2, seed = 3)
#' summary(fit, prob = 0.9)
#' head(as.data.frame(summary(fit)))
#' @export
summary.qrshrink <- function(object, prob = 0.95, ...) {
  allowed_dots(character(), ...)
  prob <- check_probability(prob, "prob")
  alpha <- (1 - prob) / 2
  kind <- prior_kind(object)
  diag <- fit_diagnostics(object)
  tables <- lapply(seq_along(object$tau), function(t) {
    b <- pooled(object$draws[[t]])
    out <- data.frame(
      mean = colMeans(b), median = apply(b, 2L, median), sd = apply(b, 2L, sd),
      lower = apply(b, 2L, quantile, alpha, names = FALSE),
      upper = apply(b, 2L, quantile, 1 - alpha, names = FALSE),
      row.names = colnames(b)
    )
    if (object$family == "continuous") {
      adj_sd <- adjusted_sd(object, t, b)
      out$adj_lower <- out$median - qnorm(1 - alpha) * adj_sd
      out$adj_upper <- out$median + qnorm(1 - alpha) * adj_sd
    }
    out$p_sign <- sign_probability(b)
    if (kind == "horseshoe") out$shrinkage <- shrinkage_factor(object$prior_draws[[t]], colnames(b))
    if (kind == "routines" && !is.null(object$zero_share)) out$zero_share <- object$zero_share[, t]
    cbind(out, diag[[t]])
  })
  names(tables) <- tau_labels(object$tau)
  problems <- diagnostic_problems(diag, object$tau, object$chains)
  if (length(problems)) {
    warning(paste(c(problems, paste("The chains may not have converged or mixed well: run more",
                                    "iterations (iter, warmup) or more chains before relying on",
                                    "these estimates.")), collapse = "\n"),
            call. = FALSE)
  }
  structure(list(
    call = object$call, family = object$family, tau = object$tau, prob = prob,
    coefficients = tables, draws = dim(object$draws[[1L]])[1L], chains = object$chains,
    iter = object$iter, warmup = object$warmup, thin = object$thin, seed = object$seed,
    sampler = object$sampler, prior = kind, accept_stat = object$accept_stat,
    nobs = nrow(object$x), problems = problems
  ), class = "summary.qrshrink")
}

# Each number to `digits` significant digits on its own (no padding to the widest).
format_column <- function(v, digits) {
  out <- vapply(v, function(z) if (is.na(z)) "NA" else format(signif(z, digits)), "")
  formatC(out, width = max(nchar(out)))
}

run_line <- function(x) {
  sprintf("%d observations; %d chain%s of %d sweeps (warm-up %d, thin %d): %d draws per chain; seed %d",
          x$nobs, x$chains, if (x$chains == 1L) "" else "s", x$iter, x$warmup, x$thin, x$draws,
          x$seed)
}

#' @rdname summary.qrshrink
#' @export
print.summary.qrshrink <- function(x, digits = 3, ...) {
  allowed_dots(character(), ...)
  cat("Bayesian quantile regression (", x$family, " response, ", x$prior, " prior, ",
      x$sampler, " sampler)\n", sep = "")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(run_line(x), "\n", sep = "")
  pct <- paste0(format(100 * x$prob), "%")
  labels <- c(lower = paste0("l-", pct), upper = paste0("u-", pct),
              adj_lower = paste0("adj.l-", pct), adj_upper = paste0("adj.u-", pct))
  for (t in seq_along(x$tau)) {
    cat("\ntau = ", format(x$tau[t]), "\n", sep = "")
    tb <- x$coefficients[[t]]
    shown <- lapply(names(tb), function(col) {
      v <- tb[[col]]
      if (col %in% c("ess_bulk", "ess_tail")) return(format_column(round(v), 6))
      if (col %in% c("p_sign", "shrinkage", "zero_share", "rhat")) {
        return(formatC(ifelse(is.na(v), "NA", sprintf("%.3f", v)), width = 5))
      }
      format_column(v, digits)
    })
    m <- do.call(cbind, shown)
    colnames(m) <- ifelse(names(tb) %in% names(labels), labels[names(tb)], names(tb))
    rownames(m) <- rownames(tb)
    print(m, quote = FALSE, right = TRUE)
    if (x$prior == "routines" && !is.null(x$accept_stat)) {
      cat("acceptance statistic by chain (see ?summary.qrshrink):",
          paste(format(x$accept_stat[, t], digits = digits), collapse = " "), "\n")
    }
  }
  invisible(x)
}

#' @rdname summary.qrshrink
#' @param row.names,optional Ignored (for the generic).
#' @export
as.data.frame.summary.qrshrink <- function(x, row.names = NULL, optional = FALSE, ...) {
  allowed_dots(character(), ...)
  out <- do.call(rbind, lapply(seq_along(x$tau), function(t) {
    tb <- x$coefficients[[t]]
    cbind(data.frame(term = rownames(tb), tau = x$tau[t], stringsAsFactors = FALSE), tb,
          row.names = NULL)
  }))
  rownames(out) <- NULL
  out
}

#' Print a qrshrink fit
#'
#' A compact view: the posterior median and the 95% credible interval of every
#' coefficient at every level, and one line of convergence diagnostics (the
#' largest Rhat and the smallest effective sample size over all coefficients
#' and levels, computed once per fit and kept). [summary.qrshrink()] has
#' the full table.
#'
#' @param x A `qrshrink` fit.
#' @param digits Significant digits.
#' @param ... Unused; an unknown argument is an error that names it.
#' @return `x`, invisibly.
#' @export
print.qrshrink <- function(x, digits = 3, ...) {
  allowed_dots(character(), ...)
  cat("Bayesian quantile regression: ", paste(deparse(x$formula), collapse = " "), "\n", sep = "")
  cat(x$family, " response, ", prior_kind(x), " prior; ", nrow(x$x), " observations; ",
      x$chains, if (x$chains == 1L) " chain" else " chains", " x ", dim(x$draws[[1L]])[1L],
      " draws\n", sep = "")
  cells <- vapply(x$draws, function(d) {
    b <- pooled(d)
    q <- apply(b, 2L, quantile, c(0.5, 0.025, 0.975), names = FALSE)
    f <- function(v) vapply(v, function(z) format(signif(z, digits)), "")
    paste0(f(q[1L, ]), " [", f(q[2L, ]), ", ", f(q[3L, ]), "]")
  }, character(ncol(x$x)))
  cells <- matrix(cells, ncol = length(x$tau),
                  dimnames = list(colnames(x$x), paste0("tau=", format(x$tau))))
  cat("Posterior median [95% credible interval]:\n")
  # Coefficients as rows unless the levels as rows fit the console and the coefficients do not.
  width <- function(m) sum(pmax(nchar(colnames(m)), apply(m, 2L, function(v) max(nchar(v)))) + 1) +
    max(nchar(rownames(m)))
  if (width(cells) > getOption("width") && width(t(cells)) <= getOption("width")) cells <- t(cells)
  print(cells, quote = FALSE, right = TRUE)
  diag <- fit_diagnostics(x)
  rhat <- suppressWarnings(max(unlist(lapply(diag, `[[`, "rhat")), na.rm = TRUE))
  ess <- suppressWarnings(min(unlist(lapply(diag, function(d) pmin(d$ess_bulk, d$ess_tail))),
                              na.rm = TRUE))
  problems <- diagnostic_problems(diag, x$tau, x$chains)
  cat(sprintf("Diagnostics: largest Rhat %.3f, smallest ESS %d; %s\n", rhat, round(ess),
              if (length(problems)) "the chains have NOT mixed well enough (see summary())"
              else "no convergence problem (summary() has the full table)"))
  invisible(x)
}

# Blocks of rows such that a block times `columns` doubles stays near `budget` doubles, so
# per-row summaries of x %*% t(draws) need memory of order n + draws, not n x draws.
row_blocks <- function(n, columns, budget = getOption("qrshrink.block_doubles", 2^22)) {
  if (n == 0L) return(list())
  size <- max(1L, floor(budget / max(1L, columns)))
  starts <- seq.int(1L, n, by = size)
  lapply(starts, function(s) s:min(n, s + size - 1L))
}

# Quantiles of every row of `q` (quantile()'s partial sort beats one sort of the whole block).
row_quantiles <- function(q, probs) {
  matrix(apply(q, 1L, quantile, probs, names = FALSE), nrow(q), length(probs), byrow = TRUE)
}

# Puts NA rows back where na.exclude took observations out (vector, matrix, array, data frame).
pad_rows <- function(na_action, v) {
  if (!inherits(na_action, "exclude")) return(v)
  n <- NROW(v) + length(na_action)
  keep <- seq_len(n)[-na_action]
  if (is.data.frame(v)) {
    out <- v[rep(NA_integer_, n), , drop = FALSE]
    out[keep, ] <- v
    rownames(out) <- NULL
    return(out)
  }
  d <- dim(v)
  if (is.null(d)) {
    out <- v[rep(NA_integer_, n)]
    out[keep] <- v
    names(out) <- NULL
    return(out)
  }
  out <- array(v[NA_integer_], c(n, d[-1L]), dimnames = c(list(NULL), dimnames(v)[-1L]))
  idx <- c(list(keep), rep(list(TRUE), length(d) - 1L))
  out <- do.call(`[<-`, c(list(out), idx, list(value = v)))
  out
}

# Posterior median (and interval) of x'beta for every row of `x` and every level, as an
# n x 3 x ntau array; rows flagged not `ok` are NA.
quantile_array <- function(object, x, level, ok = rep(TRUE, nrow(x)),
                           transform = function(q, tau) q) {
  alpha <- (1 - level) / 2
  ntau <- length(object$tau)
  res <- array(NA_real_, c(nrow(x), 3L, ntau),
               dimnames = list(rownames(x), c("fit", "lwr", "upr"), tau_labels(object$tau)))
  rows_ok <- which(ok)
  for (t in seq_len(ntau)) {
    b <- pooled(object$draws[[t]])
    for (rows in row_blocks(length(rows_ok), nrow(b))) {
      idx <- rows_ok[rows]
      q <- transform(tcrossprod(x[idx, , drop = FALSE], b), object$tau[t])
      res[idx, , t] <- row_quantiles(q, c(0.5, alpha, 1 - alpha))
    }
  }
  res
}

# The shape every prediction has: one level drops the tau dimension, no interval the statistic.
shape_prediction <- function(res, interval) {
  ntau <- dim(res)[3L]
  if (interval == "none") {
    out <- res[, "fit", , drop = FALSE]
    if (ntau == 1L) return(stats::setNames(as.vector(out), rownames(res)))
    return(matrix(out, dim(res)[1L], ntau, dimnames = list(rownames(res), dimnames(res)[[3L]])))
  }
  if (ntau == 1L) return(res[, , 1L, drop = FALSE][, , 1L])
  res
}

#' Coefficients, fitted values and residuals of a qrshrink fit
#'
#' `coef` gives the posterior median of each coefficient (a matrix with one
#' column per quantile level for several levels), `fitted` the posterior
#' median of the tau-th conditional quantile at each observation (the latent
#' quantile for the binary family), and `residuals` the response minus it
#' (binary: the 0/1 response minus the class the fitted latent quantile
#' predicts). Under `na.action = na.exclude` fitted values and residuals are
#' padded with `NA` at the excluded rows. They are computed in blocks of
#' rows, so memory grows with the number of observations plus the number of
#' draws, not their product.
#'
#' `deviance` is the total check loss `sum(rho_tau(y - fitted))` at the
#' posterior median fit (the objective `quantreg::rq` minimises; one value per
#' level). `df.residual` is not defined for a shrinkage posterior and stops
#' with the reason; [loo::loo()] on the fit gives an effective number of
#' parameters (`p_loo`). `model.matrix` is the design the fit used.
#'
#' @param object A `qrshrink` fit.
#' @param ... Unused; an unknown argument is an error that names it.
#' @return A vector, or a matrix with one column per quantile level.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.75),
#'                 iter = 600, chains = 2, seed = 4)
#' coef(fit)
#' head(fitted(fit))
#' head(residuals(fit))
#' deviance(fit)
#' @export
coef.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  m <- vapply(object$draws, function(d) apply(pooled(d), 2L, median), numeric(dim(object$draws[[1L]])[3L]))
  m <- matrix(m, ncol = length(object$tau), dimnames = list(colnames(object$x), tau_labels(object$tau)))
  if (length(object$tau) == 1L) m[, 1L] else m
}

#' @rdname coef.qrshrink
#' @export
fitted.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  pad_rows(object$na.action, in_sample_fit(object))
}

in_sample_fit <- function(object) shape_prediction(quantile_array(object, object$x, 0.95), "none")

#' @rdname coef.qrshrink
#' @export
residuals.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  f <- in_sample_fit(object)
  if (object$family == "binary") f <- (f > 0) + 0
  pad_rows(object$na.action, object$y - f)
}

#' @rdname coef.qrshrink
#' @export
deviance.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  if (object$family == "binary") {
    stop("deviance() is the check loss of a continuous response; a binary fit has none ",
         "(use loo::loo(fit) to compare binary fits)", call. = FALSE)
  }
  r <- as.matrix(object$y - in_sample_fit(object))
  out <- vapply(seq_along(object$tau), function(t) sum(check_loss(r[, t], object$tau[t])), 0)
  stats::setNames(out, if (length(out) > 1L) tau_labels(object$tau))
}

#' @rdname coef.qrshrink
#' @export
df.residual.qrshrink <- function(object, ...) {
  stop("df.residual() is not defined for a shrinkage posterior: the prior makes the effective ",
       "number of parameters smaller than ncol(model.matrix(fit)); loo::loo(fit) estimates it ",
       "as p_loo", call. = FALSE)
}

#' @rdname coef.qrshrink
#' @export
model.matrix.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  object$x
}

#' @export
nobs.qrshrink <- function(object, ...) nrow(object$x)

#' @export
formula.qrshrink <- function(x, ...) x$formula

#' Predictions from a qrshrink fit
#'
#' The posterior of the tau-th conditional quantile `x'beta` (binary family:
#' of the latent response), summarised by its posterior median and, with
#' `interval = "credible"`, an equal-tailed credible interval.
#'
#' For the binary family `type = "class"` gives the class the latent quantile
#' predicts (positive: the event) in the response's own coding, and
#' `type = "response"` the working model's probability of the event,
#' `P(y = 1) = P(x'beta + e > 0)` with `e` asymmetric-Laplace of precision 1
#' and tau-th quantile 0 (see [log_lik.qrshrink()]), summarised like the
#' quantile. This probability depends on tau through the working model and is
#' not calibrated like a logistic regression's; at tau = 0.5 it is 0.5 where
#' the latent median is 0. A continuous fit has no `type = "response"`: its
#' prediction is the quantile.
#'
#' @section Shape:
#' One value per observation (rows, named as the rows of `newdata`) and level
#' (the last dimension, labelled like [coef.qrshrink()]), the level dimension
#' dropped for a one-level fit: with `interval = "none"` a vector (one level)
#' or an n x ntau matrix; with `interval = "credible"` an n x 3 matrix
#' (`fit`, `lwr`, `upr`; one level) or an n x 3 x ntau array. `type = "class"`
#' follows the same rule with a vector of classes, or a data frame with one
#' column per level. Rows of `newdata` with a missing covariate give `NA`.
#' Without `newdata`, predictions are for the fit's data, padded with `NA`
#' under `na.action = na.exclude`.
#'
#' @param object A `qrshrink` fit.
#' @param newdata A data frame; if missing, the data of the fit.
#' @param type `"quantile"`, or for the binary family `"class"` or
#'   `"response"`.
#' @param interval `"none"` or `"credible"`.
#' @param level Probability mass of the credible interval.
#' @param rearrange For several levels, sort each row of the predicted
#'   quantiles (and each interval bound) across tau, removing crossings.
#' @param ... Unused; an unknown argument (such as `new_data`) is an error
#'   that names it.
#' @return See the Shape section.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.1, 0.5, 0.9),
#'                 iter = 600, chains = 2, seed = 5)
#' predict(fit, newdata = data.frame(income = c(500, 1000, 2000)))
#' predict(fit, newdata = data.frame(income = 1000), interval = "credible")
#' @export
predict.qrshrink <- function(object, newdata, type = c("quantile", "class", "response"),
                             interval = c("none", "credible"), level = 0.95,
                             rearrange = FALSE, ...) {
  allowed_dots(character(), ...)
  type <- tryCatch(match.arg(type),
                   error = function(e) arg_error("type", "must be \"quantile\", \"class\" or \"response\""))
  interval <- tryCatch(match.arg(interval),
                       error = function(e) arg_error("interval", "must be \"none\" or \"credible\""))
  level <- check_probability(level, "level")
  rearrange <- check_flag(rearrange, "rearrange")
  if (type == "class" && object$family != "binary") {
    arg_error("type", "\"class\" needs a fit of the binary family")
  }
  if (type == "response" && object$family != "binary") {
    arg_error("type", "\"response\" is the event probability of a binary fit; a continuous fit ",
              "predicts the quantile (type = \"quantile\")")
  }
  in_sample <- missing(newdata) || is.null(newdata)
  des <- design_of(object, if (in_sample) NULL else newdata)
  df <- object$mixture_df %||% 0
  transform <- if (type == "response") function(q, tau) exp(binary_log_probs(q, tau, df)$event) else
    function(q, tau) q
  res <- quantile_array(object, des$x, if (type == "class") 0.95 else level, des$ok, transform)
  if (rearrange && dim(res)[3L] > 1L) {
    for (k in 1:3) {
      ok <- des$ok
      res[ok, k, ] <- t(apply(res[ok, k, , drop = FALSE], 1L, sort))
    }
  }
  pad <- function(v) if (in_sample) pad_rows(object$na.action, v) else v
  if (type != "class") return(pad(shape_prediction(res, interval)))
  latent <- shape_prediction(res, "none")
  decode <- function(event) {
    switch(object$response$type,
           factor = factor(object$response$levels[event + 1L], levels = object$response$levels),
           logical = event,
           as.numeric(event))
  }
  if (is.matrix(latent)) {
    out <- lapply(seq_len(ncol(latent)), function(k) decode(latent[, k] > 0))
    names(out) <- colnames(latent)
    return(pad(as.data.frame(out, optional = TRUE)))
  }
  pad(decode(latent > 0))
}
