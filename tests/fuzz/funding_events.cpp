// A trade's funding list as the journal reads its column back.
#include "fuzz/harness.hpp"
#include "storage/trade_records.hpp"

PELLOMAR_FUZZ_TARGET(funding_events) {
  (void)pellomar::storage::parse_funding_events(pellomar::fuzz::text_of(data, size));
  (void)pellomar::storage::in_written_form(pellomar::fuzz::text_of(data, size));
  return 0;
}
