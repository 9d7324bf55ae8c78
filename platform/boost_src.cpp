// The compiled parts of Asio (with its TLS layer) and Beast, built once for
// the whole program instead of inline in every file that includes them.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
