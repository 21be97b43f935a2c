#pragma once
// TLS over a TCP socket with GnuTLS, driven by the socket's readiness (no extra buffering).
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <string>

#include "byte_stream.hpp"
#include "talvex/error.hpp"

struct gnutls_certificate_credentials_st;
struct gnutls_x509_crt_int;

namespace talvex::relay {

class TlsCredentials {
 public:
  // Client side: trusts `trust_file` (PEM) when given, else the system trust store.
  static Result<std::shared_ptr<TlsCredentials>> client(const std::string& trust_file);
  // Server side: a PEM certificate chain (leaf first) and its private key.
  static Result<std::shared_ptr<TlsCredentials>> server(const std::string& cert_file,
                                                        const std::string& key_file);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_st* get() const { return cred_; }
  // Server side: whether the leaf certificate is valid for `host` (DNS name or IP address).
  bool certificate_covers(const std::string& host) const;

 private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_st* cred_ = nullptr;
  gnutls_x509_crt_int* leaf_ = nullptr;
};

// A failed handshake's error says why (e.g. why the certificate was not trusted).
asio::awaitable<Result<std::unique_ptr<ByteStream>>> tls_client_handshake(
    asio::ip::tcp::socket socket, std::shared_ptr<TlsCredentials> credentials, std::string host);
asio::awaitable<Result<std::unique_ptr<ByteStream>>> tls_server_handshake(
    asio::ip::tcp::socket socket, std::shared_ptr<TlsCredentials> credentials);

}  // namespace talvex::relay
