// settings.json as the start reads it from the data folder.
#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "fuzz/harness.hpp"

PELLOMAR_FUZZ_TARGET(settings_json) {
  pellomar::config::Settings settings;
  std::string error;
  (void)pellomar::config::apply_settings_json(settings, std::string(pellomar::fuzz::text_of(data, size)), error);
  (void)settings.page_view().dump();
  return 0;
}
