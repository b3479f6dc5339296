// The one translation unit that compiles Asio, Asio-SSL and Beast. Every
// other file sees only their headers (and most see none of them).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
