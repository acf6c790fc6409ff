// velnora-app-config: turns the application configuration (config/app.json and the icon it
// names) into C++ code, and writes the Windows resource script with its manifest and icon.
//   velnora-app-config CONFIG.json OUTPUT.cpp RESOURCE_DIR
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

const json& need(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) fail(std::string("missing key ") + key);
  return object.at(key);
}

std::string text(const json& object, const char* key) {
  const json& value = need(object, key);
  if (!value.is_string()) fail(std::string(key) + " must be a text");
  return value.get<std::string>();
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "dragDropEnabled" -> "drag_drop_enabled"
std::string snake_case(const std::string& camel) {
  std::string out;
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Every key of the window record, in its declaration order; the configuration must give each.
const std::vector<std::string> kWindowKeys = {"label",
                                              "create",
                                              "url",
                                              "userAgent",
                                              "dragDropEnabled",
                                              "center",
                                              "x",
                                              "y",
                                              "width",
                                              "height",
                                              "minWidth",
                                              "minHeight",
                                              "maxWidth",
                                              "maxHeight",
                                              "preventOverflow",
                                              "resizable",
                                              "maximizable",
                                              "minimizable",
                                              "closable",
                                              "title",
                                              "fullscreen",
                                              "focus",
                                              "transparent",
                                              "maximized",
                                              "visible",
                                              "decorations",
                                              "alwaysOnBottom",
                                              "alwaysOnTop",
                                              "visibleOnAllWorkspaces",
                                              "contentProtected",
                                              "skipTaskbar",
                                              "windowClassname",
                                              "theme",
                                              "titleBarStyle",
                                              "trafficLightPosition",
                                              "hiddenTitle",
                                              "acceptFirstMouse",
                                              "tabbingIdentifier",
                                              "additionalBrowserArgs",
                                              "shadow",
                                              "windowEffects",
                                              "incognito",
                                              "parent",
                                              "proxyUrl",
                                              "zoomHotkeysEnabled",
                                              "browserExtensionsEnabled",
                                              "useHttpsScheme",
                                              "devtools",
                                              "backgroundColor",
                                              "backgroundThrottling",
                                              "javascriptDisabled",
                                              "allowLinkPreview",
                                              "disableInputAccessoryView"};

// One assignment per set key; a member the record lacks fails to compile, so a misspelt
// key cannot pass silently. Unset (null) keys keep the record's defaults.
std::string window_code(const json& window) {
  if (!window.is_object()) fail("a window must be an object");
  std::set<std::string> known(kWindowKeys.begin(), kWindowKeys.end());
  for (const auto& [key, value] : window.items())
    if (!known.count(key)) fail("unknown window key " + key);
  std::ostringstream out;
  for (const std::string& key : kWindowKeys) {
    const json& value = need(window, key.c_str());
    if (value.is_null()) continue;
    out << "  w." << snake_case(key) << " = ";
    if (key == "titleBarStyle") {
      const std::string style = value.get<std::string>();
      if (style != "Visible" && style != "Transparent" && style != "Overlay")
        fail("unknown titleBarStyle " + style);
      out << "TitleBarStyle::"
          << snake_case(std::string(1, style[0] - 'A' + 'a') + style.substr(1));
    } else if (key == "theme") {
      const std::string theme = value.get<std::string>();
      if (theme != "Light" && theme != "Dark") fail("unknown theme " + theme);
      out << (theme == "Light" ? "Theme::light" : "Theme::dark");
    } else if (value.is_boolean()) {
      out << (value.get<bool>() ? "true" : "false");
    } else if (value.is_number()) {
      std::ostringstream number;
      number.precision(17);
      number << value.get<double>();
      std::string n = number.str();
      if (n.find_first_of(".e") == std::string::npos) n += ".0";
      out << n;
    } else if (value.is_string()) {
      out << "std::string(" << cxx_string(value.get<std::string>()) << ")";
    } else {
      fail("window key " + key + " has a value this build cannot hold");
    }
    out << ";\n";
  }
  return out.str();
}

std::vector<unsigned char> read_icon_rgba(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) fail("cannot read " + path.string());
  image.format = PNG_FORMAT_RGBA;
  if (image.width != 32 || image.height != 32) {
    png_image_free(&image);
    fail("the window icon must be 32 x 32 pixels");
  }
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    fail("cannot decode " + path.string());
  return rgba;
}

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, unsigned v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// An icon file with one 32 x 32, 32-bit image (a bottom-up BGRA bitmap and its AND mask).
std::string ico_of(const std::vector<unsigned char>& rgba) {
  std::string image;
  put32(image, 40);
  put32(image, 32);
  put32(image, 64);  // colour and mask rows together
  put16(image, 1);
  put16(image, 32);
  put32(image, 0);
  put32(image, 32 * 32 * 4 + 32 * 4);
  for (int i = 0; i < 4; ++i) put32(image, 0);
  for (int row = 31; row >= 0; --row) {
    for (int col = 0; col < 32; ++col) {
      const unsigned char* p = &rgba[(row * 32 + col) * 4];
      image += static_cast<char>(p[2]);
      image += static_cast<char>(p[1]);
      image += static_cast<char>(p[0]);
      image += static_cast<char>(p[3]);
    }
  }
  image.append(32 * 4, '\0');  // the alpha channel decides; the mask shows everything
  std::string ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 1);
  ico += static_cast<char>(32);
  ico += static_cast<char>(32);
  ico += '\0';
  ico += '\0';
  put16(ico, 1);
  put16(ico, 32);
  put32(ico, static_cast<unsigned>(image.size()));
  put32(ico, 6 + 16);
  return ico + image;
}

