/*
 * Registers the program with an XDG desktop for the current user: a desktop entry whose Exec line
 * accepts a link, a default-handler line in mimeapps.list, and PNG icons in the hicolor theme. The
 * entry is written before the handler line that names it, so a failure in between leaves no
 * handler pointing at an absent file. Both registrations write through write_if_changed, so
 * repeating them leaves up-to-date files untouched. The entry's file name, its Icon key and the
 * icon file names all come from app_user_model_id and have to stay in step.
 */
#include "talvex/desktop/desktop_entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "talvex/app/exe_path.hpp"
#include "talvex/app/file_io.hpp"
#include "talvex/codec/utf8.hpp"
#include "talvex/desktop/brand_icon.hpp"
#include "talvex/log.hpp"
#include "talvex/try.hpp"

namespace talvex::desktop {
namespace {

namespace fs = std::filesystem;

// A value counts only when it is an absolute path. An empty or relative one is treated as unset
// and gives way to the fallback below HOME, which must be absolute too.
std::optional<fs::path> env_dir(const char* name, const char* fallback_below_home) {
  if (const char* v = std::getenv(name); v != nullptr && v[0] == '/') return fs::path(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / fallback_below_home;
  }
  return std::nullopt;
}

std::string entry_file_name() { return std::string(app_user_model_id) + ".desktop"; }

}  // namespace

Result<XdgDirs> xdg_dirs() {
  auto data = env_dir("XDG_DATA_HOME", ".local/share");
  auto config = env_dir("XDG_CONFIG_HOME", ".config");
  if (!data || !config) return fail("neither the XDG base directories nor HOME are set");
  return XdgDirs{*data, *config};
}

fs::path desktop_entry_path(const XdgDirs& dirs) {
  return dirs.data_home / "applications" / entry_file_name();
}

fs::path mimeapps_path(const XdgDirs& dirs) { return dirs.config_home / "mimeapps.list"; }

fs::path icon_path(const XdgDirs& dirs, int size) {
  const std::string dim = std::to_string(size) + "x" + std::to_string(size);
  return dirs.data_home / "icons" / "hicolor" / dim / "apps" / (std::string(app_user_model_id) + ".png");
}

// The two passes must run in this order: /opt/a$b is "/opt/a\$b" after quoting and "/opt/a\\$b"
// after doubling, and a % in the path comes out as %%. The final %u is added after both passes, so
// it stays a field code that the launcher replaces with the link.
Result<std::string> url_scheme_command(const fs::path& exe) {
  const std::string path = exe.string();
  if (!codec::valid_utf8(path)) return fail("executable path is not UTF-8");
  // Quoted as one argument: inside the quotes ", `, $ and \ take a backslash; then the
  // entry's own string escaping doubles every backslash, and "%" is written "%%".
  std::string quoted = "\"";
  for (char c : path) {
    // A line break in the path would otherwise end the Exec line and begin a new one in the entry.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("executable path holds control characters");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value + " %u";
}

Result<std::string> desktop_entry_text(const fs::path& exe) {
  TALVEX_TRY(const std::string exec, url_scheme_command(exe));
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Talvex\n";
  text += "Exec=" + exec + "\n";
  text += "Icon=" + std::string(app_user_model_id) + "\n";
  text += "Terminal=false\n";
  text += "MimeType=" + std::string(kSchemeMime) + ";\n";
  text += "Categories=Network;InstantMessaging;\n";
  return text;
}

// Works on whole lines, so that groups, comments and entries of other programs keep their text and
// order. Only the first [Default Applications] group is searched, and each line for the scheme in
// it is replaced, so duplicates end up equal. Empty input gives just the header and the wanted
// line.
std::string with_scheme_handler(std::string_view mimeapps) {
  const std::string wanted = std::string(kSchemeMime) + "=" + entry_file_name();
  std::vector<std::string> lines;
  {
    std::string current;
    for (char c : mimeapps) {
      if (c == '\n') {
        lines.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    // Keeps a last line that has no newline; text that ends in a newline gains no extra empty
    // line.
    if (!current.empty()) lines.push_back(std::move(current));
  }
  const auto is_group = [](const std::string& l) { return l.starts_with('['); };
  std::size_t group = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "[Default Applications]") {
      group = i;
      break;
    }
  }
  if (group == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
    lines.push_back(wanted);
  } else {
    std::size_t end = group + 1;
    while (end < lines.size() && !is_group(lines[end])) ++end;
    bool found = false;
    for (std::size_t i = group + 1; i < end; ++i) {
      const auto eq = lines[i].find('=');
      if (eq == std::string::npos) continue;
      if (codec::trim_white_space(std::string_view(lines[i]).substr(0, eq)) == kSchemeMime) {
        lines[i] = wanted;
        found = true;
      }
    }
    if (!found) {
      // After the group's last entry, before any blank lines that separate it from the next.
      std::size_t at = end;
      while (at > group + 1 && lines[at - 1].empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), wanted);
    }
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Returns true when the file was written, false when it already held the content. The temporary
// file lies beside the target, so the rename stays in one directory and replaces the target in a
// single step: a reader finds either the old text or the new, not half of it.
Result<bool> write_if_changed(const fs::path& path, std::string_view content) {
  TALVEX_TRY(const auto existing, app::read_file_if_exists(path));
  if (existing && *existing == content) return false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context("create " + path.parent_path().string()));
  const fs::path tmp = path.string() + ".tmp";
  if (auto w = app::write_file(tmp, content); !w) {
    ::unlink(tmp.c_str());
    return fail(std::move(w).error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept before unlink, which may set errno itself.
    const int rename_err = errno;
    ::unlink(tmp.c_str());
    return fail(Error(std::strerror(rename_err)).context("rename " + tmp.string()));
  }
  return true;
}

Result<void> register_url_scheme() {
  const auto& exe = app::current_exe();
  if (!exe) return fail("resolve current exe");
  return register_url_scheme(*exe);
}

Result<void> register_url_scheme(const fs::path& exe) {
  auto entry = desktop_entry_text(exe);
  if (!entry) return fail(std::move(entry).error().context("resolve current exe"));
  auto dirs = xdg_dirs();
  if (!dirs) return fail(std::move(dirs).error().context("resolve XDG directories"));

  auto written = write_if_changed(desktop_entry_path(*dirs), *entry);
  if (!written) return fail(std::move(written).error().context("write desktop entry"));

  const fs::path mimeapps = mimeapps_path(*dirs);
  auto current = app::read_file_if_exists(mimeapps);
  // A failed read stops here; going on as if the list were empty would replace the user's other
  // handlers.
  if (!current) return fail(std::move(current).error().context("write mimeapps.list"));
  auto handler = write_if_changed(mimeapps, with_scheme_handler(current->value_or("")));
  if (!handler) return fail(std::move(handler).error().context("write mimeapps.list"));
  return {};
}

// Icon trouble is only logged, and the result is still success. The loop stops at the first size
// that fails; sizes written before it stay in place.
Result<void> register_aumid() {
  const auto icons = [&]() -> Result<void> {
    auto dirs = xdg_dirs();
    if (!dirs) return fail(std::move(dirs).error().context("resolve XDG data dir"));
    for (int size : kIconSizes) {
      const QByteArray png = brand_icon_png(size);
      if (png.isEmpty()) return fail(Error("PNG encoding failed").context("write brand icon"));
      auto w = write_if_changed(icon_path(*dirs, size), std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
      if (!w) return fail(std::move(w).error().context("write brand icon"));
    }
    return {};
  }();
  if (!icons) {
    log::get("talvex_desktop::aumid")->warn("toast icon extraction failed, registering name only: {}", icons.error().full());
  }
  return {};
}

}  // namespace talvex::desktop
