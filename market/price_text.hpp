#pragma once
// Price texts of the alerts, with the decimals the page's chart gives the same
// price, so an alert and the chart it points to read alike.
#include <string>

namespace pellomar::market {

// 2 decimals from 1000 up, 4 from 1, 5 from 0.01, 6 from 0.0001, else 8; a
// smaller price that is not 0 keeps four significant digits ("0.0000001234").
// An exact tie rounds away from zero (65000.125 gives "65000.13"), as the
// chart's formatPrice (src/chart/chart-util.js, toFixed) writes it.
std::string format_price(double price);

}  // namespace pellomar::market
