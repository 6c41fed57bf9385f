# A warning when a few observations dominate a fit: when a handful of rows hold most of the
# working likelihood's loss (check loss for a continuous response, -log P(outcome) for a binary
# one) at the posterior median, every quantity that sums that loss over the rows (the drawn
# sigma, log_lik and so loo and waic, deviance) is theirs rather than the data's.

# Per-row loss at the posterior median of the coefficients of level t.
row_losses <- function(object, t) {
  beta <- apply(pooled(object$draws[[t]]), 2L, stats::median)
  eta <- drop(object$x %*% beta)
  tau <- object$tau[t]
  if (object$family == "continuous") return(check_loss(object$y - eta, tau))
  lp <- binary_log_probs(eta, tau, latent_df_of(object))
  -ifelse(object$y == 1, lp$event, lp$none)
}

# The rows that dominate `loss`: when the fewest rows holding half of the total are at most
# max(1, 5% of the rows), the rows among the top max(1, 5%) whose loss is more than `extreme`
# times the median loss (gross, not merely the largest). In row order; integer() when no few
# rows dominate, and always below `min_rows` rows, where one row's share says little.
dominating_rows <- function(loss, extreme = 20, min_rows = 10L) {
  total <- sum(loss)
  if (length(loss) < min_rows || !is.finite(total) || !(total > 0)) return(integer())
  few <- max(1L, floor(0.05 * length(loss)))
  ord <- order(loss, decreasing = TRUE)
  holding_half <- which(cumsum(loss[ord]) >= total / 2)[1L]
  if (holding_half > few) return(integer())
  top <- ord[seq_len(few)]
  sort(top[loss[top] > extreme * stats::median(loss)])
}

# One warning for every level at which a few rows dominate, naming them (at most ten).
dominance_warning <- function(object) {
  lines <- character()
  sigma_drawn <- FALSE
  for (t in seq_along(object$tau)) {
    loss <- row_losses(object, t)
    rows <- dominating_rows(loss)
    if (!length(rows)) next
    sigma_drawn <- sigma_drawn || !is.finite(object$fixed_sigma[t] %||% NA_real_)
    names_r <- rownames(object$x)[rows] %||% as.character(rows)
    shown <- if (length(rows) > 10L) c(names_r[1:10], sprintf("and %d more", length(rows) - 10L))
             else names_r
    lines <- c(lines, sprintf("tau = %s: row%s %s hold%s %s%% of the %s", format(object$tau[t]),
                              if (length(rows) > 1L) "s" else "", paste(shown, collapse = ", "),
                              if (length(rows) > 1L) "" else "s",
                              format(signif(100 * sum(loss[rows]) / sum(loss), 3)),
                              if (object$family == "continuous") "check loss" else "deviance"))
  }
  if (!length(lines)) return(invisible(FALSE))
  consequence <- if (object$family == "binary") {
    paste("their outcomes are all but impossible under the fit (mislabelled?); log_lik(),",
          "loo and waic are theirs rather than the data's")
  } else if (!sigma_drawn) {
    paste("the coefficients are robust to them (robust = TRUE), but log_lik(), loo, waic and",
          "deviance() are theirs rather than the data's; check them for gross errors")
  } else {
    paste("they set the drawn sigma and so the width of every interval; check them for gross",
          "errors", if (!isTRUE(object$robust)) "or refit with robust = TRUE")
  }
  warning(paste(c("A few observations dominate the fit:", lines, consequence), collapse = "\n"),
          call. = FALSE)
  invisible(TRUE)
}
