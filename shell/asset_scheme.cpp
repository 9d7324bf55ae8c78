#include "shell/asset_scheme.hpp"

#include <memory>
#include <optional>
#include <string>

#include "config/assets.hpp"
#include "host/runtime.hpp"
#include "platform/g_owned.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/main_thread.hpp"
#include "shell/probe.hpp"

#include <webkit2/webkit2.h>

namespace pellomar::shell {
namespace {

using platform::GOwned;

struct AssetScheme {
  const config::AssetTable& assets;
  Runtime& runtime;
};

// A point of the page's loading, for the test build's time line.
void mark_asset(const char* what, WebKitURISchemeRequest* request) {
  if (auto* probe = shell_probe()) probe->mark(std::string(what) + webkit_uri_scheme_request_get_path(request));
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GOwned<GError, g_error_free> e(g_error_new_literal(G_IO_ERROR, code, text));
  webkit_uri_scheme_request_finish_error(request, e.get());
}

void finish_asset(WebKitURISchemeRequest* request, std::optional<config::Asset> asset) {
  if (!asset) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
  auto* owner = new std::string(std::move(asset->bytes));
  GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      owner->data(), owner->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owner));
  GOwned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GOwned<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  // WebKit runs a module script only when it is served as JavaScript; the
  // page's modules and their imports are of this origin, so they need no
  // CORS header.
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scheme = *static_cast<AssetScheme*>(data);
  mark_asset("asset ", request);
  std::string error;
  std::optional<std::string> key;
  if (is_app_address(webkit_uri_scheme_request_get_uri(request)))
    key = config::asset_key_from_path(webkit_uri_scheme_request_get_path(request), error);
  else
    error = "unknown host";
  if (!key) return finish_with_error(request, G_IO_ERROR_INVALID_ARGUMENT, error.c_str());
  // Decompressed off the main thread; each request into its own buffer.
  // The worker hands its hold on the request on, so it is dropped on the
  // main thread, once finished.
  auto held = std::make_shared<GOwned<WebKitURISchemeRequest>>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  scheme.runtime.post_blocking([assets = &scheme.assets, held, key = std::move(*key)]() mutable {
    auto asset = std::make_shared<std::optional<config::Asset>>(config::serve_asset(*assets, key));
    invoke_on_main([held = std::move(held), asset] {
      mark_asset("served ", held->get());
      finish_asset(held->get(), std::move(*asset));
    });
  });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const config::AssetTable& assets, Runtime& runtime) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &on_asset_request, new AssetScheme{assets, runtime},
      [](gpointer data) { delete static_cast<AssetScheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context, whose fetches to the exchanges' hosts are CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace pellomar::shell
