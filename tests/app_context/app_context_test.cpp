/*
 * Checks what build_app_context puts together: the configuration with its single window, the
 * package information, the window icon and the permission check. It also tests the version parser
 * on its own and reads the Windows resource files from the directory in VELNORA_RESOURCE_DIR. The
 * last test ties the two sides together by comparing the icon file on disk with the pixels in the
 * context. Each test that needs a context builds a new one, so they share no state.
 */
#include "app_context/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace velnora::app;

TEST(AppContext, HoldsTheConfiguredIdentityAndWindow) {
  auto built = build_app_context();
  ASSERT_TRUE(built) << built.message();
  const AppConfig& config = built->config;
  EXPECT_EQ(config.product_name, "Velnora Installer");
  EXPECT_EQ(config.version, "0.2.0");
  EXPECT_EQ(config.identifier, "com.vlnInstaller.dev");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.dev_url.scheme, "http");
  EXPECT_EQ(config.dev_url.host, "localhost");
  EXPECT_EQ(config.dev_url.port, 4000);
  EXPECT_EQ(config.dev_url.path, "/");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(config.csp);
  EXPECT_EQ(config.pattern, IpcPattern::brownfield);
  EXPECT_TRUE(config.plugins.empty());
  EXPECT_TRUE(built->plugin_scripts.empty());

  // Guards the access to the first window below.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Velnora Installer");
  EXPECT_EQ(w.width, 1000.0);
  EXPECT_EQ(w.height, 600.0);
  // Flags that have to be on are listed together, and those that have to be off follow in the
  // second loop. A failure does not name the flag, so compare the list with the configuration by
  // hand.
  for (bool flag : {w.create, w.drag_drop_enabled, w.resizable, w.maximizable, w.minimizable,
                    w.closable, w.focus, w.visible, w.decorations, w.shadow, w.allow_link_preview})
    EXPECT_TRUE(flag);
  for (bool flag :
       {w.center, w.fullscreen, w.transparent, w.maximized, w.always_on_bottom, w.always_on_top,
        w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.hidden_title,
        w.accept_first_mouse, w.incognito, w.zoom_hotkeys_enabled, w.browser_extensions_enabled,
        w.use_https_scheme, w.javascript_disabled, w.disable_input_accessory_view})
    EXPECT_FALSE(flag);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::visible);
  // The fields are joined with "or", so a single one that is set makes the whole expression true
  // and the check fails.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height ||
               w.prevent_overflow || w.traffic_light_position || w.user_agent ||
               w.window_classname || w.tabbing_identifier || w.additional_browser_args ||
               w.parent || w.proxy_url || w.window_effects || w.theme || w.devtools ||
               w.background_color || w.background_throttling);
}

TEST(AppContext, PackageInfoAndIcon) {
  auto built = build_app_context();
  ASSERT_TRUE(built);
  const PackageInfo& p = built->package_info;
  EXPECT_EQ(p.name, "Velnora Installer");
  EXPECT_EQ(p.authors, "Velnora");
  EXPECT_EQ(p.description, "Installer for Velnora Audio Bundles and Plugins");
  EXPECT_EQ(p.crate_name, "app");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 2u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_TRUE(p.version.pre_release.empty());

  const WindowIcon& icon = built->default_window_icon;
  // 32 x 32 pixels of 4 bytes each are 4096 bytes. Checking this first keeps every index in the
  // loop below within the buffer.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // One colour (black) shaped by the alpha channel: some pixels show, some do not.
  std::size_t shown = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // The three colour bytes combined with "or" give zero only if each of them is zero.
    EXPECT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0);
    // The comparison adds 1 for a pixel that is not fully transparent and 0 otherwise.
    shown += icon.rgba[i + 3] != 0;
  }
  EXPECT_GT(shown, 0u);
  // There are 1024 pixels, so the two strict bounds rule out a blank icon and one without any
  // transparent pixel.
  EXPECT_LT(shown, 1024u);
}

