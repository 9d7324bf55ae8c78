#pragma once
// What crosses the script bridge, independent of its transport: the parsing
// of a call from the page, the reply and event frames, the address rules of
// the app's origin and of opening an address in the default browser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellomar::shell {

// The app's own origin in the window: pages come from the asset table only.
inline constexpr std::string_view kAppScheme = "pellomar";
inline constexpr std::string_view kAppOrigin = "pellomar://localhost";

// One call from the page: {"id":N,"cmd":"name","args":{...},"token":"..."}.
struct BridgeCall {
  std::optional<std::int64_t> id;
  std::string cmd;
  std::string args = "{}";  // the arguments object's own text, as sent
  std::optional<std::string> token;

  BridgeCall() = default;
  BridgeCall(const BridgeCall&) = default;
  BridgeCall(BridgeCall&&) = default;
  BridgeCall& operator=(const BridgeCall&) = default;
  BridgeCall& operator=(BridgeCall&&) = default;
  // The arguments may carry a password or an exchange secret: wiped.
  ~BridgeCall();
};

// The largest message: a symbol's drawings at their limit, written as a text
// inside the call, fit with room to spare.
inline constexpr std::size_t kMaxBridgeMessageBytes = std::size_t{8} << 20;

// How deep objects and arrays of a message may nest; the page's own calls
// stay far below it.
inline constexpr std::size_t kMaxBridgeDepth = 128;

// What could be read of a call's envelope, also when the call itself is
// refused: the id to answer, the token to check.
struct CallHeader {
  std::optional<std::int64_t> id;
  std::optional<std::string> token;
};

// Parses one call. `id` is required when `need_id` (the WebSocket transport
// matches replies by it). A lone UTF-16 surrogate escape (a page text cut
// inside an emoji) reads as U+FFFD; the rest of the call is kept. Never throws: on any fault it returns nothing and
// says why in `error`. `seen` then holds the id and token when they could be
// read (they precede the fault, or the fault lies elsewhere), so the error can
// be answered to the caller.
std::optional<BridgeCall> parse_call(std::string_view text, bool need_id, std::string& error,
                                     CallHeader* seen = nullptr);

// Reply and event frames, written by the JSON writer.
std::string reply_frame(std::optional<std::int64_t> id, bool ok, const nlohmann::json& value_or_error);
// A success frame around a value that is already JSON text, which is spliced in
// as it is (key order and number forms kept, no second encoding).
std::string reply_frame_encoded(std::optional<std::int64_t> id, std::string_view json_text);
std::string event_frame(std::string_view event, const nlohmann::json& payload);

// The event that carries the window's focus state to onFocusChanged.
inline constexpr std::string_view kFocusEvent = "window:focus-changed";

// Shell operations are called as "plugin:<plugin>|<operation>"; their grant
// name is "<plugin>:<operation>". Empty when `cmd` is not a shell operation.
std::optional<std::string> shell_operation(std::string_view cmd);
// The bridge's own announcement that the page has registered its listeners.
inline constexpr std::string_view kReadyCall = "plugin:bridge|ready";
// The page's word whether it shows a live chart, {shown: boolean}: the
// events' gathering period follows it.
inline constexpr std::string_view kLiveChartsCall = "plugin:bridge|live_charts";

// Whether the web view may show `uri`: the app's origin, or an empty frame.
bool is_app_address(std::string_view uri);

// The rule for addresses the page may open in the default browser:
// "mailto:", "tel:", "http://" or "https://", then a letter, digit or
// underscore, then at least one more character; no control characters.
bool may_open_externally(std::string_view url);

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// A random token of 32 hexadecimal digits.
std::string random_token();

}  // namespace pellomar::shell
