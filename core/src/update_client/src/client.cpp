/*
 * Runs an update check as a chain of awaited steps: fetch and verify the manifest, judge it, ask
 * the same peer whether it holds the matching executable, download that, stage it, write its
 * manifest, and only then record the release. check_on_strand takes the process turn and puts the
 * deadline around check_body, which takes the file lock and performs the steps in that order. The
 * two share a CheckScope, where endpoints and pauses register so that a passed deadline can end
 * them from outside. A StagingTurn carries both rights to the staged files and must live until the
 * last step has ended. A gossip cycle repeats the same check friend by friend until one of them
 * stages a release, then turns to the release peer.
 */
#include "talvex/update_client/client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/codec/frame.hpp"
#include "talvex/log.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/update/protocol.hpp"
#include "talvex/update_client/async.hpp"
#include "talvex/update_client/exchange.hpp"
#include "talvex/update_client/manifest_policy.hpp"
#include "talvex/update_client/peer_addr.hpp"
#include "talvex/update_client/staging.hpp"

namespace talvex::update_client {

// Members are destroyed in reverse order, so the file lock is released before the process turn.
// Swapping them would let the next check of this process start while the lock is still held, and
// spend a poll interval waiting.
class StagingTurn {
 public:
  Permit process_turn;
  // Empty until the lock is taken; it stays empty when there is no executable path or the lock
  // file cannot be opened, and the check goes on without it.
  std::optional<StagingLock> lock;
};

namespace {

namespace fs = std::filesystem;
using Strand = asio::strand<asio::any_io_executor>;
using Resp = update::UpdateResponse;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("talvex_core::update_client");
  return l;
}

void log_notes(const Notes& notes) {
  for (const auto& n : notes) {
    switch (n.level) {
      case NoteLevel::Debug: logger()->debug("{}", n.text); break;
      case NoteLevel::Info: logger()->info("{}", n.text); break;
      case NoteLevel::Warn: logger()->warn("{}", n.text); break;
    }
  }
}

// One turn for every check of this process.
const std::shared_ptr<AsyncSemaphore>& process_turnstile() {
  static const auto turnstile = std::make_shared<AsyncSemaphore>(1);
  return turnstile;
}

// What one check holds that its deadline must be able to stop: the temporary endpoints (closing
// them ends every transport wait) and the current pause. Used on one strand.
class CheckScope {
 public:
  explicit CheckScope(Strand strand) : strand_(std::move(strand)) {}

  const Strand& strand() const { return strand_; }
  bool cancelled() const { return cancelled_; }
  // Set once the check holds the staged files and turns to the peer.
  bool asking_peer() const { return asking_peer_; }
  void set_asking_peer() { asking_peer_ = true; }

  void cancel() {
    // Set before the timer is cancelled, so that the pause it wakes sees the flag and returns
    // false.
    cancelled_ = true;
    if (pause_) pause_->cancel();
    for (auto& [id, endpoint] : endpoints_) {
      // The closes are started, not awaited, so cancel() returns at once; each closure holds its
      // own endpoint object, which stays valid if untrack() removes the map entry meanwhile.
      asio::co_spawn(strand_, [e = endpoint]() mutable -> asio::awaitable<void> { co_await e.close(); },
                     asio::detached);
    }
  }

  // Ids count up and are not reused: in a full check the manifest question gets 0, the binary
  // question 1 and the download 2, so a late untrack() cannot hit another endpoint.
  int track(const p2p::Endpoint& e) {
    endpoints_.emplace(next_, e);
    return next_++;
  }
  void untrack(int id) { endpoints_.erase(id); }

