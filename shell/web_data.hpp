#pragma once
// The page's stored data (localStorage) in the data folder's webdata/. WebKit
// drops a store it cannot write (a full disk) and starts the origin afresh, so
// before the view opens it the folder is checked for room and writability,
// and a copy of each store is kept beside it and put back when the store has
// vanished or come back empty.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/start_failure.hpp"

namespace pellomar::shell {

// Room a session needs: the store of one origin may grow by its whole quota.
inline constexpr std::uint64_t kWebDataMarginBytes = std::uint64_t{5} << 20;
// During a session: room for the next writes.
inline constexpr std::uint64_t kWebDataSessionMarginBytes = std::uint64_t{256} << 10;

// Why the view must not open its store: no room, or a folder it cannot write.
// None when the store can take writes.
// `write_check`: also write and sync a small file there (at start-up; the
// session's checks on the main thread only look at room and access).
std::optional<StartFailure> check_web_data(const std::filesystem::path& web,
                                           std::uint64_t margin = kWebDataMarginBytes, bool write_check = true);

// Keeps the copy of every store up to date, and puts a store back from its
// copy when it is missing or holds nothing while the copy holds data; a store
// the page emptied itself (the same file the copy was taken from) keeps
// nothing, and its copy goes. Runs before WebKit opens the stores. Returns
// what it did, for the log.
std::vector<std::string> keep_store_copies(const std::filesystem::path& web);

}  // namespace pellomar::shell
