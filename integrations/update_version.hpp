#pragma once
// The version an update installs: the one its signer wrote into the
// signature's trusted comment as a field "version:1.2.0", compared with the
// running version part by part as numbers.
#include <optional>
#include <string>
#include <string_view>

namespace pellomar::integrations {

// The value of the one "version:" field among the comment's blank- or
// tab-separated fields: dotted whole numbers. None when there is no such
// field, more than one, or its value is not a version.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Whether `candidate` is newer: the first part that differs decides; a
// missing or non-numeric part counts as 0 (so 1.1.9.0 equals 1.1.9).
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace pellomar::integrations
