#include "market/price_text.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace pellomar::market {

std::string format_price(double p) {
  if (std::isnan(p)) return "—";
  int decimals = p >= 1000 ? 2 : p >= 1 ? 4 : p >= 0.01 ? 5 : p >= 0.0001 ? 6 : 8;
  const double a = std::fabs(p);
  if (a > 0 && a < 0.0001 && std::isfinite(a)) {
    const int first_digit = -static_cast<int>(std::floor(std::log10(a)));
    decimals = std::max(decimals, std::min(first_digit + 3, 20));
  }
  return fmt::format("{:.{}f}", p, decimals);
}

}  // namespace pellomar::market