  // False when the check was stopped meanwhile.
  asio::awaitable<bool> pause(std::chrono::milliseconds d) {
    // cancel() only reaches a pause that has already begun, so one asked for afterwards must end
    // here.
    if (cancelled_) co_return false;
    auto timer = std::make_shared<asio::steady_timer>(strand_, d);
    // Only the latest pause is remembered, so a scope must run one pause at a time for cancel() to
    // reach it.
    pause_ = timer;
    asio::error_code ec;
    // A cancelled timer completes with an error code, which is swallowed here instead of thrown;
    // the flag below tells a stop from a pause that ran its full time.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (pause_ == timer) pause_.reset();
    co_return !cancelled_;
  }

 private:
  Strand strand_;
  bool cancelled_ = false;
  bool asking_peer_ = false;
  std::map<int, p2p::Endpoint> endpoints_;
  int next_ = 0;
  std::shared_ptr<asio::steady_timer> pause_;
};

Error cancelled_error() { return Error("update check cancelled"); }

// A temporary endpoint, known to the scope while it is in use.
class TempEndpoint {
 public:
  // The members are initialised in the order they are declared: id_ must stay last, because
  // track() is called through scope_ with the finished endpoint_.
  TempEndpoint(std::shared_ptr<CheckScope> scope, p2p::Endpoint e)
      : scope_(std::move(scope)), endpoint_(std::move(e)), id_(scope_->track(endpoint_)) {}
  // A copy would untrack the same id a second time, so the object stays in one place and is handed
  // around by unique_ptr.
  TempEndpoint(const TempEndpoint&) = delete;
  TempEndpoint& operator=(const TempEndpoint&) = delete;
  ~TempEndpoint() { scope_->untrack(id_); }
  p2p::Endpoint& get() { return endpoint_; }