// The context carries the permission checker of the main window's grant.
TEST(AppContext, ChecksCallsAgainstTheMainWindowsGrant) {
  // The third argument says whether the page is the application's own. On success the result is
  // the number of records that grant the call.
  auto built = build_app_context();
  ASSERT_TRUE(built);
  const auto& check = built->command_authority;
  auto refused = check("plugin:dialog|message", "main", true);
  // A message is only read after the call is known to have failed, and a count only after it is
  // known to have succeeded.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Command plugin:dialog|message not allowed by ACL");
  auto shell_open = check("plugin:shell|open", "main", true);
  ASSERT_TRUE(shell_open) << shell_open.message();
  EXPECT_EQ(*shell_open, 2u);
  // The same key is granted to an own page, so it is the false that causes the refusal.
  EXPECT_FALSE(check("plugin:event|listen", "main", false));
  auto own = check("get_library", "main", true);
  ASSERT_TRUE(own) << own.message();
  // The application's own command passes without a record in the grant, which is why the count is
  // zero and the call still succeeds.
  EXPECT_EQ(*own, 0u);
}

// In the good example the hyphen starts the pre-release part and the plus sign ends it, giving
// "rc.1" and "build.5". The bad ones have too few or too many numbers, a leading zero, a letter,
// an empty part or a leading space.
TEST(SemanticVersion, ParsesAndRejects) {
  auto v = parse_semantic_version("1.22.333-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build_metadata, "build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1..3", " 1.2.3"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

TEST(WindowsResources, ScriptNamesIconVersionAndManifest) {
  const std::filesystem::path dir = VELNORA_RESOURCE_DIR;
  std::ifstream in(dir / "velnora-installer.rc");
  // The extra parentheses keep this from being read as a function declaration. If the file cannot
  // be opened the string is empty, and each search below fails.
  const std::string rc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These are plain text searches, so spacing and quotes in the script have to match exactly. The
  // block name and the Translation line belong together: 0 and 1200 written as four hex digits
  // each are 0000 and 04b0.
  for (const char* line :
       {"32512 ICON \"velnora-installer.ico\"", "1 24 \"velnora-installer.manifest\"",
        "FILEVERSION 0,2,0,0", "PRODUCTVERSION 0,2,0,0", "BLOCK \"000004b0\"",
        "VALUE \"FileVersion\", \"0.1.1\"", "VALUE \"ProductVersion\", \"0.1.1\"",
        "VALUE \"ProductName\", \"Velnora Installer\"",
        "VALUE \"FileDescription\", \"Velnora Installer\"",
        "VALUE \"CompanyName\", \"vlnInstaller\"", "VALUE \"Translation\", 0x0, 1200"})
    EXPECT_NE(rc.find(line), std::string::npos) << line;

  std::ifstream manifest_in(dir / "velnora-installer.manifest");
  const std::string manifest((std::istreambuf_iterator<char>(manifest_in)),
                             std::istreambuf_iterator<char>());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);

  // The icon file holds the window icon's picture: one 32 x 32 image of 32 bits a pixel.
  std::ifstream ico_in(dir / "velnora-installer.ico", std::ios::binary);
  const std::string ico((std::istreambuf_iterator<char>(ico_in)), std::istreambuf_iterator<char>());
  // An icon file starts with a 6-byte header and one 16-byte entry per image, together 22 bytes
  // here. A 40-byte bitmap header and the 4096 pixel bytes follow. The file may be longer, since a
  // mask comes after the pixels.
  ASSERT_GE(ico.size(), 22u + 40u + 4096u);
  EXPECT_EQ(ico[4], 1);                               // one image
  // Plain char may be signed, so bytes are made unsigned before they are compared as numbers; an
  // alpha of 255 could otherwise read as -1.
  EXPECT_EQ(static_cast<unsigned char>(ico[6]), 32);  // width
  EXPECT_EQ(ico[12], 32);                             // bits a pixel
  auto built = build_app_context();
  ASSERT_TRUE(built);
  // Bottom-up BGRA rows: the alpha of the top-left pixel is the last row's first alpha.
  const std::size_t pixels = 22 + 40;
  // For row 0 and column 0 the file index is 62 + 31 * 32 * 4 + 3 = 4033, compared with byte 3 of
  // the context's icon. Only alpha is compared, and the first mismatch ends the test.
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col)
      ASSERT_EQ(static_cast<unsigned char>(ico[pixels + ((31 - row) * 32 + col) * 4 + 3]),
                built->default_window_icon.rgba[(row * 32 + col) * 4 + 3]);
}
