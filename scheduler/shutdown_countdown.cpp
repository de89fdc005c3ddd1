/*
 * Advances the shutdown countdown once per tick and settles its outcome; once it is Ok or Cancel,
 * later Tick and Cancel calls return that outcome unchanged.
 */
#include "scheduler/shutdown_countdown.h"

std::string ShutdownCountdown::CompletionText(const std::string& product_name) {
    return product_name + " has completed.";
}

ShutdownCountdown::Outcome ShutdownCountdown::Tick() {
    if (outcome_ != Outcome::Counting) return outcome_;
    --countdown_;
    if (countdown_ < 0) {
        outcome_ = Outcome::Ok;
        return outcome_;
    }
    text_ = "System will shutdown in " + std::to_string(countdown_) + " seconds.";
    return outcome_;
}

ShutdownCountdown::Outcome ShutdownCountdown::Cancel() {
    // A cancel that comes after the countdown ran out leaves Ok standing.
    if (outcome_ == Outcome::Counting) outcome_ = Outcome::Cancel;
    return outcome_;
}
