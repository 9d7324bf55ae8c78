// The exchanges' signature checks, computed independently of the program's
// own signing code.
#include <chrono>
#include <mutex>

#include <openssl/evp.h>

#include "fakes/fake_exchange_impl.hpp"

namespace pellomar::test {

// len receives the tag length, 32 bytes for SHA-256. Each byte becomes two digits, high nibble
// first, so 0xa7 gives "a7" and the result has 64 characters.
std::string reference_hmac_hex(const std::string& key, const std::string& message) {
  unsigned char out[64];
  size_t len = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, sizeof out, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s.push_back(hex[out[i] >> 4]);
    s.push_back(hex[out[i] & 15]);
  }
  return s;
}

// Checks the X-MBX-APIKEY account (401, -2015), then that a signature and timestamp are present
// (-1102), then the HMAC (-1022), then the time window once an offset is set. Only the query
// before the last "&signature=" is signed, so the signature must come last and the body is
// unsigned. For example, "a=1&timestamp=5&signature=ff" signs "a=1&timestamp=5".
Handler FakeExchange::binance_signed(Handler ok) const {
  Impl* impl = impl_.get();
  return [impl, ok = std::move(ok)](const FakeRequest& r) -> FakeResponse {
    std::string secret;
    {
      std::lock_guard lock(impl->mutex);
      auto it = impl->accounts.find(r.header("X-MBX-APIKEY"));
      if (it == impl->accounts.end())
        return {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"};
      secret = it->second;
    }
    const auto at = r.query.rfind("&signature=");
    if (at == std::string::npos || !r.param("timestamp"))
      return {400, R"({"code":-1102,"msg":"Mandatory parameter 'signature' was not sent, was empty/null, or malformed."})"};
    // 11 is the length of "&signature=".
    if (reference_hmac_hex(secret, r.query.substr(0, at)) != r.query.substr(at + 11))
      return {400, R"({"code":-1022,"msg":"Signature for this request is not valid."})"};
    if (auto server = impl->server_now()) {
      // Binance: no more than 1 s ahead, no more than recvWindow (5 s) behind.
      const std::int64_t ts = std::stoll(*r.param("timestamp"));
      // With server time 10000, timestamps 5000 through 11000 pass.
      if (ts > *server + 1000 || ts < *server - 5000)
        return {400, R"({"code":-1021,"msg":"Timestamp for this request was 1000ms ahead of the server's time."})"};
    }
    return ok(r);
  };
}

// Signs the timestamp header, key, recv-window header and query joined without separators; the
// body is excluded. Unknown keys get 401. Bad signatures and timestamps get HTTP 200 with a
// nonzero retCode.
Handler FakeExchange::bybit_signed(Handler ok) const {
  Impl* impl = impl_.get();
  return [impl, ok = std::move(ok)](const FakeRequest& r) -> FakeResponse {
    const std::string key = r.header("X-BAPI-API-KEY");
    std::string secret;
    {
      std::lock_guard lock(impl->mutex);
      auto it = impl->accounts.find(key);
      if (it == impl->accounts.end())
        return {401, R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})"};
      secret = it->second;
    }
    const std::string text = r.header("X-BAPI-TIMESTAMP") + key + r.header("X-BAPI-RECV-WINDOW") + r.query;
    if (reference_hmac_hex(secret, text) != r.header("X-BAPI-SIGN"))
      return {200, R"({"retCode":10004,"retMsg":"error sign!","result":{},"retExtInfo":{},"time":1})"};
    if (auto server = impl->server_now()) {
      const std::int64_t ts = std::stoll(r.header("X-BAPI-TIMESTAMP"));
      const std::int64_t window = std::stoll(r.header("X-BAPI-RECV-WINDOW"));
      // The window comes from the request: server time 10000 and window 5000 accept 5000 through
      // 11000.
      if (ts > *server + 1000 || ts < *server - window)
        return {200, R"({"retCode":10002,"retMsg":"invalid request, please check your server timestamp or recv_window param","result":{},"retExtInfo":{},"time":1})"};
    }
    return ok(r);
  };
}

void FakeExchange::set_clock_offset(std::int64_t ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->clock_offset_ms = ms;
}

// An offset of 0 still counts as set and enables the checks; only a never-set offset returns
// nullopt.
std::optional<std::int64_t> FakeExchange::Impl::server_now() const {
  std::lock_guard lock(mutex);
  if (!clock_offset_ms) return std::nullopt;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  return now + *clock_offset_ms;
}

}  // namespace pellomar::test