 private:
  std::shared_ptr<CheckScope> scope_;
  p2p::Endpoint endpoint_;
  int id_;
};

Result<std::unique_ptr<TempEndpoint>> bind_temp(const UpdateClientConfig& config,
                                                const std::shared_ptr<CheckScope>& scope) {
  // cancel() closes the endpoints known at that moment; without this test a stopped check could
  // open one more that nobody would close for it.
  if (scope->cancelled()) return fail(cancelled_error());
  // Changed on a copy, since the config is shared by all checks.
  p2p::EndpointOptions options = config.endpoint_options;
  options.secret_key.reset();
  options.alpns.clear();
  auto bound = p2p::Endpoint::bind(scope->strand(), std::move(options));
  if (!bound) return fail(std::move(bound).error().context("bind temp endpoint"));
  return std::make_unique<TempEndpoint>(scope, std::move(bound).value());
}

p2p::EndpointAddr peer_addr(const UpdateClientConfig& config, const p2p::EndpointId& peer) {
  p2p::EndpointAddr addr = update_peer_addr(peer);
  // The configured sockets are added to the relay address, they do not replace it.
  if (auto it = config.direct_addrs.find(peer); it != config.direct_addrs.end()) {
    addr.direct_addrs.insert(it->second.begin(), it->second.end());
  }
  return addr;
}

// config and temp are references kept across the wait, so the caller must await this at once and
// keep both alive until it returns.
asio::awaitable<Result<p2p::Connection>> connect_peer(const UpdateClientConfig& config, TempEndpoint& temp,
                                                      p2p::EndpointId peer) {
  const p2p::EndpointAddr addr = peer_addr(config, peer);
  const std::string alpn(update::kUpdateAlpn);
  auto connected = co_await temp.get().connect(addr, alpn);
  // Nothing was fetched, so nothing failed to verify: a kind of its own for the UI.
  if (!connected) {
    co_return fail(std::move(connected).error().context("connect to release peer").with_kind(ErrorKind::Unreachable));
  }
  co_return std::move(connected).value();
}

// The verified body drives the decisions of the check, while the encoded envelope with its
// signatures is kept aside to become <name>.manifest after the download.
struct FetchedManifest {
  codec::Bytes envelope_bytes;
  update::ManifestBody body;
};

// None when the peer says it has no release to offer.
asio::awaitable<Result<std::optional<FetchedManifest>>> fetch_manifest(const UpdateClientConfig& config,
                                                                       std::shared_ptr<CheckScope> scope,
                                                                       p2p::EndpointId peer) {
  auto temp = bind_temp(config, scope);
  if (!temp) co_return fail(std::move(temp).error());
  auto connection = co_await connect_peer(config, **temp, peer);
  if (!connection) co_return fail(std::move(connection).error());
  update::UpdateRequest request{update::UpdateRequest::GetManifest{}};
  auto answer = co_await bare_exchange(*connection, request, codec::kUpdateManifestResponseLimit,
                                       "manifest too big: ");
  if (!answer) co_return fail(std::move(answer).error());  // the endpoint goes without a graceful close
  // The answer is already held as a value, so the connection can be closed before it is looked at.
  co_await (*temp)->get().close();

  if (const auto* refused = std::get_if<Resp::Error>(&answer->value)) {
    // The refusal is matched by its exact text; it becomes a success without a manifest, while
    // other refusals are errors.
    if (refused->text == update::kNoReleaseRefusal) co_return std::optional<FetchedManifest>{};
    co_return fail("server: " + refused->text);
  }
  const auto* manifest = std::get_if<Resp::Manifest>(&answer->value);
  if (manifest == nullptr) co_return fail("unexpected response to GetManifest");
  // No field of the manifest is used before this call accepts it; what leaves this function is the
  // body the verification returned, not one read from the envelope directly.
  auto body = update::verify_manifest(manifest->envelope);
  if (!body) co_return fail(std::move(body).error().context("manifest signature invalid"));
  co_return FetchedManifest{update::encode_manifest_envelope(manifest->envelope), std::move(body).value()};
}

// Uses an endpoint of its own again, so nothing of the manifest connection carries over. The
// reported presence and size are only the peer's claim; check_body compares them with the signed
// body.
asio::awaitable<Result<Resp::BinaryInfo>> query_binary(const UpdateClientConfig& config,
                                                       std::shared_ptr<CheckScope> scope, p2p::EndpointId peer,
                                                       update::Sha256 sha256) {
  auto temp = bind_temp(config, scope);
  if (!temp) co_return fail(std::move(temp).error());
  auto connection = co_await connect_peer(config, **temp, peer);
  if (!connection) co_return fail(std::move(connection).error());
  update::UpdateRequest request{update::UpdateRequest::HaveBinary{sha256}};
  auto answer = co_await update_exchange(*connection, request);
  co_await (*temp)->get().close();
  if (!answer) co_return fail(std::move(answer).error());
  if (const auto* refused = std::get_if<Resp::Error>(&answer->value)) co_return fail("server: " + refused->text);
  const auto* info = std::get_if<Resp::BinaryInfo>(&answer->value);
  if (info == nullptr) co_return fail("unexpected response to HaveBinary");
  co_return *info;
}

// Flattens two layers into one outcome: no value from within() is a timeout, an inner error is a
// failed request, and an answer that arrived is passed on whatever it says, since judging it is
// the job of RangeDownload.
asio::awaitable<RangeOutcome> range_request(p2p::Connection connection, update::UpdateRequest request,
                                            std::chrono::milliseconds limit) {
  auto exchanged = co_await within(update_exchange(std::move(connection), std::move(request)), limit);
  if (!exchanged) co_return RangeTimedOut{};
  if (!*exchanged) co_return RangeRequestFailed{std::move(*exchanged).error()};
  co_return std::move(*exchanged).value();
}

asio::awaitable<Result<void>> download_in(std::shared_ptr<const UpdateClientConfig> config,
                                          std::shared_ptr<CheckScope> scope, p2p::EndpointId peer,
                                          update::Sha256 sha256, std::uint64_t size, ProgressSink progress) {
  const auto files = config->exe ? staged_files(*config->exe) : std::nullopt;
  if (!files) co_return fail("compute partial path");

  // The partial file is hashed before it is opened for appending, so the digest state covers
  // exactly the bytes that the first new chunk will follow.
  ResumePoint resume = resume_partial(files->partial, size);
  log_notes(resume.notes);
  auto opened = PartialFile::open_append(files->partial);
  if (!opened) co_return fail(std::move(opened).error());
  PartialFile partial = std::move(opened).value();

  auto temp = bind_temp(*config, scope);
  if (!temp) co_return fail(std::move(temp).error());
  auto connected = co_await connect_peer(*config, **temp, peer);
  if (!connected) co_return fail(std::move(connected).error());
  p2p::Connection connection = std::move(connected).value();

  // The copied digest state continues from the resumed bytes. The sinks refer to partial and
  // progress in this coroutine's frame; both are created before range and so outlive it.
  RangeDownload range(
      sha256, size, resume.offset, resume.hash,
      [&partial](std::span<const std::uint8_t> bytes) { return partial.append(bytes); },
      [&progress](double fraction) {
        if (progress) progress(fraction);
      },
      config->timing);

  // With 3145728 of 10000000 bytes resumed the loop starts at that offset; with all 10000000
  // present it is skipped, and the digest check below decides at once.
  while (!range.complete()) {
    update::UpdateRequest request{range.next_request()};
    RangeOutcome outcome = co_await range_request(connection, request, config->timing.request_timeout);
    RangeDecision decision = range.on_outcome(std::move(outcome));
    log_notes(decision.notes);
    if (decision.kind == RangeDecision::Kind::Fail) {
      // Without the graceful close the endpoint is simply dropped when temp goes out of scope.
      if (decision.close_gracefully) co_await (*temp)->get().close();
      co_return fail(std::move(*decision.error));
    }
    if (decision.kind == RangeDecision::Kind::Pause) {
      if (!co_await scope->pause(decision.pause)) co_return fail(cancelled_error());
    }
    // A decision to ask again at once has no pause in it, so a stop has to be noticed here before
    // the next request.
    if (scope->cancelled()) co_return fail(cancelled_error());
  }

  // The data must be on storage before stage_download renames it, or a crash could leave
  // <name>.new with incomplete content.
  if (auto synced = partial.sync_and_close(); !synced) co_return fail(std::move(synced).error());
  co_await (*temp)->get().close();
  // A stopped check ends before staging and leaves the partial file in place, from which a later
  // check can resume.
  if (scope->cancelled()) co_return fail(cancelled_error());
  co_return stage_download(*files, range.digest(), sha256);
}

// One whole-file write that replaces the file only once all of it is on disk.
Result<void> write_replacing(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The temporary file lies in the same folder as the target, because rename replaces a file in
  // one step only within one filesystem.
  const fs::path tmp = path.string() + ".tmp";
  // Truncating clears what an interrupted earlier write may have left under this name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take less than it was offered: of 5000 bytes, a first call that takes 4096 leaves
    // 904 for the next round.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close and unlink, which may overwrite it. A write of 0 bytes sets no
      // errno, so EIO stands in and the loop cannot spin.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(Error(std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // The rename comes last, after the sync, so a failure before it leaves the previous file
  // untouched.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(Error(std::strerror(err)));
  }
  return {};
}

