#pragma once
// The bridge to the external trading terminal's local HTTP interface:
// open_in_tarvel (open one symbol) and the two generic requests to a terminal
// address the caller gives. Each call builds its own client and keeps nothing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "host/command.hpp"

namespace pellomar::config {
struct Settings;
}

namespace pellomar::integrations {

struct TerminalOptions {
  // The configured terminal address: the generic requests reach it alone.
  std::string scheme = "http";
  std::string host = "127.0.0.1";  // the loopback host name
  std::uint16_t port = 5005;
  std::uint16_t origin_port = 1420;  // the page's development origin
  std::chrono::milliseconds open_timeout{300'000};
  std::chrono::milliseconds request_timeout{25'000};
  std::string extra_ca_file;
};

// Scheme, host and port from the `terminal_base` setting, the defaults otherwise.
TerminalOptions terminal_options(const config::Settings& settings);

boost::asio::awaitable<CommandResult> open_in_tarvel(TerminalOptions options, std::string exchange,
                                                     std::string market_type, std::string symbol);

// `method` "GET" or "POST" (POST sends `body` as JSON).
boost::asio::awaitable<CommandResult> terminal_request(TerminalOptions options, std::string method,
                                                       std::string base, std::string path,
                                                       std::optional<std::string> token, std::string body);

// `base` without surrounding white space and trailing slashes.
std::string trimmed_terminal_base(const std::string& base);

}  // namespace pellomar::integrations
