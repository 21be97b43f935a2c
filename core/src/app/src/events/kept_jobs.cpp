/*
 * Turns pending store jobs into sealed records and back, so that they can outlast a run. Sealing
 * encodes a tag, the peer and the kind's own fields, then encrypts the bytes with the at-rest key;
 * opening reverses both steps. Encoder and decoder must agree on field order, since the record
 * holds no field names. Kinds without an encoding are reported as not kept.
 */
#include "talvex/app/events/kept_jobs.hpp"

#include "talvex/codec/reader.hpp"
#include "talvex/codec/writer.hpp"
#include "talvex/overload.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/try.hpp"

namespace talvex::app {
namespace {

// Stable across builds: a record of an earlier run is read with these.
enum class Tag : std::uint32_t {
  // These numbers are stored in records, so reusing or shifting one would make an old record read
  // as a different kind of change.
  rename = 1,
  accept = 2,
  reject = 3,
  remove = 4,
  draft = 5,
  add = 6,
  delete_message = 7,
  mark_read = 8,
  peer_delete = 9,
};
// One past the highest tag, given to the reader as its bound. It must rise with a new kind: adding
// tag 10 makes it 11, or the new records could not be read.
constexpr std::uint32_t kTagEnd = 10;

// Each kind's fields are bound by name: one added to a kind does not compile here until the
// record keeps it too.
std::optional<codec::Bytes> encode(const StoreJob& job) {
  codec::Writer w;
  const auto tag = [&](Tag t) { w.variant(static_cast<std::uint32_t>(t)); };
  // A new kind without its own lambda still compiles, because the generic one at the end catches
  // it and returns false. To be kept it needs a tag, a branch here and a case in decode.
  const bool kept = std::visit(
      Overload{
          [&](const store_job::Rename& j) {
            const auto& [peer, name] = j;
            tag(Tag::rename);
            w.raw(peer);
            w.string(name);
            return true;
          },
          [&](const store_job::Accept& j) {
            const auto& [peer, name] = j;
            tag(Tag::accept);
            w.raw(peer);
            w.string(name);
            return true;
          },
          [&](const store_job::Reject& j) {
            const auto& [peer] = j;
            tag(Tag::reject);
            w.raw(peer);
            return true;
          },
          [&](const store_job::Remove& j) {
            const auto& [peer] = j;
            tag(Tag::remove);
            w.raw(peer);
            return true;
          },
          [&](const store_job::Draft& j) {
            const auto& [peer, value] = j;
            tag(Tag::draft);
            w.raw(peer);
            w.string(value);
            return true;
          },
          [&](const store_job::Add& j) {
            const auto& [peer, name, username] = j;
            tag(Tag::add);
            w.raw(peer);
            w.string(name);
            // The presence flag comes before the name, so the decoder knows whether a string
            // follows. An absent username and an empty one therefore stay distinct.
            w.option_tag(username.has_value());
            if (username) w.string(*username);
            return true;
          },
          [&](const store_job::Delete& j) {
            // An earlier build's flag said "for everyone": its request was never sent before the
            // write, so it reads as one still to ask.
            const auto& [peer, row_id, msg_id, ask_later] = j;
            tag(Tag::delete_message);
            w.raw(peer);
            w.i64(row_id);
            w.u64(msg_id);
            w.boolean(ask_later);
            return true;
          },
          [&](const store_job::MarkRead& j) {
            const auto& [peer, up_to] = j;
            tag(Tag::mark_read);
            w.raw(peer);
            w.i64(up_to);
            return true;
          },
          // Its credit belongs to the session that read it, which a record outlives.
          [&](const store_job::PeerDelete& j) {
            // The credit is bound only to account for the field and is left out of the record;
            // decoding puts a null in its place.
            [[maybe_unused]] const auto& [from, msg_id, credit] = j;
            tag(Tag::peer_delete);
            w.raw(from);
            w.u64(msg_id);
            return true;
          },
          [](const auto&) { return false; },
      },
      job);
  // Nothing was written for such a kind, so there is no record to return.
  if (!kept) return std::nullopt;
  return std::move(w).take();
}

// Reads in the order encode writes. The peer follows the tag in every kind, so it is read once
// ahead of the switch. A failed read returns its error at once and no partly filled job.
codec::DecodeResult<StoreJob> decode(codec::Reader& r) {
  TALVEX_TRY(const auto tag, r.variant(kTagEnd));
  TALVEX_TRY(const auto peer, r.raw<32>());
  switch (static_cast<Tag>(tag)) {
    case Tag::rename: {
      TALVEX_TRY(auto name, r.string());
      return store_job::Rename{peer, std::move(name)};
    }
    case Tag::accept: {
      TALVEX_TRY(auto name, r.string());
      return store_job::Accept{peer, std::move(name)};
    }
    case Tag::reject:
      return store_job::Reject{peer};
    case Tag::remove:
      return store_job::Remove{peer};
    case Tag::draft: {
      TALVEX_TRY(auto value, r.string());
      return store_job::Draft{peer, std::move(value)};
    }
    case Tag::add: {
      TALVEX_TRY(auto name, r.string());
      TALVEX_TRY(const bool has_username, r.option_tag());
      std::optional<std::string> username;
      // The string is read only when the flag is set; reading it regardless would run into bytes
      // that are not there.
      if (has_username) {
        TALVEX_TRY(auto text, r.string());
        username = std::move(text);
      }
      return store_job::Add{peer, std::move(name), std::move(username)};
    }
    case Tag::delete_message: {
      TALVEX_TRY(const auto row_id, r.i64());
      TALVEX_TRY(const auto msg_id, r.u64());
      TALVEX_TRY(const bool ask_later, r.boolean());
      return store_job::Delete{peer, row_id, msg_id, ask_later};
    }
    case Tag::mark_read: {
      TALVEX_TRY(const auto up_to, r.i64());
      return store_job::MarkRead{peer, up_to};
    }
    case Tag::peer_delete: {
      TALVEX_TRY(const auto msg_id, r.u64());
      // Whoever runs a reopened job has to accept a null credit.
      return store_job::PeerDelete{peer, msg_id, nullptr};
    }
  }
  // Reached by a tag within the reader's bound that has no case, such as 0.
  return unexpected(codec::DecodeError::UnknownVariant);
}

}  // namespace

// Gives nullopt both for a kind that is not kept and for a failed sealing, so a caller cannot tell
// the two apart from the result.
std::optional<std::vector<std::uint8_t>> seal_kept_job(const storage::AtRestKey& key, const StoreJob& job) {
  auto encoded = encode(job);
  if (!encoded) return std::nullopt;
  auto sealed = storage::seal_blob(key, *encoded);
  if (!sealed) return std::nullopt;
  return std::move(*sealed);
}

// The error's context shows which step failed: "open" means the record could not be decrypted with
// this key, "read" means it was decrypted but its content did not decode as a job.
Result<StoreJob> open_kept_job(const storage::AtRestKey& key, std::span<const std::uint8_t> record) {
  auto plain = storage::open_blob(key, record);
  if (!plain) return fail(std::move(plain.error()).context("open a pending change"));
  codec::Reader reader(*plain);
  auto job = decode(reader);
  if (!job) return fail(codec::as_error(job.error()).context("read a pending change"));
  return std::move(*job);
}

}  // namespace talvex::app
