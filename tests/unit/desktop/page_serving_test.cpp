/*
 * Checks, mostly through tables of cases, the functions that decide how a page is served and where
 * a view may go. They cover the script policy, content types, the step from URI to asset path and
 * back, navigation, and the inspector address. The URI tests share one idea of the application's
 * origin: the given scheme with the host localhost and no port. Anything that merely resembles it,
 * such as a longer host name, counts as foreign.
 */
#include "page_serving.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace desktop::detail {
namespace {

// The script-src directive sits between two others, so a correct insertion has to land in the
// middle of the text and leave the tail intact.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'";

TEST(PolicyWithScriptHashes, InsertsRightAfterTheScriptSources) {
    struct Case {
        std::string policy;
        std::vector<std::string> hashes;
        std::string expected;
    };
    // The hashes are joined with blanks after the last script source and before the semicolon. A
    // policy without script-src comes back unchanged: no directive is added for the hashes, even
    // though default-src would then govern scripts. An empty hash list also changes nothing.
    const std::vector<Case> cases = {
        {kPolicy,
         {"'sha256-a'", "'sha256-b'"},
         "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-a' 'sha256-b'; style-src 'self' "
         "'unsafe-inline'"},
        {kPolicy, {}, kPolicy},
        // Another script-src: the hashes go at the end of that directive.
        {"default-src 'self'; script-src 'self'; img-src data:",
         {"'sha256-a'"},
         "default-src 'self'; script-src 'self' 'sha256-a'; img-src data:"},
        {"script-src 'self'", {"'sha256-a'"}, "script-src 'self' 'sha256-a'"},
        // A directive that merely contains the name is not script-src.
        {"default-src 'self'; script-src-elem 'self'", {"'sha256-a'"}, "default-src 'self'; script-src-elem 'self'"},
        {"default-src 'self'", {"'sha256-a'"}, "default-src 'self'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy_with_script_hashes(c.policy, c.hashes), c.expected) << c.policy;
    }
}

TEST(ContentTypeFor, NamesTheTypesThePageNeeds) {
    struct Case {
        const char* path;
        const char* mime;
        // The mime value, followed by a charset for the textual types. JSON and SVG count as
        // textual here; WebAssembly, PNG and WOFF2 do not.
        const char* header;
    };
    // The last rows fix the edge cases. Extensions match in either case, so UPPER.PNG is a PNG. A
    // dot in a directory name is no extension, so /a.dir/file is treated like /_headers, as plain
    // text. An extension that is not known gives application/octet-stream.
    const Case cases[] = {
        {"/desktop.html", "text/html", "text/html; charset=utf-8"},
        {"/assets/core-C0dF_sqK.js", "text/javascript", "text/javascript; charset=utf-8"},
        {"/assets/desktop-CBpfKM5T.css", "text/css", "text/css; charset=utf-8"},
        {"/assets/dotlottie-player-BxmWJxFy.wasm", "application/wasm", "application/wasm"},
        {"/brand/favicon.svg", "image/svg+xml", "image/svg+xml; charset=utf-8"},
        {"/brand/og-image.png", "image/png", "image/png"},
        {"/fonts/DMSans-latin.woff2", "font/woff2", "font/woff2"},
        {"/examples/blue-dot.json", "application/json", "application/json; charset=utf-8"},
        {"/skills/x/SKILL.md", "text/markdown", "text/markdown; charset=utf-8"},
        {"/fonts/OFL-DMSans.txt", "text/plain", "text/plain; charset=utf-8"},
        {"/_headers", "text/plain", "text/plain; charset=utf-8"},
        {"/UPPER.PNG", "image/png", "image/png"},
        {"/a.dir/file", "text/plain", "text/plain; charset=utf-8"},
        {"/archive.bin", "application/octet-stream", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        auto type = content_type_for(c.path);
        EXPECT_EQ(type.mime, c.mime) << c.path;
        EXPECT_EQ(type.header, c.header) << c.path;
    }
}

TEST(AssetPathOf, MapsOnlyTheAppOrigin) {
    struct Case {
        const char* uri;
        // Empty when the URI lies outside the application's origin, which is distinct from the
        // bare origin, whose path is "/".
        std::optional<std::string> path;
    };
    // Query and fragment are cut off and percent escapes decoded, so a%20b.js becomes "a b.js". A
    // malformed escape such as %zz stays as written and does not fail the lookup. Scheme and host
    // match in either case.
    const Case cases[] = {
        {"app://localhost/desktop.html", "/desktop.html"},
        {"app://localhost/desktop.html?x=1#top", "/desktop.html"},
        {"app://localhost/assets/a%20b.js", "/assets/a b.js"},
        {"app://localhost", "/"},
        {"app://localhost/", "/"},
        {"APP://LOCALHOST/x.js", "/x.js"},
        {"app://localhost.evil/x.js", std::nullopt},
        {"app://other/x.js", std::nullopt},
        {"https://localhost/x.js", std::nullopt},
        {"app://localhost/%zz", "/%zz"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri, "app"), c.path) << c.uri;
}

TEST(PageUrlFor, JoinsApplicationPathsToTheOrigin) {
    EXPECT_EQ(page_url_for("desktop.html", "app"), "app://localhost/desktop.html");
    EXPECT_EQ(page_url_for("/desktop.html", "app"), "app://localhost/desktop.html");
    // The "://" stands inside the query, so it must not make the whole text pass for an absolute
    // URL. The next line shows a real one, which is returned untouched.
    EXPECT_EQ(page_url_for("t.html?next=http://x/y", "app"), "app://localhost/t.html?next=http://x/y");
    EXPECT_EQ(page_url_for("http://127.0.0.1:1/p.html", "app"), "http://127.0.0.1:1/p.html");
}

TEST(IsLocalUri, OnlyTheAppOriginIsLocal) {
    EXPECT_TRUE(is_local_uri("app://localhost/desktop.html", "app"));
    EXPECT_FALSE(is_local_uri("http://localhost/desktop.html", "app"));
    // A port makes another origin, even with the right scheme and host.
    EXPECT_FALSE(is_local_uri("app://localhost:8080/desktop.html", "app"));
    EXPECT_FALSE(is_local_uri("", "app"));
}

TEST(NavigationVerdict, OnlyTheAppOriginStaysInTheView) {
    const std::string start = "app://localhost/desktop.html";
    const std::vector<std::pair<const char*, NavigationVerdict>> cases = {
        {"app://localhost/desktop.html", NavigationVerdict::Stay},
        {"app://localhost/desktop.html?next=/x#top", NavigationVerdict::Stay},
        {"APP://localhost/other.html", NavigationVerdict::Stay},
        {"https://kinetrope.app/help", NavigationVerdict::OpenInBrowser},
        {"HTTP://127.0.0.1:8787/", NavigationVerdict::OpenInBrowser},
        {"file:///home/u/animation.json", NavigationVerdict::Refuse},
        {"data:text/html,<p>x</p>", NavigationVerdict::Refuse},
        {"about:blank", NavigationVerdict::Refuse},
        {"app://localhost.evil/desktop.html", NavigationVerdict::Refuse},
        {"app://localhost:1/desktop.html", NavigationVerdict::Refuse},
        {"javascript:alert(1)", NavigationVerdict::Refuse},
        {"httpx://example.com/", NavigationVerdict::Refuse},
        {"", NavigationVerdict::Refuse},
    };
    for (const auto& [uri, verdict] : cases) EXPECT_EQ(navigation_verdict(uri, "app", start), verdict) << uri;
    // A window configured with a page elsewhere may show that page, and only it.
    EXPECT_EQ(navigation_verdict("http://127.0.0.1:1/p.html", "app", "http://127.0.0.1:1/p.html"),
              NavigationVerdict::Stay);
    // Sharing host and port with the start page is not enough: q.html differs from p.html in its
    // path, so it is handled like any other web address.
    EXPECT_EQ(navigation_verdict("http://127.0.0.1:1/q.html", "app", "http://127.0.0.1:1/p.html"),
              NavigationVerdict::OpenInBrowser);
}

TEST(InspectorServerFromArgs, TakesPortAndAddress) {
    // Unrelated switches precede the ones being looked for, and on their own they yield no
    // address.
    const std::string base = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
    EXPECT_EQ(inspector_server_from_args(base + " --remote-debugging-port=9222 --remote-debugging-address=127.0.0.1"),
              "127.0.0.1:9222");
    EXPECT_EQ(inspector_server_from_args(base + " --remote-debugging-port= 9222 --remote-debugging-address=127.0.0.1"),
              "127.0.0.1: 9222");
    EXPECT_EQ(inspector_server_from_args("--remote-debugging-port=1"), "127.0.0.1:1");
    EXPECT_EQ(inspector_server_from_args(base), std::nullopt);
}

}  // namespace
}  // namespace desktop::detail
