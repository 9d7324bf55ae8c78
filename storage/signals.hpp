#pragma once
// The screener's stored signals, the rows of `bot_signals`. Functions throw
// DbError with SQLite's text on failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/record_json.hpp"

namespace pellomar::storage {

struct BotSignal {
  std::string id;
  std::string pair;
  std::int64_t time = 0;  // epoch ms
  std::string signal_type;
  std::string text;
  std::string drawings_json;  // kept as stored: the page parses it itself
  std::string status;
  bool operator==(const BotSignal&) const = default;
};

template <class V>
void visit_fields(const BotSignal& s, V& v) {
  v("id", s.id);
  v("pair", s.pair);
  v("time", s.time);
  v("signalType", s.signal_type);
  v("text", s.text);
  v("drawingsJson", s.drawings_json);
  v("status", s.status);
}

// Stores a signal with status "new". A row of that id already stored is kept
// as it was.
void insert_bot_signal(Db& db, std::string_view id, std::string_view pair, std::int64_t time_ms,
                       std::string_view signal_type, std::string_view text, std::string_view drawings_json);

// At most 50 stored signals, newest first.
std::vector<BotSignal> load_recent_signals(Db& db);
// The stored signal of that id, or nullopt.
std::optional<BotSignal> load_signal(Db& db, std::string_view id);

}  // namespace pellomar::storage
