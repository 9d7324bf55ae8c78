/*
 * Holds the followed list under a mutex. replace diffs the old and new lists as sets, swaps in the
 * new list and copies the mover under the lock, then calls the mover outside it with the added and
 * removed coins in list order.
 */
#include "market/followed_coins.hpp"

#include <set>

namespace pellomar::market {

std::vector<std::string> FollowedCoins::coins() const {
  std::lock_guard lock(mutex_);
  return coins_;
}

boost::asio::awaitable<void> FollowedCoins::replace(std::vector<std::string> coins) {
  std::vector<std::string> added, removed;
  Mover mover;
  {
    std::lock_guard lock(mutex_);
    const std::set<std::string> before(coins_.begin(), coins_.end());
    const std::set<std::string> after(coins.begin(), coins.end());
    for (const auto& c : coins)
      if (!before.contains(c)) added.push_back(c);
    for (const auto& c : coins_)
      if (!after.contains(c)) removed.push_back(c);
    coins_ = std::move(coins);
    // The mover is copied so the co_await below runs without the mutex held.
    mover = mover_;
  }
  // A list that only changed order calls nothing.
  if (mover && (!added.empty() || !removed.empty())) co_await mover(std::move(added), std::move(removed));
}

void FollowedCoins::attach(Mover mover) {
  std::lock_guard lock(mutex_);
  mover_ = std::move(mover);
}

}  // namespace pellomar::market
