// The controller as the program starts it (run.cpp): the root state, the root window's QML,
// empty models, the first screen, every user-action handler, the store of TALVEX_DATA_DIR,
// the async runtime; the network side comes up on unlock through the handlers. Commands
// arrive on stdin, one a line; answers go to the answer descriptor:
//
//   unlock <passphrase>  -> unlocked (on the main screen), then
//                           ready <t_unlocked> <t_connected> <rss> <peak> <stall> (after the peer's hello)
//   create <passphrase>  -> created ... (on an empty store; ui_stall.hpp)
//   open                 -> opened                   (select_chat of the peer, once its page is shown)
//   send <seq>           -> sent <seq> <t>       (draft "lat <seq>", send_message; answered once the
//                                                    composer let go of the text: the message is stored)
//   burst <n>            -> burst-start <t>, burst-sent <t_first> <t_last>, outbox-empty <t>
//   queue <n>            -> queued                       (n messages sent at once, "q <i>", not awaited)
//   drain                -> outbox-empty <t>
//   await-offline        -> offline                                       (once the peer is gone)
//   drain-after-hello    -> drained <t_hello> <t_empty>  (the peer's hello, then an empty outbox)
//   expect <n>           -> expecting, then tp-done <t> once n rows "tp ..." have arrived
//   stall-reset          -> stall-reset                  (the UI thread's worst lateness starts anew)
//   stall                -> stall <ns>                   (worst lateness of a 1 ms timer since the reset)
//   lone                 -> lone                         (CPU counted from now, the 1 ms timer paused
//                                                          until the next stall-reset)
//   cpu                  -> cpu <ui_cpu_ns> <cpu_ns>     (CPU of the UI thread and of the process since
//                                                          the last lone, burst or expect)
//   stats                -> stats <rss> <peak> <rows> <distinct> <outbox> <delivered> <self> <send_ns>
//                           <ui_cpu_ns> <cpu_ns>   (CPU time of the UI thread and of the process since
//                                                   the last burst or expect)
//   history              -> history <outbox> <undelivered> <own seqs> <received seqs>   (the "lat <seq>"
//                           rows of the conversation in its order, comma-separated, "-" when none)
//   scale-unlock <passphrase> <friends> <requests>  -> scale unlock <stall_ns>   (once the main screen is built and both lists are shown)
//   scale-open <rows>    -> scale open <stall_ns>     (select_chat of the peer, until its rows are shown)
//   scale-rename         -> scale rename <stall_ns>   (row 1 renamed below the middle of the scrolled sidebar)
//   scale-panel          -> scale panel <stall_ns>    (the notifications panel opened)
//   scale-request        -> scale request <stall_ns>  (a stranger's request handled as the network hands it)
//   quit
// Unprompted: frame <t> <peak> (first frameSwapped of the root window), row <seq> <t> (a row
// "lat <seq>" inserted into the chat model), delivered <seq> <t> (own row "lat <seq>" marked
// delivered). Times are steady_clock nanoseconds.
#include "peer.hpp"

#include <sodium.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <variant>

#include "child_process.hpp"
#include "ui_stall.hpp"
#include "talvex/app/actions/install.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/net_events.hpp"
#include "talvex/app/run/startup_steps.hpp"
#include "talvex/app/run/stop_network.hpp"
#include "talvex/app/run/store_problem.hpp"
#include "talvex/app/run/window_setup.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/ui/app_state.hpp"
#include "talvex/ui/root_window.hpp"

