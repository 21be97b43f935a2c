/*
 * Builds the two callback tables, one for each role, through which ngtcp2 reports events to a
 * connection. ngtcp2 hands back the user_data given when the connection was created, and a small
 * static function casts it to ConnImpl and forwards the event, while the cryptographic entries go
 * straight to ngtcp2's own helpers. All of this runs inside a call into ngtcp2, so handlers note
 * what is to be sent and leave the writing until that call has returned.
 */
#include "conn_callbacks.hpp"

#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include "conn_impl.hpp"

namespace talvex::p2p::detail {

// A nonzero return makes the surrounding ngtcp2 call fail. Handlers that return nothing are
// reported as 0, so a refusal such as a missing peer key has to be kept in the ConnImpl and acted
// on later.
struct Callbacks {
  // user_data is a plain pointer that owns nothing, and it must have been stored as a ConnImpl for
  // this cast to hold.
  static ConnImpl& self(void* user_data) { return *static_cast<ConnImpl*>(user_data); }

  static int handshake_completed(ngtcp2_conn*, void* ud) {
    self(ud).on_handshake_completed();
    return 0;
  }
  static int handshake_confirmed(ngtcp2_conn*, void* ud) {
    self(ud).on_handshake_confirmed();
    return 0;
  }
  // ngtcp2 delivers a stream's bytes in order, so the offset is dropped. The data is only valid
  // during the call, and the end of the stream comes in flags.
  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                              const std::uint8_t* data, std::size_t len, void* ud, void*) {
    self(ud).on_stream_data(id, flags, {data, len});
    return 0;
  }
  static int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) {
    self(ud).on_stream_open(id);
    return 0;
  }
  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code,
                          void* ud, void*) {
    std::optional<std::uint64_t> c;
    // Without the flag the code means nothing; an empty optional keeps that apart from a real code
    // 0.
    if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) c = code;
    self(ud).on_stream_close(id, c);
    return 0;
  }
  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud,
                          void*) {
    self(ud).on_stream_reset(id, code);
    return 0;
  }
  // Reports the range from offset up to offset + len: offset 1000 with len 200 covers bytes 1000
  // to 1199.
  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                      std::uint64_t len, void* ud, void*) {
    self(ud).on_acked(id, offset, len);
    return 0;
  }
  static int extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
    self(ud).on_extend_stream(id);
    return 0;
  }
  static int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* ud) {
    self(ud).retry_open();
    return 0;
  }
  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    randombytes_buf(dest, len);
  }
  // The one handler whose result is passed on: making the reset token can fail, and ngtcp2 must
  // then not use the id.
  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                   std::size_t len, void* ud) {
    return self(ud).on_new_cid(cid, token, len);
  }
  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    self(ud).on_remove_cid(cid);
    return 0;
  }

  static int path_validation(ngtcp2_conn*, std::uint32_t, const ngtcp2_path* path,
                             ngtcp2_path_validation_result res, void* ud) {
    self(ud).on_path_validation(*path, res);
    return 0;
  }

  // The bytes are gone after the call, so on_datagram copies what an answer needs and
  // send_datagrams writes it later.
  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
    self(ud).on_datagram({data, len});
    return 0;
  }

  static ngtcp2_callbacks common() {
    // Zeroed first, so callbacks not set here or by the role's table stay null.
    ngtcp2_callbacks cb{};
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.rand = rand;
    cb.get_new_connection_id = get_new_connection_id;
    cb.remove_connection_id = remove_connection_id;
    cb.handshake_completed = handshake_completed;
    cb.recv_stream_data = recv_stream_data;
    cb.stream_open = stream_open;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.acked_stream_data_offset = acked_stream_data_offset;
    cb.extend_max_stream_data = extend_max_stream_data;
    cb.extend_max_local_streams_bidi = extend_max_local_streams_bidi;
    cb.path_validation = path_validation;
    cb.recv_datagram = recv_datagram;
    return cb;
  }
};

const ngtcp2_callbacks& client_callbacks() {
  // Built on the first call and kept for the life of the program, so one table serves every client
  // connection.
  static const ngtcp2_callbacks cb = [] {
    auto c = Callbacks::common();
    c.client_initial = ngtcp2_crypto_client_initial_cb;
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    // Only a client waits for this before it opens; a server opens as soon as its handshake
    // completes.
    c.handshake_confirmed = Callbacks::handshake_confirmed;
    return c;
  }();
  return cb;
}

const ngtcp2_callbacks& server_callbacks() {
  static const ngtcp2_callbacks cb = [] {
    auto c = Callbacks::common();
    // Derives the first packet keys from the connection id the client chose, the counterpart of
    // client_initial.
    c.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    return c;
  }();
  return cb;
}

}  // namespace talvex::p2p::detail
