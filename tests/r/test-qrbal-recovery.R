# qrbal_ at tau = 0.5 on a binary outcome of a latent linear model (outcome 1 when the latent
# value is positive). Only the direction of the coefficients is identified, so the checks are on
# signs, on ratios to the largest coefficient, and on held-out classification against
# glm(family = binomial) fitted to the same data.
#   Over 20 data sets a correct sampler recovered every sign, its ratios were within 0.18 of the
#   true ratios (glm's scatter is the same) and within 0.04 of glm's ratios, and its held-out
#   accuracy was within 0.005 of glm's. Limits: 0.3, 0.1 and 0.05. A latent update that ignores
#   the outcome or truncates on the wrong side flips or scrambles the signs; a wrong coefficient
#   step distorts the ratios.

binary_n <- 400L
binary_test_n <- 2000L
binary_nsim <- 4000L
binary_burn_in <- 1000L
limit_ratio_truth <- 0.3
limit_ratio_glm <- 0.1
limit_accuracy <- 0.05

set.seed(31)
train <- simulate_binary(binary_n)
held_out <- simulate_binary(binary_test_n)
seed_stream(3)
res <- call_qrbal(train$y, train$x, tau = 0.5, nsim = binary_nsim)
med <- posterior_median(res, binary_burn_in)
glm_coef <- unname(coef(glm(train$y ~ train$x - 1, family = binomial)))

largest <- which.max(abs(binary_beta))
true_ratio <- binary_beta / binary_beta[largest]
ratio <- med / med[largest]
glm_ratio <- glm_coef / glm_coef[largest]
accuracy <- function(beta) mean((drop(held_out$x %*% beta) > 0) == (held_out$y == 1))
acc_qrbal <- accuracy(med)
acc_glm <- accuracy(glm_coef)

label <- sprintf("qrbal_ tau=0.50, n=%d:", binary_n)
cat(sprintf("  ..    %s median %s | ratios %s (true %s, glm %s) | accept_stat %.3f\n", label,
            fmt(med), fmt(ratio), fmt(true_ratio), fmt(glm_ratio), res$accept_stat))
check(all(sign(med) == sign(binary_beta)),
      sprintf("%s signs of the medians %s match the truth", label, fmt(sign(med), 0)))
check(all(abs(ratio - true_ratio) <= limit_ratio_truth),
      sprintf("%s |ratio - true ratio| = %s (limit %.2f)", label, fmt(abs(ratio - true_ratio)),
              limit_ratio_truth))
check(all(abs(ratio - glm_ratio) <= limit_ratio_glm),
      sprintf("%s |ratio - glm ratio| = %s (limit %.2f)", label, fmt(abs(ratio - glm_ratio)),
              limit_ratio_glm))
check(acc_qrbal >= acc_glm - limit_accuracy,
      sprintf("%s held-out accuracy %.3f vs glm %.3f on %d cases (limit: glm - %.2f)", label,
              acc_qrbal, acc_glm, binary_test_n, limit_accuracy))