namespace talvex::bench {
namespace {

std::int64_t count_of(app::SharedState& shared, const char* sql) {
  return shared.db->with([&](storage::Connection& db) -> std::int64_t {
    auto st = db.prepare(sql);
    if (!st) return -1;
    auto row = st->step();
    return row && *row ? st->column_int(0) : -1;
  });
}

struct WindowDeleter {
  void operator()(QQuickWindow* window) const { delete window; }
};

class Peer {
 public:
  Peer(app::SharedState shared, QQuickWindow& window, ui::AppState& state, records::EndpointId peer)
      : shared_(std::move(shared)), window_(window), state_(state), peer_(peer),
        peer_hex_(QString::fromStdString(records::endpoint_id_hex(peer))) {
    QObject::connect(&window_, &QQuickWindow::frameSwapped, &window_, [this] {
      if (framed_) return;
      framed_ = true;
      answer("frame " + std::to_string(now_ns()) + " " + std::to_string(memory_of(::getpid()).peak_kib));
    }, Qt::DirectConnection);
    QObject::connect(&state_, &ui::AppState::chat_messagesChanged, &state_, [this] { watch_rows(); });
    watch_rows();
    app::ModelUpdates::of(state_, shared_).watch_written([this](const app::StoreResult& r) { on_written(r); });
    stdin_ = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    QObject::connect(stdin_.get(), &QSocketNotifier::activated, [this] { read_commands(); });
    poll_.setInterval(2);
    QObject::connect(&poll_, &QTimer::timeout, [this] { on_poll(); });
    burst_.setInterval(0);
    QObject::connect(&burst_, &QTimer::timeout, [this] { send_burst_step(); });
  }

 private:
  void watch_rows() {
    QObject::disconnect(rows_connection_);
    QObject::disconnect(changes_connection_);
    QObject::disconnect(reset_connection_);
    auto& model = state_.chat_messages_model();
    reset_connection_ = QObject::connect(&model, &QAbstractItemModel::modelReset, &state_, [this] { on_reset(); });
    rows_connection_ = QObject::connect(&model, &QAbstractItemModel::rowsInserted, &state_,
                                        [this](const QModelIndex&, int first, int last) { on_rows(first, last); });
    changes_connection_ = QObject::connect(
        &model, &QAbstractItemModel::dataChanged, &state_,
        [this](const QModelIndex& first, const QModelIndex& last) { on_changed(first.row(), last.row()); });
  }

  // The own messages stored and not yet acknowledged, as the controller shows the writer's
  // results: the outbox, counted without a query.
  void on_written(const app::StoreResult& result) {
    if (const auto* own = std::get_if<app::stored::Own>(&result)) {
      if (own->message.id >= 0) unacknowledged_.insert(own->message.msg_id);
    } else if (const auto* delivered = std::get_if<app::stored::Delivered>(&result)) {
      unacknowledged_.erase(delivered->msg_id);
    }
    answer_sent();
    if (unacknowledged_.empty()) outbox_emptied();
  }

  void outbox_emptied() {
    if (waiting_drain_) {
      waiting_drain_ = false;
      answer("outbox-empty " + std::to_string(now_ns()));
    }
    if (waiting_hello_ && hello_at_ != 0) {
      waiting_hello_ = false;
      answer("drained " + std::to_string(hello_at_) + " " + std::to_string(now_ns()));
    }
  }

  // Own "lat <seq>" rows newly marked delivered.
  void on_changed(int first, int last) {
    answer_sent();
    const auto t = now_ns();
    const auto& rows = state_.chat_messages_model().rows();
    for (int i = first; i <= last && i < static_cast<int>(rows.size()); ++i) {
      const auto& row = rows[static_cast<std::size_t>(i)];
      if (!row.is_self || !row.delivered) continue;
      const std::string text = row.text.toStdString();
      if (text.rfind("lat ", 0) != 0) continue;
      const long seq = std::stol(text.substr(4));
      if (seq <= last_delivered_) continue;
      last_delivered_ = seq;
      answer("delivered " + std::to_string(seq) + " " + std::to_string(t));
    }
  }

  // The opening conversation's page replaces the rows: a message stored before it was read
  // comes with it, not as an inserted row, so nothing is sent to the chat until then.
  void on_reset() {
    if (!opening_) return;
    opening_ = false;
    answer("opened");
  }

