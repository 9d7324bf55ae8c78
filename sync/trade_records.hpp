#pragma once
// The trade records and journal dates, as the synchronisations use them. They
// are defined beside the journal that stores them, which sync builds on.
#include "storage/journal_date.hpp"
#include "storage/trade_records.hpp"

namespace pellomar::sync {

using storage::FundingEvent;
using storage::kOpenTradeNote;
using storage::RawFill;
using storage::RawTrade;

using storage::append_json;
using storage::fmt_date;
using storage::parse_funding_events;
using storage::to_json_text;
using storage::to_json_value;

}  // namespace pellomar::sync
