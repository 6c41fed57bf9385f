# Summaries, accessors and conversions of a qrshrink fit.

pooled <- function(d) matrix(d, ncol = dim(d)[3L], dimnames = list(NULL, dimnames(d)[[3L]]))

check_loss <- function(r, tau) r * (tau - (r < 0))

# Sandwich-adjusted posterior covariance of the coefficients (Yang, Wang and He, 2016): the
# asymmetric-Laplace posterior covariance S, corrected to tau (1 - tau) / s^2 * S X'X S, where
# s is the working likelihood's scale, estimated by the mean check loss at the median.
adjusted_covariance <- function(draws, x, y, tau) {
  b <- pooled(draws)
  s_post <- cov(b)
  scale <- mean(check_loss(y - drop(x %*% apply(b, 2L, median)), tau))
  tau * (1 - tau) / scale^2 * s_post %*% crossprod(x) %*% s_post
}

#' Summarise a qrshrink fit
#'
#' Posterior mean, median and standard deviation of every coefficient, the
#' equal-tailed credible interval at `prob`, for the continuous family also
#' the sandwich-adjusted interval (valid when the errors are not
#' asymmetric-Laplace), the share of draws the shrinkage set to exactly zero,
#' and the convergence diagnostics Rhat and bulk and tail effective sample
#' size of the \pkg{posterior} package. Warns when an Rhat exceeds 1.01 or an
#' effective sample size is below 100 per chain.
#'
#' The adjusted interval is the posterior median plus or minus a normal
#' quantile times the adjusted standard deviation, from the covariance
#' `tau (1 - tau) / s^2 * S X'X S` with `S` the posterior covariance and `s`
#' the working likelihood's scale (the mean check loss at the posterior
#' median).
#'
#' @param object,x A `qrshrink` fit, or its summary for `print`.
#' @param prob Probability mass of the credible intervals.
#' @param digits Significant digits to print.
#' @param ... Unused.
#' @return An object of class `summary.qrshrink`: `coefficients`, a list of
#'   data frames (one per tau), and the run's settings.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 1000, chains = 2, seed = 3)
#' summary(fit, prob = 0.9)
#' @export
summary.qrshrink <- function(object, prob = 0.95, ...) {
  prob <- check_probability(prob, "prob")
  alpha <- (1 - prob) / 2
  tables <- lapply(seq_along(object$tau), function(t) {
    d <- object$draws[[t]]
    b <- pooled(d)
    diag_of <- function(f) vapply(seq_len(dim(d)[3L]), function(j) {
      v <- d[, , j, drop = TRUE]
      if (all(v == v[1L])) NA_real_ else f(matrix(v, ncol = dim(d)[2L]))
    }, numeric(1))
    out <- data.frame(
      mean = colMeans(b), median = apply(b, 2L, median), sd = apply(b, 2L, sd),
      lower = apply(b, 2L, quantile, alpha, names = FALSE),
      upper = apply(b, 2L, quantile, 1 - alpha, names = FALSE),
      row.names = colnames(b)
    )
    if (object$family == "continuous") {
      adj_sd <- sqrt(pmax(diag(adjusted_covariance(d, object$x, object$y, object$tau[t])), 0))
      out$adj_lower <- out$median - qnorm(1 - alpha) * adj_sd
      out$adj_upper <- out$median + qnorm(1 - alpha) * adj_sd
    }
    if (!is.null(object$zero_share)) out$zero_share <- object$zero_share[, t]
    out$rhat <- diag_of(posterior::rhat)
    out$ess_bulk <- diag_of(posterior::ess_bulk)
    out$ess_tail <- diag_of(posterior::ess_tail)
    out
  })
  names(tables) <- tau_labels(object$tau)
  diagnostics_warning(tables, object$tau, object$chains)
  structure(list(
    call = object$call, family = object$family, tau = object$tau, prob = prob,
    coefficients = tables, draws = dim(object$draws[[1L]])[1L], chains = object$chains,
    iter = object$iter, warmup = object$warmup, thin = object$thin, seed = object$seed,
    sampler = object$sampler, accept_stat = object$accept_stat, nobs = nrow(object$x)
  ), class = "summary.qrshrink")
}

