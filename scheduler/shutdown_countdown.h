#pragma once
// The countdown before the machine is shut down after the scheduler's last run: 60 seconds the user
// can cancel. The dialog shows it and its timer ticks it once a second; without a window it counts
// down alone.
#include <string>

class ShutdownCountdown {
  public:
    static constexpr int kSeconds = 60;
    enum class Outcome { Counting, Ok, Cancel };

    // "<product> has completed."
    static std::string CompletionText(const std::string& product_name);

    // One second gone: below 0 the countdown ends with OK (on the 61st tick, one second after the
    // text said 0 seconds); otherwise the text takes the new count.
    Outcome Tick();
    Outcome Cancel();

    int countdown() const { return countdown_; }
    Outcome outcome() const { return outcome_; }
    // "System will shutdown in 60 seconds" until the first tick, then
    // "System will shutdown in <n> seconds.".
    const std::string& CountdownText() const { return text_; }

  private:
    int countdown_ = kSeconds;
    Outcome outcome_ = Outcome::Counting;
    std::string text_ = "System will shutdown in 60 seconds";
};
