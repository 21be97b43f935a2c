/*
 * Runs TLS over a non-blocking socket by calling GnuTLS directly and, when it reports that it
 * would block, suspending the coroutine until the socket is ready and calling again. A handshake
 * function builds the stream, sets up its session, on the client side names the expected host, and
 * hands the stream out as a ByteStream once the handshake has succeeded. Setup must come first,
 * since the later steps use the session it creates. Credentials are loaded once and shared: each
 * stream holds a reference, so they outlive the session that points at them.
 */
#include "tls_stream.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "op_result.hpp"

namespace talvex::relay {
namespace {

bool is_ip_literal(const std::string& host) {
  asio::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

class TlsStream final : public ByteStream {
 public:
  TlsStream(asio::ip::tcp::socket s, std::shared_ptr<TlsCredentials> cred)
      : socket_(std::move(s)), cred_(std::move(cred)) {}
  // Also cleans up after a failed init(), which may have left session_ null. The socket is closed
  // without a TLS close_notify being sent.
  ~TlsStream() override {
    close();
    if (session_) gnutls_deinit(session_);
  }

  Result<void> init(bool server) {
    // GNUTLS_NONBLOCK goes with the non-blocking socket set below, and GNUTLS_NO_SIGNAL keeps a
    // write to a closed connection from raising SIGPIPE, which would by default end the process.
    unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL;
    if (auto r = gnutls_init(&session_, flags); r < 0) return gnutls_failure(r, "gnutls_init");
    if (auto r = gnutls_set_default_priority(session_); r < 0) return gnutls_failure(r, "TLS priority");
    // GnuTLS keeps a pointer to the credentials rather than a copy, which is why cred_ must live
    // as long as the session.
    if (auto r = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, cred_->get()); r < 0)
      return gnutls_failure(r, "TLS credentials");
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return fail("non_blocking: " + ec.message());
    gnutls_transport_set_int(session_, socket_.native_handle());
    return {};
  }

  // Must run after init() and before handshake(): it is what makes the handshake check the peer's
  // certificate against `host`.
  Result<void> expect_host(const std::string& host) {
    // The TLS server name extension carries DNS names only, so an IP address is not sent; it is
    // still checked against the certificate below.
    if (!is_ip_literal(host)) {
      if (auto r = gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host.data(), host.size()); r < 0)
        return gnutls_failure(r, "TLS server name");
    }
    // GnuTLS stores the pointer it is given, so the name is first copied into a member that lives
    // until the session is gone.
    host_ = host;
    gnutls_session_set_verify_cert(session_, host_.c_str(), 0);
    return {};
  }

  // Repeats gnutls_handshake() until it succeeds or fails for good; GnuTLS remembers how far it
  // got, so each call resumes the exchange.
  asio::awaitable<Result<void>> handshake() {
    for (;;) {
      int r = gnutls_handshake(session_);
      if (r == GNUTLS_E_SUCCESS) co_return Result<void>{};
      if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
        if (auto ready = co_await wait_ready(); !ready) co_return ready;
        continue;
      }
      if (!gnutls_error_is_fatal(r)) continue;  // a warning alert
      if (r == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
        gnutls_datum_t text{};
        gnutls_certificate_verification_status_print(gnutls_session_get_verify_cert_status(session_),
                                                     GNUTLS_CRT_X509, &text, 0);
        // GnuTLS allocates the text, so it is copied and then released with gnutls_free().
        std::string why(reinterpret_cast<const char*>(text.data), text.size);
        gnutls_free(text.data);
        co_return fail("TLS certificate not trusted for " + host_ + ": " + why);
      }
      co_return fail(std::string("TLS handshake failed: ") + gnutls_strerror(r));
    }
  }

  // Returns as soon as some plaintext is there, which may be less than the buffer holds.
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    for (;;) {
      ssize_t r = gnutls_record_recv(session_, buffer.data(), buffer.size());
      if (r > 0) co_return static_cast<std::size_t>(r);
      // Zero means the peer ended the TLS session properly; it is reported as the same eof as the
      // bare TCP close handled below.
      if (r == 0) co_return fail(socket_error(asio::error::eof));
      if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
        if (auto ready = co_await wait_ready(); !ready) co_return fail(std::move(ready).error());
        continue;
      }
      if (r == GNUTLS_E_PREMATURE_TERMINATION) co_return fail(socket_error(asio::error::eof));
      if (!gnutls_error_is_fatal(static_cast<int>(r))) continue;  // a warning alert, a session ticket
      co_return fail(std::string("TLS receive failed: ") + gnutls_strerror(static_cast<int>(r)));
    }
  }

  // `bytes` is only a view, so the caller must keep the data alive and unchanged until this
  // completes. One call sends at most one record: with the usual 16384-byte limit, 40000 bytes go
  // out as 16384, 16384 and 7232.
  asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      ssize_t r = gnutls_record_send(session_, bytes.data(), bytes.size());
      if (r > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(r));
        continue;
      }
      if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
        if (auto ready = co_await wait_ready(); !ready) co_return ready;
        continue;  // GnuTLS wants the same arguments again
      }
      co_return fail(std::string("TLS send failed: ") + gnutls_strerror(static_cast<int>(r)));
    }
    co_return Result<void>{};
  }

  void close() override { close_socket(socket_); }

  asio::ip::tcp::socket& socket() override { return socket_; }

 private:
  static Unexpected<Error> gnutls_failure(int r, const char* what) {
    return fail(std::string(what) + ": " + gnutls_strerror(r));
  }

  // Waits for the direction the last GnuTLS call blocked on; calls on one strand never overlap,
  // so the direction belongs to the call just made.
  asio::awaitable<Result<void>> wait_ready() {
    // The socket may have been closed while the caller was suspended; this ends its retry loop
    // with operation_aborted.
    if (!socket_.is_open()) co_return fail(socket_error(asio::error::operation_aborted));
    // The direction need not match the call: a TLS read can be blocked on sending. It is fetched
    // before suspending, because another call on the session may change it during the wait.
    auto dir = gnutls_record_get_direction(session_) == 1 ? asio::socket_base::wait_write
                                                          : asio::socket_base::wait_read;
    auto [ec] = co_await unless_cancelled(socket_.async_wait(dir, as_result));
    if (ec) co_return fail(socket_error(ec));
    co_return Result<void>{};
  }

  asio::ip::tcp::socket socket_;
  std::shared_ptr<TlsCredentials> cred_;
  gnutls_session_t session_ = nullptr;
  std::string host_;
};