std::int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 gives 0 instead of a negative time.
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Shown in the settings only: the check goes on without it.
void store_check_time(storage::Connection& db, std::int64_t now) {
  if (auto stored = storage::set_setting(db, "update_last_checked", std::to_string(now)); !stored) {
    logger()->warn("store the time of the check: {}", stored.error().full());
  }
}

// A failed read counts as missing, unlogged (the check logs nothing of its own): a missing
// floor lets through only a release that is newer than this build and properly signed.
std::optional<std::string> setting_or_none(storage::Connection& db, std::string_view key) {
  auto value = storage::get_setting(db, key);
  // A failed read and a setting that was not stored both come out as no value.
  return value ? *value : std::nullopt;
}

// Polls the lock file while another process holds it.
asio::awaitable<Result<std::optional<StagingLock>>> lock_staged_files(const UpdateClientConfig& config,
                                                                      std::shared_ptr<CheckScope> scope) {
  const auto files = config.exe ? staged_files(*config.exe) : std::nullopt;
  if (!files) co_return std::optional<StagingLock>{};
  for (;;) {
    // Three results: an error, nothing when someone else holds the lock, or the lock itself.
    auto taken = StagingLock::try_acquire(files->lock);
    if (!taken) {
      // A folder where the lock file cannot be made cannot take staged files either.
      logger()->debug("no staging lock: {}", taken.error().full());
      co_return std::optional<StagingLock>{};
    }
    if (*taken) co_return std::move(*taken);
    // Polling with a pause instead of a blocking lock call keeps the strand free for the deadline.
    // At the default 500 ms, a wait through the whole 30 minutes makes about 3600 attempts.
    if (!co_await scope->pause(config.lock_poll)) co_return fail(cancelled_error());
  }
}

