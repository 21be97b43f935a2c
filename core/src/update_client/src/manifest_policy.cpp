/*
 * Decides whether an offered manifest should be downloaded, ignored or refused, measured against
 * the last release recorded in the settings. Stored texts are first parsed into settings, with
 * defaults for missing or malformed values, and the verdict then compares sequence, build time,
 * platform, channel and version in that order. Nothing is recorded here, so updating the stored
 * values is left to the caller.
 */
#include "talvex/update_client/manifest_policy.hpp"

#include <charconv>

#include "talvex/update/version.hpp"

namespace talvex::update_client {
namespace {

// The whole text must be one number that fits T: "12x", " 12" and an overflowing value all give
// nullopt.
template <class T>
std::optional<T> parse_decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  T value{};
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

UpdateSettings read_update_settings(const std::optional<std::string>& last_seq,
                                    const std::optional<std::string>& last_built_at,
                                    const std::optional<std::string>& channel) {
  UpdateSettings s;
  const auto seq = parse_decimal<std::uint64_t>(last_seq);
  const auto built = parse_decimal<std::int64_t>(last_built_at);
  s.last_seq = seq.value_or(0);
  s.last_built_at = built.value_or(0);
  // Both values must have parsed, since a default of 0 looks the same as a recorded 0.
  s.release_recorded = seq.has_value() && built.has_value();
  if (channel) s.channel = *channel;
  return s;
}

Result<ManifestVerdict> judge_manifest(const update::ManifestBody& body, const UpdateSettings& settings,
                                       std::string_view own_version, std::string_view own_triple) {
  // With last_seq 7, sequence 7 and the recorded built_at is nothing new; sequence 6, or 7 with
  // another built_at, is an error.
  if (body.manifest_seq <= settings.last_seq) {
    // The release this client already staged, offered again (every check until a newer one
    // appears): nothing new rather than an attack.
    if (settings.release_recorded && body.manifest_seq == settings.last_seq &&
        body.built_at == settings.last_built_at) {
      return ManifestVerdict::NothingNew;
    }
    return fail("manifest_seq " + std::to_string(body.manifest_seq) + " <= last seen " +
                std::to_string(settings.last_seq) + " (rollback / replay attempt)");
  }
  // A higher sequence with an equal build time still passes.
  if (body.built_at < settings.last_built_at) {
    return fail("built_at " + std::to_string(body.built_at) + " < last seen " +
                std::to_string(settings.last_built_at) + " (rollback / replay)");
  }
  if (body.target_triple != own_triple) {
    return fail("manifest target_triple " + body.target_triple + " != ours " + std::string(own_triple) +
                " (wrong-platform binary served)");
  }
  if (body.channel != settings.channel) {
    return fail("manifest channel " + body.channel + " != preferred " + settings.channel);
  }
  // Tested last, so a wrong platform or channel is reported as an error even when the version is
  // old.
  if (!update::version_is_newer(body.version, own_version)) return ManifestVerdict::NothingNew;
  return ManifestVerdict::Download;
}

}  // namespace talvex::update_client
