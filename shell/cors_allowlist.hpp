#pragma once
// The outside hosts whose answers the page may read without CORS headers of
// their own: the exchanges' public REST hosts and the update manifest's host,
// as the settings name them. The page fetches from them itself, and the
// exchanges do not promise CORS headers for an origin like ours.
#include <string>
#include <vector>

namespace pellomar::config {
struct Settings;
}

namespace pellomar::shell {

// WebKit's URI patterns, "scheme://host/*", one per distinct host of an
// http or https address among those settings. A pattern has no port, so it
// covers every port of its host. Addresses that do not parse are left out.
std::vector<std::string> cors_allowlist(const config::Settings& settings);

}  // namespace pellomar::shell