asio::awaitable<Result<CheckOutcome>> check_body(std::shared_ptr<const UpdateClientConfig> config,
                                                 std::shared_ptr<CheckScope> scope,
                                                 std::shared_ptr<StagingTurn> turn, p2p::EndpointId peer,
                                                 ProgressSink progress) {
  auto lock = co_await lock_staged_files(*config, scope);
  if (!lock) co_return fail(std::move(lock).error());
  // The turn belongs to this coroutine's frame, so the lock is held on each way out until the body
  // has ended.
  turn->lock = std::move(*lock);
  // Set only after the lock wait: from here on a passed deadline is put down to the peer, before
  // it to the staged files being in use.
  scope->set_asking_peer();

  const auto files = config->exe ? staged_files(*config->exe) : std::nullopt;
  // Done only after the lock wait, since the partial file may be one that another check is still
  // writing.
  if (files) log_notes(remove_stale_partial(files->partial, std::chrono::system_clock::now()));

  auto fetched_or_none = co_await fetch_manifest(*config, scope, peer);
  if (!fetched_or_none) co_return fail(std::move(fetched_or_none).error());
  // Taken once after the answer, so that the freshness test and the stored check time use the same
  // instant.
  const std::int64_t now = unix_now();
  if (!*fetched_or_none) {
    // The peer was asked and answered: the check happened, and found nothing.
    if (config->db) config->db([&](storage::Connection& db) { store_check_time(db, now); });
    co_return CheckOutcome{};
  }
  const FetchedManifest& fetched = **fetched_or_none;
  const update::ManifestBody& body = fetched.body;
  // A manifest that is not fresh ends the check before any setting is written.
  if (auto fresh = update::check_manifest_freshness(body, now); !fresh) co_return fail(std::move(fresh).error());
  // The replay guards live in the database, so no release is accepted without one; the answer with
  // no release above needs no guard and passes.
  if (!config->db) co_return fail("no database");
  if (scope->cancelled()) co_return fail(cancelled_error());

  UpdateSettings settings;
  // The function must have run by the time db returns: it fills settings, which is read right
  // below, and it captures locals by reference.
  config->db([&](storage::Connection& db) {
    store_check_time(db, now);
    // Stored before the verdict, so a version that is then refused or found not newer is recorded
    // too.
    if (auto stored = storage::set_setting(db, "update_latest_known_version", body.version); !stored) {
      logger()->warn("store the latest known version: {}", stored.error().full());
    }
    settings = read_update_settings(setting_or_none(db, "update_last_seq"),
                                    setting_or_none(db, "update_last_built_at"),
                                    setting_or_none(db, "update_channel"));
  });
  auto verdict = judge_manifest(body, settings, config->own_version, config->own_triple);
  if (!verdict) co_return fail(std::move(verdict).error());
  // An empty outcome is a success, not an error.
  if (*verdict == ManifestVerdict::NothingNew) co_return CheckOutcome{};

  auto info = co_await query_binary(*config, scope, peer, body.sha256);
  if (!info) co_return fail(std::move(info).error());
  if (!info->present) co_return fail("release peer has no binary matching sha256 from its own manifest");
  // A size of 0 would make the download complete before its first request, as offset 0 >= 0.
  if (info->size == 0) co_return fail("release peer reports binary size 0");
  // Ties the download length to the signed manifest: a peer that reports 10000001 for a signed
  // 10000000 is refused before a byte is fetched.
  if (info->size != body.binary_size) {
    co_return fail("server-reported binary size " + std::to_string(info->size) + " != signed binary_size " +
                   std::to_string(body.binary_size));
  }

  auto downloaded = co_await download_in(config, scope, peer, body.sha256, info->size, std::move(progress));
  if (!downloaded) co_return fail(std::move(downloaded).error());
  if (!files) co_return fail("compute manifest path");
  if (scope->cancelled()) co_return fail(cancelled_error());
  // Written only once <name>.new is in place, from the same envelope that gave the digest the
  // download was checked against.
  if (auto written = write_replacing(files->manifest, fetched.envelope_bytes); !written) {
    co_return fail(std::move(written).error().context("write " + files->manifest.string()));
  }

  Result<void> recorded;
  config->db([&](storage::Connection& db) {
    // Recorded last, because a release already recorded is judged as nothing new: done earlier, a
    // download cut short would not be taken up again by the next check.
    recorded = storage::set_setting(db, "update_last_seq", std::to_string(body.manifest_seq));
    if (recorded) recorded = storage::set_setting(db, "update_last_built_at", std::to_string(body.built_at));
  });
  if (!recorded) co_return fail(std::move(recorded).error());
  co_return CheckOutcome{body.version};
}