diagnostics_warning <- function(tables, tau, chains) {
  msgs <- character()
  for (t in seq_along(tables)) {
    tb <- tables[[t]]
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
  if (length(msgs)) {
    warning(paste(c(msgs, paste("The chains may not have converged or mixed well: run more",
                                "iterations (iter, warmup) or more chains before relying on",
                                "these estimates.")), collapse = "\n"),
            call. = FALSE)
  }
}

#' @rdname summary.qrshrink
#' @export
print.summary.qrshrink <- function(x, digits = 3, ...) {
  cat("Bayesian quantile regression with shrinkage (", x$family, " response, ",
      x$sampler, " sampler)\n", sep = "")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(sprintf("%d observations; %d chains of %d sweeps, warm-up %d, thin %d: %d draws per chain; seed %d\n",
              x$nobs, x$chains, x$iter, x$warmup, x$thin, x$draws, x$seed))
  pct <- format(100 * x$prob)
  for (t in seq_along(x$tau)) {
    cat("\ntau = ", format(x$tau[t]), "\n", sep = "")
    tb <- x$coefficients[[t]]
    names(tb)[names(tb) == "lower"] <- paste0("l-", pct, "%")
    names(tb)[names(tb) == "upper"] <- paste0("u-", pct, "%")
    names(tb)[names(tb) == "adj_lower"] <- paste0("adj.l-", pct, "%")
    names(tb)[names(tb) == "adj_upper"] <- paste0("adj.u-", pct, "%")
    tb$ess_bulk <- round(tb$ess_bulk)
    tb$ess_tail <- round(tb$ess_tail)
    print(signif(as.matrix(tb), digits))
    cat("acceptance statistic by chain:", paste(format(x$accept_stat[, t], digits = digits),
                                                collapse = " "), "\n")
  }
  invisible(x)
}

#' @rdname summary.qrshrink
#' @export
print.qrshrink <- function(x, digits = 3, ...) {
  print(summary(x), digits = digits)
  invisible(x)
}

#' Coefficients, fitted values and residuals of a qrshrink fit
#'
#' `coef` gives the posterior median of each coefficient (a matrix with one
#' column per quantile level for several levels), `fitted` the posterior
#' median of the tau-th conditional quantile at each observation (the latent
#' quantile for the binary family), and `residuals` the response minus it
#' (binary: the 0/1 response minus the class the fitted latent quantile
#' predicts).
#'
#' @param object A `qrshrink` fit.
#' @param ... Unused.
#' @return A vector, or a matrix with one column per quantile level.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.75),
#'                 iter = 600, chains = 2, seed = 4)
#' coef(fit)
#' head(fitted(fit))
#' head(residuals(fit))
#' @export
coef.qrshrink <- function(object, ...) {
  m <- vapply(object$draws, function(d) apply(pooled(d), 2L, median), numeric(dim(object$draws[[1L]])[3L]))
  m <- matrix(m, ncol = length(object$tau), dimnames = list(colnames(object$x), tau_labels(object$tau)))
  if (length(object$tau) == 1L) m[, 1L] else m
}

#' @rdname coef.qrshrink
#' @export
fitted.qrshrink <- function(object, ...) {
  quantile_summary(object, object$x, interval = "none", level = 0.95, rearrange = FALSE)
}

#' @rdname coef.qrshrink
#' @export
residuals.qrshrink <- function(object, ...) {
  f <- fitted(object)
  if (object$family == "binary") f <- (f > 0) + 0
  object$y - f
}

#' @export
nobs.qrshrink <- function(object, ...) nrow(object$x)

#' @export
formula.qrshrink <- function(x, ...) x$formula

# Posterior median (and interval) of x'beta for every row of `x` and every level.
quantile_summary <- function(object, x, interval, level, rearrange) {
  alpha <- (1 - level) / 2
  ntau <- length(object$tau)
  stats_of <- function(d) {
    q <- x %*% t(pooled(d))
    cbind(fit = apply(q, 1L, median),
          lwr = apply(q, 1L, quantile, alpha, names = FALSE),
          upr = apply(q, 1L, quantile, 1 - alpha, names = FALSE))
  }
  res <- vapply(object$draws, stats_of, matrix(0, nrow(x), 3L))
  res <- array(res, c(nrow(x), 3L, ntau),
               dimnames = list(rownames(x), c("fit", "lwr", "upr"), tau_labels(object$tau)))
  if (rearrange && ntau > 1L) {
    for (k in 1:3) res[, k, ] <- t(apply(res[, k, , drop = FALSE], 1L, sort))
  }
  if (interval == "none") {
    out <- res[, "fit", , drop = TRUE]
    if (ntau > 1L) out <- matrix(out, nrow(x), ntau, dimnames = list(rownames(x), tau_labels(object$tau)))
    return(out)
  }
  if (ntau == 1L) return(res[, , 1L, drop = TRUE])
  res
}

#' Predictions from a qrshrink fit
#'
#' The posterior of the tau-th conditional quantile `x'beta` itself (for the
#' binary family: of the latent response), summarised by its median and, with
#' `interval = "credible"`, an equal-tailed credible interval. For the binary
#' family `type = "class"` gives the class the latent quantile predicts
#' (positive: the event), in the response's own coding.
#'
#' @param object A `qrshrink` fit.
#' @param newdata A data frame; if missing, the data of the fit.
#' @param type `"quantile"` or, binary family only, `"class"`.
#' @param interval `"none"` or `"credible"`.
#' @param level Probability mass of the credible interval.
#' @param rearrange For several levels, sort each row of the predicted
#'   quantiles (and each interval bound) across tau, removing crossings.
#' @param ... Unused.
#' @return One level: a vector, or with an interval an n x 3 matrix (`fit`,
#'   `lwr`, `upr`). Several levels: an n x ntau matrix, or with an interval an
#'   n x 3 x ntau array. `type = "class"`: a vector (several levels: a data
#'   frame) of factor, logical or 0/1 values as the response was coded.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.1, 0.5, 0.9),
#'                 iter = 600, chains = 2, seed = 5)
#' predict(fit, newdata = data.frame(income = c(500, 1000, 2000)))
#' predict(fit, newdata = data.frame(income = 1000), interval = "credible")
#' @export
predict.qrshrink <- function(object, newdata, type = c("quantile", "class"),
                             interval = c("none", "credible"), level = 0.95,
                             rearrange = FALSE, ...) {
  type <- tryCatch(match.arg(type), error = function(e) arg_error("type", "must be \"quantile\" or \"class\""))
  interval <- tryCatch(match.arg(interval),
                       error = function(e) arg_error("interval", "must be \"none\" or \"credible\""))
  level <- check_probability(level, "level")
  rearrange <- check_flag(rearrange, "rearrange")
  if (type == "class" && object$family != "binary") {
    arg_error("type", "\"class\" needs a fit of the binary family")
  }
  if (missing(newdata) || is.null(newdata)) {
    x <- object$x
  } else {
    if (!is.data.frame(newdata)) arg_error("newdata", "must be a data frame, not ", describe(newdata))
    tt <- delete.response(object$terms)
    mf <- tryCatch(model.frame(tt, newdata, na.action = na.pass, xlev = object$xlevels),
                   error = function(e) arg_error("newdata", "does not fit the model: ", conditionMessage(e)))
    x <- model.matrix(tt, mf, contrasts.arg = object$contrasts)
  }
  if (type == "quantile") return(quantile_summary(object, x, interval, level, rearrange))
  latent <- quantile_summary(object, x, "none", level, rearrange)
  decode <- function(event) {
    switch(object$response$type,
           factor = factor(object$response$levels[event + 1L], levels = object$response$levels),
           logical = event,
           as.numeric(event))
  }
  if (is.matrix(latent)) {
    out <- lapply(seq_len(ncol(latent)), function(k) decode(latent[, k] > 0))
    names(out) <- colnames(latent)
    return(as.data.frame(out, optional = TRUE))
  }
  decode(latent > 0)
}

draws_array <- function(x) {
  if (length(x$tau) == 1L) return(x$draws[[1L]])
  p <- dim(x$draws[[1L]])[3L]
  out <- do.call(abind3, x$draws)
  dimnames(out)[[3L]] <- paste0(rep(colnames(x$x), length(x$tau)), "[tau=",
                                rep(format(x$tau), each = p), "]")
  out
}

abind3 <- function(...) {
  parts <- list(...)
  d <- dim(parts[[1L]])
  array(unlist(parts, use.names = FALSE), c(d[1L], d[2L], d[3L] * length(parts)))
}

#' Posterior draws as posterior or coda objects
#'
#' The coefficient draws after warm-up, in the data's units: a
#' [posterior::draws_array] (iterations x chains x coefficients) or a
#' [coda::mcmc.list] with one element per chain. With several quantile levels
#' the variables are named `name[tau=level]`.
#'
#' @param x A `qrshrink` fit.
#' @param ... Unused.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 600, chains = 2, seed = 7)
#' posterior::summarise_draws(as_draws_array(fit))
#' coda::effectiveSize(as.mcmc.list(fit))
#' @name qrshrink-draws
NULL

#' @rdname qrshrink-draws
#' @export
as_draws_array.qrshrink <- function(x, ...) posterior::as_draws_array(draws_array(x))

#' @rdname qrshrink-draws
#' @method as.mcmc.list qrshrink
#' @export
as.mcmc.list.qrshrink <- function(x, ...) {
  d <- draws_array(x)
  coda::mcmc.list(lapply(seq_len(dim(d)[2L]), function(k) {
    coda::mcmc(matrix(d[, k, ], nrow = dim(d)[1L], dimnames = list(NULL, dimnames(d)[[3L]])),
               thin = x$thin)
  }))
}
