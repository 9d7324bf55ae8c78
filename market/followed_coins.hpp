#pragma once
// The coins a feed follows, which its pass may change while the feed runs (a
// coin crossing the turnover threshold): the feed reads them whenever it
// connects or starts a poll cycle, and a stream that is open moves its
// subscriptions on its socket instead of being opened anew.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace pellomar::market {

class FollowedCoins {
 public:
  // Sends what changed on an open stream.
  using Mover = std::function<boost::asio::awaitable<void>(std::vector<std::string> added,
                                                            std::vector<std::string> removed)>;

  explicit FollowedCoins(std::vector<std::string> coins = {}) : coins_(std::move(coins)) {}

  std::vector<std::string> coins() const;
  // Replaces the list (in its new order); the stream attached, if any, is
  // told which coins came and went.
  boost::asio::awaitable<void> replace(std::vector<std::string> coins);
  // While a stream is open on the list; an empty mover detaches it.
  void attach(Mover mover);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> coins_;
  Mover mover_;
};

// Attaches a stream's mover for as long as it lives.
class AttachedStream {
 public:
  AttachedStream(FollowedCoins* coins, FollowedCoins::Mover mover) : coins_(coins) {
    if (coins_) coins_->attach(std::move(mover));
  }
  ~AttachedStream() {
    if (coins_) coins_->attach({});
  }
  AttachedStream(const AttachedStream&) = delete;
  AttachedStream& operator=(const AttachedStream&) = delete;

 private:
  FollowedCoins* coins_;
};

}  // namespace pellomar::market
