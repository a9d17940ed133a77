/*
 * Pins the application's built-in configuration: identity, main window, content security policy,
 * plugin settings, update key and icon. Most tests compare a config function's result with text or
 * numbers written out here, so a changed setting has to be changed in both places. The web origin
 * comes in as a macro and is pasted into the expected strings. The last test assembles the whole
 * context around a tiny asset table and checks that the separate parts arrive in it.
 */
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/config/app_config.hpp"

namespace {

namespace config = app::config;

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
// so the '=' signs are counted and cut off afterwards. "QQ==" decodes to 3 bytes; the last other
// character is at index 1, giving 4 - 1 - 1 = 2 padding bytes and a result of 1 byte. Text that
// cannot be decoded gives an empty string.
std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return {};
    out.resize(static_cast<std::size_t>(length));
    const auto padding = text.size() - text.find_last_not_of('=') - 1;
    out.resize(out.size() - padding);
    return out;
}

TEST(AppConfig, Identity) {
    EXPECT_EQ(config::product_name, "Kinetrope Desktop");
    EXPECT_EQ(config::version, "0.1.5");
    EXPECT_EQ(config::identifier, "com.kinetrope.desktop");
    EXPECT_EQ(config::identifier.size(), 21u);
    // The scheme, the data folder and the identifier are one text.
    EXPECT_EQ(config::deep_link_scheme, config::identifier);
    EXPECT_EQ(config::data_folder_name, config::identifier);
    EXPECT_EQ(config::plugin_settings()["deep-link"]["desktop"]["schemes"],
              nlohmann::json::array({std::string(config::identifier)}));
    const desktop::PackageInfo package = config::package_info();
    EXPECT_EQ(package.name, "Kinetrope Desktop");
    EXPECT_EQ(package.version, "0.1.5");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "");
    EXPECT_EQ(package.package_name, "kinetrope-desktop");
}

TEST(AppConfig, OneMainWindow) {
    const auto windows = config::window_configs();
    ASSERT_EQ(windows.size(), 1u);
    const desktop::WindowConfig& w = windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_FALSE(w.create);
    EXPECT_EQ(w.url, "desktop.html");
    EXPECT_EQ(w.title, "Kinetrope Desktop");
    EXPECT_EQ(w.width, 1440);
    EXPECT_EQ(w.height, 900);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 580);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_TRUE(w.use_https_scheme);
    EXPECT_EQ(w.theme, desktop::Theme::Dark);
    EXPECT_EQ(w.background_color, (desktop::Rgba{16, 16, 16, 255}));
    // Everything else is the framework's default.
    const desktop::WindowConfig d;
    // A default-constructed config is the reference, so these checks follow the framework when its
    // defaults change.
    EXPECT_EQ(w.max_width, d.max_width);
    EXPECT_EQ(w.max_height, d.max_height);
    EXPECT_EQ(w.x, d.x);
    EXPECT_EQ(w.y, d.y);
    // Both lists must name the same fields in the same order, since they are compared position by
    // position. A field added to WindowConfig is not covered until it is listed on both sides.
    EXPECT_EQ(std::tie(w.resizable, w.maximizable, w.minimizable, w.closable, w.focus, w.focusable, w.visible, w.shadow,
                       w.allow_link_preview, w.center, w.fullscreen, w.maximized, w.transparent, w.always_on_top,
                       w.always_on_bottom, w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar,
                       w.incognito, w.zoom_hotkeys_enabled, w.browser_extensions_enabled, w.javascript_disabled),
              std::tie(d.resizable, d.maximizable, d.minimizable, d.closable, d.focus, d.focusable, d.visible, d.shadow,
                       d.allow_link_preview, d.center, d.fullscreen, d.maximized, d.transparent, d.always_on_top,
                       d.always_on_bottom, d.visible_on_all_workspaces, d.content_protected, d.skip_taskbar,
                       d.incognito, d.zoom_hotkeys_enabled, d.browser_extensions_enabled, d.javascript_disabled));
    EXPECT_EQ(std::tie(w.user_agent, w.additional_browser_args, w.proxy_url, w.data_directory),
              std::tie(d.user_agent, d.additional_browser_args, d.proxy_url, d.data_directory));
}

TEST(AppConfig, ContentSecurityPolicy) {
    EXPECT_EQ(config::web_origin(), KT_TEST_WEB_ORIGIN);
    const std::string expected =
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; font-src 'self' data: blob:; worker-src 'self' blob:; "
        "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost " KT_TEST_WEB_ORIGIN
        " http://127.0.0.1:8787";
    EXPECT_EQ(config::content_security_policy(), expected);
    // The equality above already ties the policy to the expected text, so this spells out its tail
    // for one particular origin.
    if (std::string_view(KT_TEST_WEB_ORIGIN) == "https://kinetrope.app") {
        EXPECT_TRUE(expected.ends_with("https://ipc.localhost https://kinetrope.app http://127.0.0.1:8787"));
    }
}

