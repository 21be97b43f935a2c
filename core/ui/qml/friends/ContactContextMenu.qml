// The main screen hosts the chat actions menu under this name, on `contact_menu_open`.
ChatActionsMenu {}
