#include "storage/journal_date.hpp"

#include <ctime>

#include <fmt/format.h>

namespace pellomar::storage {
namespace {

// Years the journal's calendar holds; beyond them an instant is not a date.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The proleptic Gregorian year of a day count since 1970-01-01.
std::int64_t year_of_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

bool local_time(std::time_t t, std::tm& out) {
#ifdef _WIN32
  return localtime_s(&out, &t) == 0;
#else
  return localtime_r(&t, &out) != nullptr;
#endif
}

std::string format_date(const std::tm& tm) {
  const long long year = 1900LL + tm.tm_year;
  return fmt::format("{:04}-{:02}-{:02}", year, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string fmt_date(std::int64_t epoch_ms) {
  // Pick up a changed TZ, as the C library's localtime would.
  tzset();
  const std::int64_t seconds = floor_div(epoch_ms, 1000);
  const std::int64_t year = year_of_days(floor_div(seconds, 86400));
  std::tm tm{};
  if (year >= kMinYear && year <= kMaxYear && local_time(static_cast<std::time_t>(seconds), tm))
    return format_date(tm);
  if (!local_time(std::time(nullptr), tm)) return "1970-01-01";  // no local time at all
  return format_date(tm);
}

}  // namespace pellomar::storage