asio::awaitable<Result<CheckOutcome>> check_on_strand(std::shared_ptr<const UpdateClientConfig> config,
                                                      std::shared_ptr<CheckScope> scope, p2p::EndpointId peer,
                                                      ProgressSink progress) {
  auto turn = std::make_shared<StagingTurn>();
  // The wait for other checks of this process lies outside the deadline, which starts with the
  // body; the wait for the lock file lies inside it. The process turn is always taken first, then
  // the lock.
  co_await process_turnstile()->acquire();
  // Wraps the unit just acquired, so it must come after the acquire.
  turn->process_turn = Permit(process_turnstile());
  // The body keeps the turn until it has really ended, also after its deadline.
  auto done = co_await within(check_body(config, scope, std::move(turn), peer, std::move(progress)),
                              config->check_deadline);
  if (!done) {
    // Ends the waits of the body, which may still be running and holds the turn until it returns.
    scope->cancel();
    Error timed_out("update check timed out after " + short_duration(config->check_deadline));
    // A peer that never finished answering was not kept; a wait for the files is no such thing.
    if (scope->asking_peer()) timed_out = std::move(timed_out).with_kind(ErrorKind::Unreachable);
    co_return fail(std::move(timed_out));
  }
  co_return std::move(*done);
}

}  // namespace

asio::awaitable<Result<CheckOutcome>> check_for_update(std::shared_ptr<const UpdateClientConfig> config,
                                                       p2p::EndpointId peer, ProgressSink progress) {
  // The check's own waits, its deadline and its cancelling all run on one strand.
  auto strand = asio::make_strand(config->executor);
  auto scope = std::make_shared<CheckScope>(strand);
  // The caller may run on another executor; only the check itself is moved to the strand, where
  // the scope can be used without a mutex.
  co_return co_await asio::co_spawn(strand, check_on_strand(config, scope, peer, std::move(progress)),
                                    asio::use_awaitable);
}

