/*
 * Holds the values the QML screens read and serves them the lists and pictures that go with them.
 * A model or picture is put in its slot before its change is signalled, so whoever the signal
 * wakes reads the new one. attach ties a state to an engine, and create later finds that same
 * state there. Changes reported through change_deferred are emitted together about one frame
 * later, or sooner when the user begins an edit. The notification count is derived, and is
 * recomputed when a property or list it depends on signals.
 */
#include "talvex/ui/app_state.hpp"

#include "talvex/ui/root_window.hpp"
#include "shadow_image.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include <algorithm>
#include <limits>

// Defined by the module's generated type registration; naming it keeps that object file, and
// with it the module's self-registration, in every program that links this static library.
void qml_register_types_Talvex();

namespace talvex::ui {
namespace {

constexpr const char* kEngineSlot = "talvex_app_state";
constexpr const char* kProviderId = "talvex";
constexpr int kFrameMs = 16;

// Events by which the user edits a text item or moves its cursor.
bool is_editing_input(QEvent::Type type) {
  switch (type) {
    // Qt sends this ahead of the key press itself, so a key taken as a shortcut also counts as an
    // edit.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// Serves `invite_qr` of one state as image://talvex/invite_qr/<n>, the program's logo as
// image://talvex/logo, and soft shadows as image://talvex/shadow/<radius>/<blur>/<colour>. The
// logo comes through here rather than from its file: Qt Quick's first image read from a file
// loads every image-format plugin, a cost the first frame would carry.
class StateImageProvider : public QQuickImageProvider {
 public:
  explicit StateImageProvider(AppState* state) : QQuickImageProvider(QQuickImageProvider::Image), state_(state) {}

  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    QImage image;
    // A request with only one side set counts as empty, so the picture then goes out at its own
    // size.
    const bool wanted = requested.isValid() && !requested.isEmpty();
    if (id == QLatin1String("logo")) {
      image = wanted ? logo_image(requested) : logo_image();
    } else if (state_ && id.startsWith(QLatin1String("invite_qr"))) {
      image = state_->invite_qr();
      // A QR code must stay sharp: no smoothing when scaled.
      if (!image.isNull() && wanted) image = image.scaled(requested, Qt::KeepAspectRatio, Qt::FastTransformation);
    } else if (id.startsWith(QLatin1String("shadow/"))) {
      // Drops the seven characters of "shadow/", so "shadow/8/24/red" is parsed as "8/24/red".
      image = shadow_image(shadow_look_from(id.mid(7)));
    }
    if (size) *size = image.size();
    return image;
  }

 private:
  // The engine owns the provider, which may outlive the state; the pointer then turns null and an
  // invite request yields an empty image.
  QPointer<AppState> state_;
};

}  // namespace

AppState::AppState(QObject* parent)
    : AppStateBase(parent),
      contacts_(new ContactModel(this)),
      chat_messages_(new MessageModel(this)),
      contact_requests_(new RequestModel(this)),
      unread_chats_(new ContactModel(this)) {
  [[maybe_unused]] static volatile auto keep_registration = &qml_register_types_Talvex;

  // The two callbacks the root answers itself.
  handlers().clear_toast = [this] { set_toast_text(QString()); };
  handlers().clear_message_notice = [this] {
    set_message_banner_peer(QString());
    set_message_banner_name(QString());
    set_message_banner_preview(QString());
  };

  for (auto changed : {&AppStateBase::unread_totalChanged, &AppStateBase::update_statusChanged,
                       &AppStateBase::update_stateChanged, &AppStateBase::update_readyChanged,
                       &AppStateBase::update_snoozedChanged, &AppStateBase::backup_reminderChanged,
                       &AppStateBase::room_lowChanged, &AppStateBase::writes_failingChanged}) {
    connect(this, changed, this, &AppState::update_notification_count);
  }
  watch_requests();
  deferred_timer_.setSingleShot(true);
  connect(&deferred_timer_, &QTimer::timeout, this, &AppState::show_deferred_changes);
}

AppState::~AppState() = default;

// Only the first change of a batch starts the timer, and later ones don't push it back: changes at
// 0, 5 and 10 ms all show at about 16 ms. The event filter is installed once, at the first
// deferral, and stays.
void AppState::change_deferred() {
  if (deferred_waiting_) return;
  deferred_waiting_ = true;
  if (!watching_input_) {
    if (auto* application = QCoreApplication::instance()) {
      application->installEventFilter(this);
      watching_input_ = true;
    }
  }
  deferred_timer_.start(kFrameMs);
}

void AppState::show_deferred_changes() {
  if (!deferred_waiting_) return;
  // Cleared before emitting, so that a change deferred by a handler of these signals starts a
  // batch of its own.
  deferred_waiting_ = false;
  deferred_timer_.stop();
  emit_deferred_changes();
}

// An edit on a field that still shows an older value would be applied to that value.
bool AppState::eventFilter(QObject* watched, QEvent* event) {
  if (deferred_waiting_ && is_editing_input(event->type())) show_deferred_changes();
  return AppStateBase::eventFilter(watched, event);
}

void AppState::watch_requests() {
  connect(contact_requests_, &RowModelBase::countChanged, this, &AppState::update_notification_count);
  update_notification_count();
}

void AppState::update_notification_count() {
  const bool no_status = update_status().isEmpty();
  const UpdateState::Value state = update_state();
  // Summed as double because two large int counts could overflow int; the clamp below makes the
  // cast back valid.
  double sum = static_cast<double>(unread_total()) + static_cast<double>(contact_requests_->rowCount());
  if (!no_status) sum += 1;
  // A status text, a ready update and a running download add at most one between them. With 3
  // unread, 2 requests and an unsnoozed ready update the count is 6, and it stays 6 once that
  // update is downloading.
  if ((state == UpdateState::Ready || update_ready()) && state != UpdateState::Downloading && !update_snoozed() && no_status) sum += 1;
  if (state == UpdateState::Downloading && no_status) sum += 1;
  if (backup_reminder()) sum += 1;
  if (room_low()) sum += 1;
  // Low room and failing writes together count once.
  if (writes_failing() && !room_low()) sum += 1;
  const double low = std::numeric_limits<int>::min();
  const double high = std::numeric_limits<int>::max();
  set_notification_count(static_cast<int>(std::clamp(sum, low, high)));
}

// A null model becomes an empty one, so the slot never holds null. The state takes ownership of
// the new model; the old one is cut off from the state at once but deleted only from the event
// loop, since QML may still be using it until it has handled the signal.
template <class M>
void AppState::replace(M*& slot, std::unique_ptr<M> model, void (AppState::*changed)()) {
  if (!model) model = std::make_unique<M>();
  M* old = slot;
  slot = model.release();
  slot->setParent(this);
  old->disconnect(this);
  old->deleteLater();
  emit(this->*changed)();
}

void AppState::set_contacts(std::unique_ptr<ContactModel> model) {
  replace(contacts_, std::move(model), &AppState::contactsChanged);
}

void AppState::set_chat_messages(std::unique_ptr<MessageModel> model) {
  replace(chat_messages_, std::move(model), &AppState::chat_messagesChanged);
}

void AppState::set_contact_requests(std::unique_ptr<RequestModel> model) {
  replace(contact_requests_, std::move(model), &AppState::contact_requestsChanged);
  // The connection to the old list's count went with it, so the new list is connected here and
  // counted.
  watch_requests();
}

void AppState::set_unread_chats(std::unique_ptr<ContactModel> model) {
  replace(unread_chats_, std::move(model), &AppState::unread_chatsChanged);
}

void AppState::set_invite_qr(const QImage& image) {
  if (image.isNull() && invite_qr_.isNull()) return;
  invite_qr_ = image;
  // Qt Quick caches pictures by URL, so each new code needs a new number to be loaded.
  ++invite_qr_serial_;
  emit invite_qrChanged();
}

QString AppState::invite_qr_url() const {
  if (invite_qr_.isNull()) return {};
  return QStringLiteral("image://%1/invite_qr/%2").arg(QLatin1String(kProviderId)).arg(invite_qr_serial_);
}

void AppState::open_message_menu(const QString& row_id, const QString& msg_id, const QString& text,
                                 bool is_self, float x, float y) {
  // No root property keeps `is_self`: nothing reads it.
  Q_UNUSED(is_self);
  set_delete_target_id(row_id);
  set_delete_target_msg_id(msg_id);
  set_message_menu_text(text);
  set_message_menu_x(x);
  set_message_menu_y(y);
  // Opened last, so that the menu finds its target, text and position already set.
  set_message_menu_open(true);
}

// Has to run before QML first asks for the state, or create makes another one for the engine.
void AppState::attach(QQmlEngine& engine) {
  engine.setProperty(kEngineSlot, QVariant::fromValue(static_cast<QObject*>(this)));
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.removeImageProvider(QLatin1String(kProviderId));
  engine.addImageProvider(QLatin1String(kProviderId), new StateImageProvider(this));
}

AppState* AppState::create(QQmlEngine* engine, QJSEngine* js_engine) {
  Q_UNUSED(js_engine);
  if (auto* state = qobject_cast<AppState*>(engine->property(kEngineSlot).value<QObject*>())) {
    // Without this the engine would take the state as its own and delete it along with itself.
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    return state;
  }
  auto* state = new AppState(nullptr);  // owned by the engine
  state->attach(*engine);
  return state;
}

}  // namespace talvex::ui
