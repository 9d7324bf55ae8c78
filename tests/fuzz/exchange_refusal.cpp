// Any reply as the connection test and the syncs quote it in a refusal: the
// diagnostic form, cut at a character's start and never longer than its
// bound plus the size note.
#include "fuzz/harness.hpp"
#include "net/json_reply.hpp"
#include "platform/utf8.hpp"
#include "sync/connection_test.hpp"

PELLOMAR_FUZZ_TARGET(exchange_refusal) {
  using namespace pellomar;
  auto read = net::read_json(fuzz::text_of(data, size));
  if (!read.value) return 0;
  const auto quoted = sync::quoted_reply(*read.value, size);
  if (quoted.size() > sync::kQuotedReplyChars + 64) fuzz::broken("a refusal quoted past its bound");
  if (!platform::valid_utf8(quoted)) fuzz::broken("a refusal quoted as broken UTF-8");
  (void)sync::refusal_message(*read.value, "msg", size);
  return 0;
}
