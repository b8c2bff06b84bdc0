// Boost.Asio and Boost.Beast compiled once, here, instead of inline in every
// file that uses them (the library's separate-compilation mode, set for this
// target in CMakeLists.txt): the transport's own file then compiles only what
// it instantiates.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
