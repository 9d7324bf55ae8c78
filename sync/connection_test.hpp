#pragma once
// The connection test of the settings page: one signed account request with
// the stored keys, answered with a text the page shows.
#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "host/command.hpp"
#include "net/http_client.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::sync {

// A JSON value written out for the user, in the exchange diagnostics' usual
// form: Object {"code": Number(-2015), "msg": String("…")}, names in byte order.
std::string diagnostic_form(const nlohmann::json& value);

// How much of a refused reply an error text quotes, in bytes.
inline constexpr std::size_t kQuotedReplyChars = 300;

// A refused reply as an error text quotes it: its diagnostic form, cut to
// kQuotedReplyChars at a character's start and followed by the reply's
// size (`reply_bytes`) when cut.
std::string quoted_reply(const nlohmann::json& reply, std::size_t reply_bytes);

// What a refusal says to the user: the exchange's own message (`key`: Binance
// "msg", Bybit "retMsg"), or the reply when it carries none; quoted as above.
std::string refusal_message(const nlohmann::json& reply, const char* key, std::size_t reply_bytes);

// Success: "Binance: подключение успешно" or "Bybit: подключение успешно";
// failure: the reason. `options` are the HTTP client's.
boost::asio::awaitable<CommandResult> test_connection(const AppHandle& app, std::string exchange,
                                                      net::HttpClientOptions options);

}  // namespace pellomar::sync
