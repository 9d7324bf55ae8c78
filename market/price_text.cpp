#include "market/price_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace pellomar::market {

namespace {

// Whether `a` (finite, positive) lies exactly halfway between two texts of
// `decimals` decimals: 2·a·10^decimals is then an odd integer, that is a =
// odd · 2^-(decimals+1) once the mantissa's trailing zero bits are shifted out.
bool exact_tie(double a, int decimals) {
  int exponent = 0;
  const double fraction = std::frexp(a, &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  if (mantissa == 0) return false;
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  return exponent == -(decimals + 1);
}

}  // namespace

std::string format_price(double p) {
  if (std::isnan(p)) return "—";
  int decimals = p >= 1000 ? 2 : p >= 1 ? 4 : p >= 0.01 ? 5 : p >= 0.0001 ? 6 : 8;
  const double a = std::fabs(p);
  if (a > 0 && a < 0.0001 && std::isfinite(a)) {
    const int first_digit = -static_cast<int>(std::floor(std::log10(a)));
    decimals = std::max(decimals, std::min(first_digit + 3, 20));
  }
  // fmt rounds an exact tie to even; the chart's toFixed takes the text
  // further from zero. The next double outward is no tie and rounds there.
  if (a > 0 && std::isfinite(a) && exact_tie(a, decimals)) p = std::nextafter(p, p > 0 ? INFINITY : -INFINITY);
  return fmt::format("{:.{}f}", p, decimals);
}

}  // namespace pellomar::market
