/*
 * Measures how long the UI thread fails to answer, from the lateness of a 1 ms Qt timer, and
 * applies that to a first run. A probe inside the peer process drives account creation through the
 * app state's handlers and signals, resetting the watch before each of the two steps and reading
 * its worst value after. The parent side starts such a peer on its own data directory, asks for
 * the run and prints the one line that comes back.
 */
#include "ui_stall.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "child_process.hpp"

namespace talvex::bench {
namespace {

constexpr std::int64_t kTickNs = 1'000'000;
constexpr double kStallTargetMs = 50;

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

const char* verdict(bool met) { return met ? "meets the target" : "MISSES the target"; }

}  // namespace

UiStallWatch::UiStallWatch() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(1);
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  reset();
}

// Starting the gap at now keeps earlier stalls out of the next figure; it also restarts a timer
// that pause() stopped.
void UiStallWatch::reset() {
  worst_ = 0;
  last_ = now_ns();
  if (!timer_.isActive()) timer_.start();
}

void UiStallWatch::pause() { timer_.stop(); }

std::int64_t UiStallWatch::worst() {
  // The timer cannot fire while a handler blocks the thread, so a stall still under way is counted
  // here.
  tick();
  return worst_;
}

void UiStallWatch::tick() {
  const std::int64_t t = now_ns();
  // Only time beyond the expected tick counts: a 21 ms gap gives 20 ms, and an early tick goes
  // negative and leaves worst_ alone.
  worst_ = std::max(worst_, t - last_ - kTickNs);
  last_ = t;
}

FirstRunProbe::FirstRunProbe(ui::AppState& state, UiStallWatch& watch,
                             std::function<void(const std::string&)> answer)
    : state_(state), watch_(watch), answer_(std::move(answer)) {
  // The connections end with state_, not with this probe, so the probe must live as long as state_
  // can emit.
  QObject::connect(&state_, &ui::AppState::screenChanged, &state_, [this] { on_screen(); });
  QObject::connect(&state_, &ui::AppState::own_endpoint_idChanged, &state_, [this] { on_endpoint_id(); });
}

void FirstRunProbe::start(const std::string& passphrase) {
  running_ = true;
  state_.handlers().start_create_account();
  const QString text = QString::fromStdString(passphrase);
  state_.set_passphrase_input(text);
  state_.set_passphrase_repeat_input(text);
  // Reset after the inputs are set, so that only create_account() and what follows are timed.
  watch_.reset();
  state_.handlers().create_account();
}

void FirstRunProbe::on_screen() {
  if (!running_ || state_.screen() != ui::AppScreen::SaveBackupPhrase || confirmed_) return;
  create_stall_ = watch_.worst();
  confirmed_ = true;
  // The next turn of the loop, as a click would come.
  QTimer::singleShot(0, &state_, [this] {
    watch_.reset();
    state_.handlers().confirm_phrase_saved();
  });
}

void FirstRunProbe::on_endpoint_id() {
  // An id that appears before the phrase is confirmed is ignored; clearing running_ then keeps
  // later changes from answering again.
  if (!running_ || !confirmed_ || state_.own_endpoint_id().isEmpty()) return;
  running_ = false;
  const std::int64_t confirm_stall = watch_.worst();
  answer_("created " + std::to_string(create_stall_) + " " + std::to_string(confirm_stall) + " " +
          std::to_string(memory_of(::getpid()).peak_kib));
}

void print_first_run(const std::filesystem::path& self, const std::filesystem::path& dir,
                     std::map<std::string, std::string> env, const std::string& peer_hex,
                     const std::string& passphrase) {
  std::filesystem::create_directories(dir);
  env["TALVEX_DATA_DIR"] = dir.string();
  const auto log = dir / "peer.log";
  ChildProcess peer({self.string(), "peer", "--peer", peer_hex}, env, log);
  std::optional<std::string> line;
  if (peer.expect("frame", std::chrono::seconds(60))) {
    peer.write_line("create " + passphrase);
    line = peer.expect("created", std::chrono::seconds(60));
  }
  // Sent with or without an answer, so the child is gone before the result is printed.
  peer.write_line("quit");
  if (!peer.wait_exit(std::chrono::seconds(10))) peer.stop();
  if (!line) {
    std::printf("First run: no answer from the peer; its log: %s\n", log.c_str());
    return;
  }
  std::istringstream in(*line);
  std::string word;
  std::int64_t create_ns = 0, confirm_ns = 0, peak_kib = 0;
  in >> word >> create_ns >> confirm_ns >> peak_kib;
  std::printf("First run on an empty store, the longest time the UI thread did not answer (a 1 ms timer's worst\n"
              "lateness): \"Create account\" to the backup-phrase screen %.1f ms (target under %.0f ms, %s);\n"
              "\"I wrote it down\" to the endpoint's id %.1f ms (target under %.0f ms, %s); peak RSS then %.1f MB\n",
              ms(create_ns), kStallTargetMs, verdict(ms(create_ns) < kStallTargetMs), ms(confirm_ns), kStallTargetMs,
              verdict(ms(confirm_ns) < kStallTargetMs), static_cast<double>(peak_kib) / 1024.0);
}

}  // namespace talvex::bench