TEST(AppConfig, PluginSettings) {
    // The long key is taken out of this copy, so that the rest can be compared as a single line of
    // JSON.
    nlohmann::json settings = config::plugin_settings();
    const std::string pubkey = settings["updater"]["pubkey"];
    settings["updater"].erase("pubkey");
    // dump writes object keys in sorted order and without spaces, which is why "deep-link"
    // precedes "updater" here whatever order the settings were filled in.
    EXPECT_EQ(settings.dump(), std::string(R"({"deep-link":{"desktop":{"schemes":["com.kinetrope.desktop"]}},)") +
                                   R"("updater":{"endpoints":[")" KT_TEST_WEB_ORIGIN
                                   R"(/api/desktop-updates/latest.json"],"windows":{"installMode":"quiet"}}})");

    // The key is the base64 of a minisign public-key file: comment line, key line.
    EXPECT_EQ(pubkey.size(), 152u);
    // The length fits the expected content: 39 characters of comment, 16 of key id, a newline and
    // 56 of base64 make 112 bytes, or 113 with a final newline. Either way that is 38 groups of
    // four, or 152 characters.
    const std::string file = base64_decode(pubkey);
    const std::string comment = "untrusted comment: minisign public key ";
    ASSERT_EQ(file.rfind(comment, 0), 0u) << file;
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string key_line = file.substr(newline + 1);
    // A final newline is optional. Left in place it would hide any padding from the count in
    // base64_decode.
    if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
    const std::string key = base64_decode(key_line);
    // 2 + 8 + 32 bytes. The length must hold before the loop below reads indexes 2 to 9.
    ASSERT_EQ(key.size(), 42u);  // "Ed", key id, Ed25519 public key
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment names the key id: its 8 bytes little-endian, as hex.
    char id[17];
    unsigned long long value = 0;
    // Starting at the last byte makes key[9] the most significant one. The cast keeps bytes of
    // 0x80 and above from being sign-extended and setting all the higher bits.
    for (int i = 9; i >= 2; --i) value = (value << 8) | static_cast<unsigned char>(key[i]);
    // Sixteen zero-padded hex digits and the terminator fill the 17 characters exactly.
    std::snprintf(id, sizeof id, "%016llX", value);
    EXPECT_EQ(file.substr(comment.size(), newline - comment.size()), id);
}

TEST(AppConfig, WindowIconIsThe256PixelPng) {
    const auto png = config::default_window_icon_png();
    // The last read below covers bytes 20 to 23, so the size has to be checked first and fatally.
    ASSERT_GT(png.size(), 24u);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // PNG stores numbers with the highest byte first. The signature takes 8 bytes and the chunk
    // length and type 4 each, so the width starts at 16; bytes 00 00 01 00 read as 256.
    const auto be32 = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 256);  // IHDR width
    EXPECT_EQ(be32(20), 256);  // IHDR height
}

TEST(AppConfig, BuiltContextCarriesEverything) {
    static const std::array<std::uint8_t, 1> bogus{0};
    assets::AssetTableData data;
    data.asset_key = 7;
    // With one pair and one entry every path lands in slot 0, so the table is valid whatever the
    // key is.
    data.asset_pairs = {{0, 0}};
    data.assets = {{"/x.txt", bogus}};
    data.global_hashes = {{assets::ScriptHash::Kind::Script, "'sha256-x'"}};
    const desktop::Context context =
        config::build_app_context(std::make_shared<const assets::AssetTable>(assets::AssetTable(std::move(data))));
    EXPECT_EQ(context.product_name, "Kinetrope Desktop");
    EXPECT_EQ(context.identifier, "com.kinetrope.desktop");
    EXPECT_EQ(context.version, "0.1.5");
    ASSERT_EQ(context.windows.size(), 1u);
    EXPECT_EQ(context.windows[0].label, "main");
    EXPECT_EQ(context.csp, config::content_security_policy());
    EXPECT_EQ(context.plugin_settings, config::plugin_settings());
    ASSERT_TRUE(context.default_window_icon_png);
    EXPECT_EQ(context.default_window_icon_png->size(), config::default_window_icon_png().size());
    EXPECT_EQ(context.package.package_name, "kinetrope-desktop");
    ASSERT_TRUE(context.assets);
    EXPECT_FALSE(context.assets->get("/x.txt"));  // not a brotli stream
    // The context hands the hashes out as plain strings, without the kind that the table keeps
    // beside them.
    EXPECT_EQ(context.assets->script_hashes("/x.txt"), std::vector<std::string>{"'sha256-x'"});
    ASSERT_TRUE(context.access_check);
    EXPECT_TRUE(context.access_check({"plugin:window|minimize", "main", "main", true, ""}));
    // The two requests differ only in the command, so the refusal comes from the command and not
    // from the window or the origin.
    EXPECT_FALSE(context.access_check({"plugin:window|maximize", "main", "main", true, ""}));
}

}  // namespace
