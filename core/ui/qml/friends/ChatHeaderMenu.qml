// The main screen hosts the contact row menu under this name, on `chat_menu_open`.
ContactRowMenu {}
