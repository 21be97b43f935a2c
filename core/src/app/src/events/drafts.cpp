/*
 * Keeps the unsent text of each chat as a sealed draft. Typing starts a pause timer, and once the
 * keys rest the open chat's text is handed to the write callback and remembered in memory. Leaving
 * a chat or quitting does the same at once. Reading a draft back looks in memory first, then at a
 * write still waiting, then in the database.
 */
#include "talvex/app/events/drafts.hpp"

#include <QCoreApplication>

#include "talvex/app/events/settings_view.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/white_space.hpp"

namespace talvex::app {
namespace {

constexpr auto kQuiet = std::chrono::milliseconds(1000);

}  // namespace

Drafts::Drafts(ui::AppState& state, SharedState shared, OwnSends& sends, std::function<void(StoreJob)> write,
               std::function<std::optional<std::string>(const EndpointId&)> waiting)
    : state_(state), shared_(std::move(shared)), sends_(sends), write_(std::move(write)), waiting_(std::move(waiting)) {
  quiet_.setSingleShot(true);
  QObject::connect(&quiet_, &QTimer::timeout, [this] { when_quiet(); });
  // The timer is the context object, so this connection ends when the timer is destroyed with its
  // owner.
  QObject::connect(&state_, &ui::AppState::draft_textChanged, &quiet_, [this] { typed(); });
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, &quiet_, [this] { leave_open(); });
  }
}

// The timer is started once per pause, never per key.
void Drafts::typed() {
  typed_at_ = std::chrono::steady_clock::now();
  if (!quiet_.isActive()) quiet_.start(kQuiet);
}

void Drafts::when_quiet() {
  // A key at 0 ms starts the timer and another at 400 ms only moves typed_at_. The timer fires at
  // 1000 ms, finds 400 ms left and runs once more.
  const auto left = typed_at_ + kQuiet - std::chrono::steady_clock::now();
  if (left > std::chrono::steady_clock::duration::zero()) {
    // Rounded up, so a remainder under a millisecond does not become a zero wait.
    quiet_.start(std::chrono::ceil<std::chrono::milliseconds>(left));
    return;
  }
  keep_open();
}

// The newest source wins. A draft that cannot be opened or read shows as empty text.
QString Drafts::of(const EndpointId& peer) {
  if (auto it = kept_.find(peer); it != kept_.end()) return it->second;
  if (auto sealed = waiting_(peer)) return qs(open_draft(shared_, *sealed).value_or(std::string()));
  return qs(read_draft(shared_, peer).value_or(std::string()));
}

void Drafts::keep(const EndpointId& peer, const QString& text) {
  // A blank draft is no draft.
  const QString draft = trim_white_space(text.toStdString()).empty() ? QString() : text;
  if (auto it = kept_.find(peer); it != kept_.end() && it->second == draft) return;
  // An empty draft is written as an unsealed empty value, which replaces the earlier text.
  auto value = draft.isEmpty() ? std::optional<std::string>(std::string()) : seal_draft(shared_, draft.toStdString());
  // kept_ is left unchanged when sealing fails, so the next call with the same text tries again.
  if (!value) return;
  write_(store_job::Draft{peer, std::move(*value)});
  kept_[peer] = draft;
}

void Drafts::keep_open() {
  if (const auto open = shared_.open_chat->get()) keep(*open, sends_.unsent(*open, state_.draft_text()));
}

// Must run while open_chat still names the chat being left, because both steps look the peer up
// there.
void Drafts::leave_open() {
  quiet_.stop();
  keep_open();
  if (const auto open = shared_.open_chat->get()) sends_.let_go(*open);
}

// Drops only the copy in memory; the next read falls back to a waiting write or the database.
void Drafts::forget(const EndpointId& peer) { kept_.erase(peer); }

void Drafts::clear() {
  quiet_.stop();
  kept_.clear();
}

}  // namespace talvex::app