  void on_rows(int first, int last) {
    // An acknowledgement within the frame of the send marks the row before it is shown.
    on_changed(first, last);
    const auto t = now_ns();
    const auto& rows = state_.chat_messages_model().rows();
    for (int i = first; i <= last && i < static_cast<int>(rows.size()); ++i) {
      const auto& row = rows[static_cast<std::size_t>(i)];
      if (row.is_self) continue;
      const std::string text = row.text.toStdString();
      if (text.rfind("lat ", 0) == 0) {
        answer("row " + text.substr(4) + " " + std::to_string(t));
      } else if (text.rfind("tp ", 0) == 0) {
        ++tp_seen_;
        if (tp_expected_ > 0 && tp_seen_ == tp_expected_) answer("tp-done " + std::to_string(t));
      }
    }
  }

  void read_commands() {
    char chunk[4096];
    const auto n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) {
      // The parent is gone. exit(), unlike quit(), is not refused by the window, which only
      // hides on a close request.
      stdin_->setEnabled(false);
      QCoreApplication::exit(0);
      return;
    }
    input_.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = input_.find('\n'); nl != std::string::npos; nl = input_.find('\n')) {
      const std::string line = input_.substr(0, nl);
      input_.erase(0, nl + 1);
      command(line);
    }
  }