// Owns the stream while the handshake is suspended, so a failure destroys it and closes the
// socket.
asio::awaitable<Result<std::unique_ptr<ByteStream>>> after_handshake(std::unique_ptr<TlsStream> s) {
  if (auto ok = co_await s->handshake(); !ok) co_return fail(std::move(ok).error());
  co_return std::unique_ptr<ByteStream>(std::move(s));
}

}  // namespace

Result<std::shared_ptr<TlsCredentials>> TlsCredentials::client(const std::string& trust_file) {
  // The constructor is private, which rules out make_shared. From here on an early return frees
  // whatever was allocated, through the destructor.
  std::shared_ptr<TlsCredentials> c(new TlsCredentials);
  if (gnutls_certificate_allocate_credentials(&c->cred_) < 0) return fail("cannot allocate TLS credentials");
  int r = trust_file.empty()
              ? gnutls_certificate_set_x509_system_trust(c->cred_)
              : gnutls_certificate_set_x509_trust_file(c->cred_, trust_file.c_str(), GNUTLS_X509_FMT_PEM);
  if (r < 0) return fail(std::string("cannot load trusted certificates: ") + gnutls_strerror(r));
  // A non-negative result is the number of certificates loaded. Zero is refused here, since with
  // nothing to trust the failure would otherwise show up only in later handshakes.
  if (r == 0) return fail(trust_file.empty() ? "the system trust store is empty"
                                             : "no certificate in " + trust_file);
  return c;
}

Result<std::shared_ptr<TlsCredentials>> TlsCredentials::server(const std::string& cert_file,
                                                               const std::string& key_file) {
  std::shared_ptr<TlsCredentials> c(new TlsCredentials);
  if (gnutls_certificate_allocate_credentials(&c->cred_) < 0) return fail("cannot allocate TLS credentials");
  int r = gnutls_certificate_set_x509_key_file(c->cred_, cert_file.c_str(), key_file.c_str(),
                                               GNUTLS_X509_FMT_PEM);
  if (r < 0) return fail(std::string("cannot load certificate and key: ") + gnutls_strerror(r));
  // The credentials above serve the handshake; the file is read a second time to get a certificate
  // object that certificate_covers() can query.
  gnutls_datum_t data{};
  if (gnutls_load_file(cert_file.c_str(), &data) < 0) return fail("cannot read " + cert_file);
  gnutls_x509_crt_t list[16];
  // Capacity going in, number of certificates found coming out.
  unsigned n = 16;
  r = gnutls_x509_crt_list_import(list, &n, &data, GNUTLS_X509_FMT_PEM, 0);
  gnutls_free(data.data);
  if (r < 0 || n == 0) return fail("no certificate in " + cert_file);
  // Ownership of the leaf passes to the object and the rest is freed: of a chain of three, list[0]
  // is kept while list[1] and list[2] are released.
  c->leaf_ = list[0];
  for (unsigned i = 1; i < n; ++i) gnutls_x509_crt_deinit(list[i]);
  return c;
}

TlsCredentials::~TlsCredentials() {
  if (leaf_) gnutls_x509_crt_deinit(leaf_);
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

// Client credentials have no leaf, so for them the answer is false.
bool TlsCredentials::certificate_covers(const std::string& host) const {
  return leaf_ && gnutls_x509_crt_check_hostname(leaf_, host.c_str()) != 0;
}

// `host` is taken by value so that it belongs to the coroutine and not to a caller that may have
// moved on.
asio::awaitable<Result<std::unique_ptr<ByteStream>>> tls_client_handshake(
    asio::ip::tcp::socket socket, std::shared_ptr<TlsCredentials> credentials, std::string host) {
  auto s = std::make_unique<TlsStream>(std::move(socket), std::move(credentials));
  if (auto ok = s->init(false); !ok) co_return fail(std::move(ok).error());
  if (auto ok = s->expect_host(host); !ok) co_return fail(std::move(ok).error());
  co_return co_await after_handshake(std::move(s));
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> tls_server_handshake(
    asio::ip::tcp::socket socket, std::shared_ptr<TlsCredentials> credentials) {
  auto s = std::make_unique<TlsStream>(std::move(socket), std::move(credentials));
  if (auto ok = s->init(true); !ok) co_return fail(std::move(ok).error());
  co_return co_await after_handshake(std::move(s));
}

}  // namespace talvex::relay