asio::awaitable<Result<std::shared_ptr<StagingTurn>>> acquire_staging_turn(
    std::shared_ptr<const UpdateClientConfig> config, std::chrono::milliseconds wait_limit) {
  auto turn = std::make_shared<StagingTurn>();
  co_await process_turnstile()->acquire();
  turn->process_turn = Permit(process_turnstile());
  auto strand = asio::make_strand(config->executor);
  auto scope = std::make_shared<CheckScope>(strand);
  // wait_limit counts from here, after the process turn was obtained. The result has two layers:
  // none when the limit passed, otherwise the result of the lock wait itself.
  auto locked = co_await asio::co_spawn(strand, within(lock_staged_files(*config, scope), wait_limit),
                                        asio::use_awaitable);
  if (!locked) {
    // This coroutine runs on the caller's executor, so the cancel is sent to the strand that the
    // scope is bound to.
    co_await asio::co_spawn(strand, [scope]() -> asio::awaitable<void> {
      scope->cancel();
      co_return;
    }, asio::use_awaitable);
    co_return fail("staged update files are in use by another update check");
  }
  if (!*locked) co_return fail(std::move(*locked).error());
  // May move in an empty lock, when there are no staged files to protect; the turn is valid all
  // the same.
  turn->lock = std::move(**locked);
  co_return turn;
}

asio::awaitable<Result<void>> download_update(std::shared_ptr<const UpdateClientConfig> config,
                                              std::shared_ptr<StagingTurn> turn, p2p::EndpointId peer,
                                              update::Sha256 sha256, std::uint64_t size, ProgressSink progress) {
  // The turn is not used further, but as a parameter it stays in this frame and so keeps the lock
  // until the download has ended.
  if (!turn) co_return fail("download without the staging turn");
  auto strand = asio::make_strand(config->executor);
  // Nothing cancels this scope, so a download started here has no overall deadline, only the limit
  // on each range request.
  auto scope = std::make_shared<CheckScope>(strand);
  co_return co_await asio::co_spawn(strand, download_in(config, scope, peer, sha256, size, std::move(progress)),
                                    asio::use_awaitable);
}

asio::awaitable<Result<CheckOutcome>> try_gossip_seeders(std::shared_ptr<const UpdateClientConfig> config,
                                                         std::vector<SeederCandidate> candidates,
                                                         std::optional<p2p::EndpointId> release_peer,
                                                         std::shared_ptr<GossipBlacklist> blacklist) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Both ends are included: with the default 29 the pause is one of 30 values, 0 to 29 seconds,
  // and 0 skips the timer.
  std::uniform_int_distribution<std::int64_t> jitter(0, config->gossip_jitter_max.count());
  if (const auto wait = std::chrono::seconds(jitter(rng)); wait.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // The time is read after the pause, so a bar that ran out meanwhile no longer counts.
  auto kept = filter_gossip_seeders(candidates, *blacklist, config->own_version, std::chrono::steady_clock::now());
  for (const auto& seeder : pick_newest_seeders(kept, rng)) {
    auto outcome = co_await check_for_update(config, seeder.id);
    if (!outcome) {
      logger()->debug("gossip: seeder {} failed: {}", records::endpoint_id_hex(seeder.id), outcome.error().full());
      // The bar starts when the failure is known. Counted from the start of the check, the 1800 s
      // would already be over for a friend that used up the default 30 minute deadline.
      blacklist_seeder(*blacklist, seeder.id, std::chrono::steady_clock::now());
      continue;
    }
    // A friend with nothing newer is neither barred nor the end of the cycle; the next one is
    // tried.
    if (*outcome) {
      logger()->info("gossip: staged v{} from friend seeder {}", **outcome, records::endpoint_id_hex(seeder.id));
      co_return outcome;
    }
  }
  if (release_peer) co_return co_await check_for_update(config, *release_peer);
  // Without a release peer, a cycle in which every friend failed ends like one that found nothing
  // newer.
  co_return CheckOutcome{};
}

}  // namespace talvex::update_client
