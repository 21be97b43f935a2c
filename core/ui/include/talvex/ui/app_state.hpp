#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "app_interface_generated.hpp"
#include "list_models.hpp"

class QQmlEngine;
class QJSEngine;

namespace talvex::ui {

// The root window's record: every property and callback that the UI and the controller share.
//
// The controller sets properties through the setters (`set_screen(AppScreen::Main)`), installs
// the handler of a callback through `handlers()` (`state.handlers().select_chat = [..](const
// QString& id) {..}`),
// fills the list models through `contacts_model()` and friends, or installs a new model with
// `set_contacts(...)`. QML sees the same object as the singleton `App` of the module Talvex.
// Everything here belongs to the UI thread.
//
// A deferred property (`draft_text`) reads back at once in C++, while QML sees the controller's
// changes only with the frame's show_deferred_changes(): a value set and set back within one
// frame costs QML nothing. Before the user's input reaches an item, QML is told, so a key
// pressed right after a send lands in the emptied field.
class AppState : public talvex::ui::AppStateBase {
  Q_OBJECT
  QML_NAMED_ELEMENT(App)
  QML_SINGLETON

  Q_PROPERTY(talvex::ui::RowModelBase* contacts READ contacts NOTIFY contactsChanged)
  Q_PROPERTY(talvex::ui::RowModelBase* chat_messages READ chat_messages NOTIFY chat_messagesChanged)
  Q_PROPERTY(talvex::ui::RowModelBase* contact_requests READ contact_requests NOTIFY contact_requestsChanged)
  Q_PROPERTY(talvex::ui::RowModelBase* unread_chats READ unread_chats NOTIFY unread_chatsChanged)
  Q_PROPERTY(QImage invite_qr READ invite_qr WRITE set_invite_qr NOTIFY invite_qrChanged)
  // Where QML's Image finds `invite_qr`: empty while there is no picture, and a new address for
  // every new picture so that the image reloads.
  Q_PROPERTY(QString invite_qr_url READ invite_qr_url NOTIFY invite_qrChanged)

 public:
  // Not default-constructible on purpose: the QML engine then asks create() for its instance.
  explicit AppState(QObject* parent);
  ~AppState() override;

  RowModelBase* contacts() const { return contacts_; }
  RowModelBase* chat_messages() const { return chat_messages_; }
  RowModelBase* contact_requests() const { return contact_requests_; }
  RowModelBase* unread_chats() const { return unread_chats_; }

  ContactModel& contacts_model() { return *contacts_; }
  MessageModel& chat_messages_model() { return *chat_messages_; }
  RequestModel& contact_requests_model() { return *contact_requests_; }
  ContactModel& unread_chats_model() { return *unread_chats_; }

  // Install a new model in place of the current one; every bound view follows the new one.
  void set_contacts(std::unique_ptr<ContactModel> model);
  void set_chat_messages(std::unique_ptr<MessageModel> model);
  void set_contact_requests(std::unique_ptr<RequestModel> model);
  void set_unread_chats(std::unique_ptr<ContactModel> model);

  QImage invite_qr() const { return invite_qr_; }
  void set_invite_qr(const QImage& image);
  QString invite_qr_url() const;

  // Opens the message menu for one message: the ids the delete dialog hands back, the text the
  // copy entry hands on and the window position, then the open flag, in this order.
  Q_INVOKABLE void open_message_menu(const QString& row_id, const QString& msg_id, const QString& text,
                                     bool is_self, float x, float y);

  // Makes this state the `App` of `engine` and serves `invite_qr` and the logo to it. Call
  // before the engine loads anything of the module Talvex.
  void attach(QQmlEngine& engine);

  // The QML engine asks here for its `App`: the state attached to it, else a fresh one.
  static AppState* create(QQmlEngine* engine, QJSEngine* js_engine);

  // Tells QML the deferred properties' changes now. The flush of the lists calls it with the
  // frame's other changes; else it runs a frame after the first change.
  void show_deferred_changes();

 signals:
  void contactsChanged();
  void chat_messagesChanged();
  void contact_requestsChanged();
  void unread_chatsChanged();
  void invite_qrChanged();

 protected:
  void change_deferred() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch_requests();
  void update_notification_count();

  // Models are children of the state; a replaced one is deleted once the event loop is back,
  // since views may still hold it during the current event.
  template <class M>
  void replace(M*& slot, std::unique_ptr<M> model, void (AppState::*changed)());

  ContactModel* contacts_;
  MessageModel* chat_messages_;
  RequestModel* contact_requests_;
  ContactModel* unread_chats_;
  QImage invite_qr_;
  quint64 invite_qr_serial_ = 0;
  QTimer deferred_timer_;
  bool deferred_waiting_ = false;
  bool watching_input_ = false;
};

}  // namespace talvex::ui