std::string version_commas(const std::string& dotted) {
  std::string out = dotted;
  for (char& c : out)
    if (c == '.') c = ',';
  return out;
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file.flush()) fail("cannot write " + path.string());
}

void generate(const fs::path& config_path, const fs::path& output, const fs::path& resources) {
  std::ifstream in(config_path);
  if (!in) fail("cannot open " + config_path.string());
  const json config = json::parse(in);
  const fs::path config_dir = config_path.parent_path();

  const json& package = need(config, "package");
  const json& build = need(config, "build");
  const json& app = need(config, "app");
  const json& windows = need(app, "windows");
  if (!windows.is_array() || windows.size() != 1) fail("the application has exactly one window");
  const json& security = need(app, "security");
  const json& bundle = need(config, "bundle");
  const json& res = need(config, "windowsResources");
  if (!need(config, "plugins").empty()) fail("no plug-in takes settings");
  const std::string pattern = text(security, "pattern");
  if (pattern != "brownfield" && pattern != "isolation") fail("unknown pattern " + pattern);

  const auto icon = read_icon_rgba(config_dir / text(bundle, "windowIcon"));
  for (const json& path : need(bundle, "icon"))
    if (!fs::exists(config_dir / path.get<std::string>()))
      fail("missing icon file " + path.get<std::string>());

  std::ostringstream cpp;
  cpp << "// Generated by velnora-app-config from config/app.json; do not edit.\n"
         "#include \"app_context/app_config.hpp\"\n"
         "#include \"app_context/app_context.hpp\"\n\n"
         "namespace velnora::app {\n\n"
         "const unsigned char generated::default_window_icon_rgba[4096] = {\n";
  for (std::size_t i = 0; i < icon.size(); ++i)
    cpp << static_cast<unsigned>(icon[i]) << (i % 32 == 31 ? ",\n" : ",");
  cpp << "};\n\nConfigSource generated_config_source() {\n"
      << "  ConfigSource c;\n"
      << "  c.product_name = " << cxx_string(text(config, "productName")) << ";\n"
      << "  c.version = " << cxx_string(text(config, "version")) << ";\n"
      << "  c.identifier = " << cxx_string(text(config, "identifier")) << ";\n"
      << "  WindowConfig w;\n"
      << window_code(windows.at(0)) << "  c.window = w;\n"
      << "  c.dev_url = " << cxx_string(text(build, "devUrl")) << ";\n"
      << "  c.frontend_dist = " << cxx_string(text(build, "frontendDist")) << ";\n";
  for (const json& path : need(bundle, "icon"))
    cpp << "  c.bundle_icons.push_back(" << cxx_string(path.get<std::string>()) << ");\n";
  const json& csp = need(security, "csp");
  if (!csp.is_null()) cpp << "  c.csp = " << cxx_string(csp.get<std::string>()) << ";\n";
  cpp << "  c.pattern = IpcPattern::" << pattern << ";\n"
      << "  c.package_name = " << cxx_string(text(package, "name")) << ";\n"
      << "  c.authors = " << cxx_string(text(package, "authors")) << ";\n"
      << "  c.description = " << cxx_string(text(package, "description")) << ";\n"
      << "  return c;\n}\n\n}  // namespace velnora::app\n";
  write_file(output, cpp.str());

  fs::create_directories(resources);
  write_file(resources / "velnora-installer.ico", ico_of(icon));
  write_file(resources / "velnora-installer.manifest",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
             "  <dependency>\n"
             "    <dependentAssembly>\n"
             "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
             "version=\"6.0.0.0\" processorArchitecture=\"*\" "
             "publicKeyToken=\"6595b64144ccf1df\" language=\"*\" />\n"
             "    </dependentAssembly>\n"
             "  </dependency>\n"
             "</assembly>\n");
  const std::string binary = version_commas(text(res, "binaryVersion"));
  std::ostringstream rc;
  rc << "// Generated by velnora-app-config from config/app.json; do not edit.\n"
        "// Icon group 32512 is the one Windows shows for the executable.\n"
        "32512 ICON \"velnora-installer.ico\"\n\n"
        "// The manifest (resource type 24, id 1) asks for the common controls version 6.\n"
        "1 24 \"velnora-installer.manifest\"\n\n"
        "1 VERSIONINFO\n"
     << "FILEVERSION " << binary << "\n"
     << "PRODUCTVERSION " << binary << "\n"
     << "FILEFLAGSMASK 0x3f\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n"
        "BEGIN\n"
        "  BLOCK \"StringFileInfo\"\n"
        "  BEGIN\n"
        "    BLOCK \"000004b0\"\n"
        "    BEGIN\n"
     << "      VALUE \"CompanyName\", " << cxx_string(text(res, "companyName")) << "\n"
     << "      VALUE \"FileDescription\", " << cxx_string(text(config, "productName")) << "\n"
     << "      VALUE \"FileVersion\", " << cxx_string(text(res, "fileVersion")) << "\n"
     << "      VALUE \"ProductName\", " << cxx_string(text(config, "productName")) << "\n"
     << "      VALUE \"ProductVersion\", " << cxx_string(text(res, "productVersion")) << "\n"
     << "    END\n"
        "  END\n"
        "  BLOCK \"VarFileInfo\"\n"
        "  BEGIN\n"
        "    VALUE \"Translation\", 0x0, 1200\n"
        "  END\n"
        "END\n";
  write_file(resources / "velnora-installer.rc", rc.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velnora-app-config CONFIG.json OUTPUT.cpp RESOURCE_DIR\n");
    return 2;
  }
  try {
    generate(argv[1], argv[2], argv[3]);
  } catch (const Failure& f) {
    std::fprintf(stderr, "velnora-app-config: %s\n", f.message.c_str());
    return 1;
  } catch (const json::exception& e) {
    std::fprintf(stderr, "velnora-app-config: %s\n", e.what());
    return 1;
  }
  return 0;
}
