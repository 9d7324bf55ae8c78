// An HTTP response as the client reads it: Beast's parser with the client's
// body limit, fed in the pieces a socket may deliver (the first byte sets the
// piece size); then what the client and its callers read of a response: the
// headers by name, a redirect's Location against the request's address, the
// rate-limit headers and the body as JSON.
#include <algorithm>

#include <boost/beast/http.hpp>

#include "fuzz/harness.hpp"
#include "net/http_client.hpp"
#include "net/json_reply.hpp"
#include "net/url.hpp"

PELLOMAR_FUZZ_TARGET(http_response) {
  namespace http = boost::beast::http;
  using namespace pellomar;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 512;
  http::response_parser<http::string_body> parser;
  parser.body_limit(net::kMaxJsonBodyBytes);
  boost::system::error_code ec;
  const char* at = reinterpret_cast<const char*>(data + 1);
  std::size_t left = size - 1, held = 0;
  std::string pending;
  while (!parser.is_done()) {
    const std::size_t n = std::min(piece, left);
    pending.append(at, n);
    at += n;
    left -= n;
    const std::size_t used = parser.put(boost::asio::buffer(pending.data() + held, pending.size() - held), ec);
    held += used;
    if (ec == http::error::need_more) ec = {};
    if (ec) return 0;
    if (n == 0) {
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return 0;
    }
  }
  net::HttpResponse out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  out.body = std::move(res.body());
  if (const std::string* location = out.header("Location"))
    (void)net::resolve_reference("https://fapi.binance.com/fapi/v1/income?limit=1000", *location);
  (void)out.header("Retry-After");
  (void)out.header("X-Bapi-Limit-Reset-Timestamp");
  (void)net::read_json(out.body);
  return 0;
}
