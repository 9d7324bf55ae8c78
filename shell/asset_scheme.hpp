#pragma once
// The app's own URI scheme: the page and everything it loads are served from
// the embedded assets, decompressed off the main thread.

typedef struct _WebKitWebContext WebKitWebContext;

namespace pellomar {
class Runtime;
namespace config {
struct AssetTable;
}
}  // namespace pellomar

namespace pellomar::shell {

// Registers the scheme on `context`, before any view of it exists (or the
// first load is not served), as a secure, CORS-enabled origin. `assets` and
// `runtime` outlive the context.
void register_asset_scheme(WebKitWebContext* context, const config::AssetTable& assets, Runtime& runtime);

}  // namespace pellomar::shell
