#pragma once
// Registration with the desktop for the current user: a desktop entry that handles the
// "talvex" URL scheme and names the program for notifications, the scheme's handler line in
// mimeapps.list, and the icon in the user's icon theme. Files are written only when changed.
#include <filesystem>
#include <string>
#include <string_view>

#include "talvex/app/program_identity.hpp"
#include "talvex/error.hpp"

namespace talvex::desktop {

// The desktop-entry id: names the entry file and the icon, and is the notification identity.
inline constexpr std::string_view app_user_model_id = app::kDesktopEntryId;
inline constexpr std::string_view kSchemeMime = "x-scheme-handler/talvex";
inline constexpr int kIconSizes[] = {32, 48, 64, 128, 256};

struct XdgDirs {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
};
Result<XdgDirs> xdg_dirs();

std::filesystem::path desktop_entry_path(const XdgDirs& dirs);
std::filesystem::path mimeapps_path(const XdgDirs& dirs);
std::filesystem::path icon_path(const XdgDirs& dirs, int size);

// The Exec value: the executable quoted as one argument, then the link as "%u".
Result<std::string> url_scheme_command(const std::filesystem::path& exe);
Result<std::string> desktop_entry_text(const std::filesystem::path& exe);

// `text` with our scheme's line in [Default Applications], everything else kept.
std::string with_scheme_handler(std::string_view mimeapps);

// Writes `content` (atomically) unless the file already holds exactly that. True when written.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view content);

// For the running executable (read once at start-up).
Result<void> register_url_scheme();
Result<void> register_url_scheme(const std::filesystem::path& exe);

// Writes the icon files; a failure there is logged and registration goes on without them.
Result<void> register_aumid();

}  // namespace talvex::desktop
