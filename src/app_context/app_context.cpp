/*
 * Assembles the AppContext from generated values. build_app_context runs parse_url on the
 * development address and parse_semantic_version on the version, both relying on parse_number, and
 * returns the first error. Only then does it build the permission authority and move the parts
 * into the result.
 */
#include "app_context/app_context.hpp"

#include <charconv>
#include <memory>

#include "acl/command_authority.hpp"

namespace velnora::app {
namespace {

// The whole text must be decimal digits: "0" passes, while "01", "+1" and "12a" fail. A value
// beyond 64 bits fails through ec.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dots must separate non-empty parts: "rc.1" passes, "rc..1", ".rc" and "rc." fail.
bool identifier_chars(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '.';
    if (!ok || part.find("..") != std::string_view::npos) return false;
  }
  return part.front() != '.' && part.back() != '.';
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // Build metadata comes off first because it may hold a dash itself: cutting "1.2.3+a-b" at the
  // dash first would give a pre-release "b" and leave "1.2.3+a" as the numbers.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build_metadata = rest.substr(plus + 1);
    if (!identifier_chars(version.build_metadata))
      return make_error("invalid build metadata in version " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    if (!identifier_chars(version.pre_release))
      return make_error("invalid pre-release in version " + std::string(text));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos) ||
        !parse_number(rest.substr(0, last ? rest.size() : dot), *parts[i]))
      return make_error("invalid version " + std::string(text));
    if (!last) rest = rest.substr(dot + 1);
  }
  return version;
}

Result<Url> parse_url(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    return make_error("invalid address " + std::string(text));
  Url url;
  url.scheme = text.substr(0, scheme_end);
  std::string_view rest = text.substr(scheme_end + 3);
  const auto path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  // With no slash, path_start is npos: the authority is then the whole rest, and the path becomes
  // "/".
  url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  // "localhost:8080" gives host "localhost" and port 8080. A colon with nothing after it is an
  // error; the port stays unset only when there is no colon.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!parse_number(authority.substr(colon + 1), port) || port > 65535)
      return make_error("invalid port in address " + std::string(text));
    url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  // Tested after the port is cut off, so ":80" without a host fails as well.
  if (authority.empty()) return make_error("invalid address " + std::string(text));
  url.host = authority;
  return url;
}

Result<AppContext> build_app_context() {
  ConfigSource source = generated_config_source();
  AppConfig config;
  config.product_name = source.product_name;
  config.version = source.version;
  config.identifier = source.identifier;
  config.windows.push_back(source.window);
  auto dev_url = parse_url(source.dev_url);
  if (!dev_url) return dev_url.error();
  config.dev_url = std::move(*dev_url);
  config.frontend_dist = source.frontend_dist;
  config.bundle_icons = source.bundle_icons;
  config.csp = source.csp;
  config.pattern = source.pattern;

  auto version = parse_semantic_version(source.version);
  if (!version) return version.error();
  PackageInfo package{source.product_name, std::move(*version), source.authors, source.description,
                      source.package_name};

  // Built once from the catalogue and the main window's grant; shared, never copied.
  CommandCheck authority =
      [checker = std::make_shared<const acl::CommandAuthority>(acl::CommandAuthority::build())](
          std::string_view key, std::string_view window_label, bool local_page) {
        return checker->check(key, window_label, local_page);
      };

  // The values follow the member order of AppContext. config is already moved from when pattern is
  // read, so that comes from source. The icon's 32 x 32 pixels at 4 bytes each make up the 4096
  // bytes of its array.
  return AppContext{std::move(config),
                    std::move(package),
                    assets::AssetProvider(generated::embedded_asset_table()),
                    WindowIcon{generated::default_window_icon_rgba, 32, 32},
                    source.pattern,
                    std::move(authority),
                    {}};
}

}  // namespace velnora::app
