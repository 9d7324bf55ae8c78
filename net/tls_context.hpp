#pragma once
// The TLS trust every client uses: the system's certificate store, plus one
// extra CA file when the settings name one (tests trust their own CA so).
#include <memory>
#include <string>

namespace pellomar::net {

class TlsContext;

// A client context that verifies the peer's chain and host name. Contexts are
// shared between clients with the same extra CA file (loading the system
// store costs milliseconds). Empty, with the reason in `error`, when the extra
// CA file cannot be loaded.
std::shared_ptr<TlsContext> shared_tls_context(const std::string& extra_ca_file, std::string& error);

// What the user reads when a server's certificate is refused: the reason (an
// OpenSSL verify result) and what to do about it, naming the host.
std::string certificate_refusal_text(long verify_result, const std::string& host);

}  // namespace pellomar::net
