#pragma once
// The byte stream under the service's TLS: the TCP connection itself, or a TLS session with an
// https proxy over it that carries the CONNECT tunnel. A direct connection pays one test per
// read or write; the handler passes straight through to the TCP stream.
#include <boost/asio/async_result.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace duskhaven::gateway {

class UpstreamTransport {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using lowest_layer_type = boost::beast::tcp_stream::socket_type;
  using ProxyTls = boost::asio::ssl::stream<boost::beast::tcp_stream&>;

  explicit UpstreamTransport(const executor_type& executor) : tcp_(executor) {}

  executor_type get_executor() noexcept { return tcp_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return tcp_; }
  lowest_layer_type& lowest_layer() noexcept { return tcp_.socket(); }
  lowest_layer_type& socket() noexcept { return tcp_.socket(); }

  // From here on every byte passes through TLS with the proxy; the caller completes its handshake.
  ProxyTls& wrap_in_tls(boost::asio::ssl::context& tls) {
    proxy_tls_ = std::make_unique<ProxyTls>(tcp_, tls);
    return *proxy_tls_;
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& buffers) {
          if (proxy_tls_)
            proxy_tls_->async_read_some(buffers, std::move(handler));
          else
            tcp_.async_read_some(buffers, std::move(handler));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          if (proxy_tls_)
            proxy_tls_->async_write_some(buffers, std::move(handler));
          else
            tcp_.async_write_some(buffers, std::move(handler));
        },
        token, buffers);
  }

 private:
  boost::beast::tcp_stream tcp_;
  std::unique_ptr<ProxyTls> proxy_tls_;  // declared after tcp_, so destroyed before it
};

} // namespace duskhaven::gateway