  void command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "unlock") {
      std::string passphrase;
      in >> passphrase;
      state_.set_passphrase_input(QString::fromStdString(passphrase));
      stall_.reset();
      state_.handlers().unlock_account();
      unlocked_at_ = now_ns();
      waiting_unlocked_ = true;
      waiting_ready_ = true;
      poll_.start();
    } else if (word == "create") {
      std::string passphrase;
      in >> passphrase;
      first_run_.start(passphrase);
    } else if (word == "open") {
      opening_ = true;
      state_.handlers().select_chat(peer_hex_);
    } else if (word == "send") {
      std::string seq;
      in >> seq;
      sending_at_ = now_ns();
      sending_ = seq;
      send_text("lat " + seq);
      answer_sent();
    } else if (word == "burst") {
      in >> burst_total_;
      burst_done_ = 0;
      send_ns_ = 0;
      cpu_from_ = cpu_now();
      burst_.start();
    } else if (word == "queue") {
      long n = 0;
      in >> n;
      for (long i = 0; i < n; ++i) send_text("q " + std::to_string(i));
      answer("queued");
    } else if (word == "drain") {
      waiting_drain_ = true;
      if (unacknowledged_.empty()) outbox_emptied();
    } else if (word == "await-offline") {
      waiting_offline_ = true;
      poll_.start();
    } else if (word == "drain-after-hello") {
      waiting_hello_ = true;
      hello_at_ = 0;
      poll_.start();
    } else if (word == "expect") {
      in >> tp_expected_;
      tp_seen_ = 0;
      cpu_from_ = cpu_now();
      answer("expecting");
    } else if (word == "stall-reset") {
      stall_.reset();
      answer("stall-reset");
    } else if (word == "stall") {
      answer("stall " + std::to_string(stall_.worst()));
    } else if (word == "lone") {
      stall_.pause();
      cpu_from_ = cpu_now();
      answer("lone");
    } else if (word == "cpu") {
      const auto cpu = cpu_now();
      answer("cpu " + std::to_string(cpu.ui_ns - cpu_from_.ui_ns) + " " +
             std::to_string(cpu.process_ns - cpu_from_.process_ns));
    } else if (word == "stats") {
      stats();
    } else if (word == "history") {
      history();
    } else if (word == "scale-unlock") {
      std::string passphrase;
      int friends = 0;
      int requests = 0;
      in >> passphrase >> friends >> requests;
      state_.set_passphrase_input(QString::fromStdString(passphrase));
      measure("unlock", [this] { state_.handlers().unlock_account(); }, [this, friends, requests] {
        return main_screen_built() && state_.contacts_model().rowCount() == friends &&
               state_.contact_requests_model().rowCount() == requests;
      });
    } else if (word == "scale-open") {
      int rows = 0;
      in >> rows;
      measure("open", [this] { state_.handlers().select_chat(peer_hex_); },
              [this, rows] { return state_.chat_messages_model().rowCount() == rows; });
    } else if (word == "scale-rename") {
      scale_rename();
    } else if (word == "scale-panel") {
      measure("panel", [this] { state_.set_notifications_open(true); }, [] { return true; });
    } else if (word == "scale-request") {
      std::array<std::uint8_t, 32> seed{};
      randombytes_buf(seed.data(), seed.size());
      const auto stranger = storage::IdentityKey::from_seed(seed).public_key();
      // Past the bound the oldest go to make room for it.
      const int shown = std::min(state_.contact_requests_model().rowCount() + 1,
                                 static_cast<int>(storage::kPendingRequestsKept));
      measure("request", [this, stranger] {
        app::handle_net_event(app::WindowRef::here(&state_, &window_), state_,
                              net::ev::ContactRequest{stranger, "Stranger"}, shared_);
      }, [this, shown, hex = QString::fromStdString(records::endpoint_id_hex(stranger))] {
        const auto& model = state_.contact_requests_model();
        if (model.rowCount() != shown) return false;
        const auto& rows = model.rows();
        return std::any_of(rows.begin(), rows.end(), [&](const ui::RequestItem& r) { return r.endpoint_id == hex; });
      });
    } else if (word == "quit") {
      QCoreApplication::exit(0);
    }
  }

  // The main screen is shown and its slot has finished building it.
  bool main_screen_built() const {
    if (state_.screen() != ui::AppScreen::Main) return false;
    auto* slot = window_.findChild<QObject*>(QStringLiteral("screen_slot_%1").arg(static_cast<int>(ui::AppScreen::Main)));
    return slot != nullptr && slot->property("item").value<QObject*>() != nullptr;
  }

  // The worst lateness of the UI thread from `act` until `done` holds and a while after, for
  // the work that the change brings on (delegates, layout).
  void measure(const std::string& step, const std::function<void()>& act, std::function<bool()> done) {
    stall_.reset();
    act();
    auto* check = new QTimer(&window_);
    check->setInterval(2);
    auto done_at = std::make_shared<std::int64_t>(0);
    QObject::connect(check, &QTimer::timeout, [this, check, step, done, done_at] {
      if (*done_at == 0) {
        if (done()) *done_at = now_ns();
        return;
      }
      if (now_ns() - *done_at < 300'000'000) return;
      check->stop();
      check->deleteLater();
      answer("scale " + step + " " + std::to_string(stall_.worst()));
    });
    check->start();
  }

  // Row 1 open, the sidebar scrolled so that its middle row is at the top, then row 1 renamed
  // to sort just below that row: it crosses the top of the view.
  void scale_rename() {
    const auto& rows = state_.contacts_model().rows();
    if (rows.size() < 3) {
      answer("scale rename -1");
      return;
    }
    const int middle = static_cast<int>(rows.size()) / 2;
    const QString renamed = rows[static_cast<std::size_t>(middle)].name + QStringLiteral(" x");
    state_.handlers().select_chat(rows[1].endpoint_id);
    if (auto* list = window_.contentItem()->findChild<QQuickItem*>(QStringLiteral("contact_list"))) {
      QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, middle), Q_ARG(int, 1));
    }
    QTimer::singleShot(300, &window_, [this, renamed] {
      const QString moved = state_.contacts_model().rows()[1].endpoint_id;
      state_.set_rename_input(renamed);
      measure("rename", [this] { state_.handlers().save_friend_name(); }, [this, moved] {
        const auto& now = state_.contacts_model().rows();
        return now.size() > 1 && now[1].endpoint_id != moved;
      });
    });
  }

  void send_text(const std::string& text) {
    state_.set_draft_text(QString::fromStdString(text));
    state_.handlers().send_message(false);
  }

  // One message per turn of the event loop, so that acknowledgements are handled meanwhile.
  void send_burst_step() {
    const auto t = now_ns();
    if (burst_done_ == 0) {
      burst_first_ = t;
      answer("burst-start " + std::to_string(t));
    }
    send_text("tp " + std::to_string(burst_done_));
    send_ns_ += now_ns() - t;
    ++burst_done_;
    if (burst_done_ < burst_total_) return;
    burst_.stop();
    answer("burst-sent " + std::to_string(burst_first_) + " " + std::to_string(now_ns()));
    waiting_drain_ = true;
    if (unacknowledged_.empty()) outbox_emptied();
  }

  // The send is done once the composer has let go of its text; said before anything the same
  // frame shows of the message, its delivery included.
  void answer_sent() {
    if (!sending_.empty() && state_.draft_text().isEmpty()) {
      answer("sent " + std::exchange(sending_, {}) + " " + std::to_string(sending_at_));
    }
  }

  // What has no signal of its own: the screen and the peer's presence.
  void on_poll() {
    if (waiting_unlocked_ && state_.screen() == ui::AppScreen::Main) {
      waiting_unlocked_ = false;
      answer("unlocked");
    }
    if (waiting_ready_) {
      if (peer_connected() && state_.screen() == ui::AppScreen::Main) {
        waiting_ready_ = false;
        answer("ready " + std::to_string(unlocked_at_) + " " + std::to_string(now_ns()) + " " +
               std::to_string(memory_of(::getpid()).rss_kib) + " " + std::to_string(memory_of(::getpid()).peak_kib) +
               " " + std::to_string(stall_.worst()));
      }
    }
    if (waiting_offline_ && !peer_connected()) {
      waiting_offline_ = false;
      answer("offline");
    }
    if (waiting_hello_ && hello_at_ == 0 && peer_connected()) {
      hello_at_ = now_ns();
      if (unacknowledged_.empty()) outbox_emptied();
    }
    if (!waiting_unlocked_ && !waiting_ready_ && !waiting_offline_ && !(waiting_hello_ && hello_at_ == 0)) poll_.stop();
  }

  bool peer_connected() {
    return shared_.connected_peers->with([&](auto& peers) { return peers.count(peer_) > 0; });
  }

  void stats() {
    // Before the counts, which are no part of what was measured.
    const auto cpu = cpu_now();
    const auto m = memory_of(::getpid());
    const auto rows = count_of(shared_, "SELECT COUNT(*) FROM messages WHERE is_self = 0");
    const auto distinct = count_of(shared_, "SELECT COUNT(DISTINCT msg_id) FROM messages WHERE is_self = 0");
    const auto outbox = count_of(shared_, "SELECT COUNT(*) FROM outbox");
    const auto delivered = count_of(shared_, "SELECT COUNT(*) FROM messages WHERE is_self = 1 AND delivered = 1");
    const auto self = count_of(shared_, "SELECT COUNT(*) FROM messages WHERE is_self = 1");
    answer("stats " + std::to_string(m.rss_kib) + " " + std::to_string(m.peak_kib) + " " + std::to_string(rows) +
           " " + std::to_string(distinct) + " " + std::to_string(outbox) + " " + std::to_string(delivered) + " " +
           std::to_string(self) + " " + std::to_string(burst_done_ > 0 ? send_ns_ / burst_done_ : 0) + " " +
           std::to_string(cpu.ui_ns - cpu_from_.ui_ns) + " " + std::to_string(cpu.process_ns - cpu_from_.process_ns));
  }

  void history() {
    const auto messages = shared_.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
      return shared_.db->with([&](storage::Connection& db) {
        auto loaded = key ? storage::load_messages(db, *key, peer_, std::numeric_limits<std::int64_t>::max())
                          : Result<std::vector<storage::StoredMessage>>(std::vector<storage::StoredMessage>{});
        // An empty history would read as messages lost: say that the store failed instead.
        if (!loaded) spdlog::warn("load history: {}", loaded.error().full());
        return loaded ? std::move(*loaded) : std::vector<storage::StoredMessage>{};
      });
    });
    std::string own, received;
    long undelivered = 0;
    for (const auto& m : messages) {
      if (m.body.rfind("lat ", 0) != 0) continue;
      std::string& list = m.is_self ? own : received;
      if (!list.empty()) list += ',';
      list += m.body.substr(4);
      if (m.is_self && !m.delivered) ++undelivered;
    }
    answer("history " + std::to_string(count_of(shared_, "SELECT COUNT(*) FROM outbox")) + " " +
           std::to_string(undelivered) + " " + (own.empty() ? "-" : own) + " " + (received.empty() ? "-" : received));
  }

  app::SharedState shared_;
  QQuickWindow& window_;
  ui::AppState& state_;
  records::EndpointId peer_;
  QString peer_hex_;
  std::unique_ptr<QSocketNotifier> stdin_;
  std::string input_;
  QMetaObject::Connection rows_connection_;
  QMetaObject::Connection changes_connection_;
  QMetaObject::Connection reset_connection_;
  UiStallWatch stall_;
  long last_delivered_ = -1;
  std::string sending_;  // the "send" not yet answered
  std::int64_t sending_at_ = 0;
  bool waiting_offline_ = false;
  bool waiting_hello_ = false;
  std::int64_t hello_at_ = 0;
  QTimer poll_;
  QTimer burst_;
  bool framed_ = false;
  bool opening_ = false;
  bool waiting_unlocked_ = false;
  bool waiting_ready_ = false;
  bool waiting_drain_ = false;
  std::unordered_set<std::uint64_t> unacknowledged_;
  std::int64_t unlocked_at_ = 0;
  long burst_total_ = 0;
  long burst_done_ = 0;
  std::int64_t burst_first_ = 0;
  std::int64_t send_ns_ = 0;
  CpuTimes cpu_from_;
  long tp_expected_ = 0;
  long tp_seen_ = 0;
  FirstRunProbe first_run_{state_, stall_, answer};
};

}  // namespace

int run_peer(int argc, char** argv) {
  // The libraries log to stdout by default; the answers have their own descriptor.
  spdlog::set_default_logger(spdlog::stderr_color_mt("bench"));
  spdlog::set_level(spdlog::level::warn);
  std::optional<records::EndpointId> peer;
  bool bind_all = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--peer") == 0 && i + 1 < argc) peer = records::parse_endpoint_id(argv[i + 1]);
    if (std::strcmp(argv[i], "--bind-all") == 0) bind_all = true;
  }
  if (!peer) {
    std::fprintf(stderr, "peer: --peer <endpoint id> is required\n");
    return 2;
  }
  int qt_argc = 1;
  QGuiApplication gui(qt_argc, argv);

  ui::start_preparing_first_frame_gui();
  ui::AppState state(nullptr);
  QQmlEngine engine;
  ui::start_loading_root_window(engine, state);
  auto opened = storage::open_db();
  if (!opened) {
    std::fprintf(stderr, "peer: open db: %s\n", opened.error().full().c_str());
    return 1;
  }
  storage::Connection db = std::move(*opened);
  auto runtime = std::make_unique<app::Runtime>(2);
  ui::prepare_first_frame_gui();
  app::show_first_screen(state, db);
  auto created = ui::create_root_window(engine, state);
  if (!created) {
    std::fprintf(stderr, "peer: root window: %s\n", created.error().full().c_str());
    return 1;
  }
  std::unique_ptr<QQuickWindow, WindowDeleter> window(*created);
  app::give_empty_models(state);

  app::SharedState shared = app::SharedState::create(std::move(db));
  app::ActionOptions options;
  // The program's endpoint settings, bound to loopback only unless --bind-all leaves the
  // program's own sockets (every address), for runs inside network namespaces.
  net::EndpointTaskSettings endpoint;
  endpoint.endpoint = net::endpoint_options();
  if (!bind_all) endpoint.endpoint.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
  options.endpoint_settings = endpoint;
  options.exit_for_update = [] {};
  {
    app::ActionHandlers handlers(state, window.get(), shared, *runtime, std::move(options));
    handlers.install_first_group();
    handlers.install_second_group();
    handlers.install_close_request();
    state.set_custom_title_bar(true);
    handlers.install_window_group();
  }
  Peer driver(shared, *window, state, *peer);
  window->show();
  ui::after_first_frame(*window, ui::complete_gui);
  const int status = QCoreApplication::exec();
  window->hide();
  // As at the program's quit: the friend sees us go at once, then the runtime's tasks end
  // before the window and the state they hold.
  app::stop_network(*runtime, shared);
  runtime.reset();
  return status;
}

}  // namespace talvex::bench
