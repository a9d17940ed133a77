/*
 * Checks the registration of a URL scheme with the desktop: the desktop entry that starts the
 * program and the line in mimeapps.list that makes it the default. Each fixture test gets its own
 * temporary XDG home, so the user's real files are not touched. A scheme counts as registered only
 * if both files agree with the handler, and the tests spoil one of them at a time. The last test
 * lets GIO read the entry and start the program from it.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/url_scheme.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kScheme = "com.kinetrope.desktop";

// A missing file reads as empty text, which the wait loop of the last test relies on.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes the parent directories first, because a stream does not create them and would fail without
// a word.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A private XDG home for each test.
class UrlScheme : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this buffer, so it must be an array that can be
        // changed.
        char tmpl[] = "/tmp/kt-xdg-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root_ = tmpl;
        // The environment belongs to the whole process, so each test sets the variables again to
        // its own root.
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        handler_.desktop_file_id = "com.kinetrope.desktop.desktop";
        handler_.name = "Kinetrope Desktop";
        handler_.executable = root_ / "bin" / "kinetrope-desktop";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path entry() const { return root_ / "data/applications/com.kinetrope.desktop.desktop"; }
    fs::path mimeapps() const { return root_ / "config/mimeapps.list"; }

    // Tells a failed query from a plain "no": the failure is reported as a test error, and false
    // is returned so that the optional-like result is not read.
    bool registered() {
        const auto q = platform::is_url_scheme_registered(kScheme, handler_);
        EXPECT_TRUE(q.ok()) << q.error().text;
        return q.ok() && *q;
    }

    fs::path root_;
    platform::UrlSchemeHandler handler_;
};

}  // namespace

TEST_F(UrlScheme, RegisterThenRegistered) {
    EXPECT_FALSE(registered());
    ASSERT_EQ(platform::register_url_scheme(kScheme, handler_), std::nullopt);
    EXPECT_TRUE(registered());
    const std::string text = read(entry());
    EXPECT_NE(text.find("MimeType=x-scheme-handler/com.kinetrope.desktop;\n"), std::string::npos) << text;
    // The path is quoted, and %u is the place where the desktop puts the one URL.
    EXPECT_NE(text.find("Exec=\"" + handler_.executable.string() + "\" %u\n"), std::string::npos) << text;
    EXPECT_NE(read(mimeapps())
                  .find("[Default Applications]\nx-scheme-handler/com.kinetrope.desktop="
                        "com.kinetrope.desktop.desktop;\n"),
              std::string::npos);
    // Registering again changes nothing.
    const std::string before = read(mimeapps());
    ASSERT_EQ(platform::register_url_scheme(kScheme, handler_), std::nullopt);
    EXPECT_EQ(read(mimeapps()), before);
}

// Both handlers share one desktop file id, so the default in mimeapps.list looks right throughout.
// Only the Exec line tells them apart, and the query has to compare it.
TEST_F(UrlScheme, AnEntryForAnotherExecutableIsNotRegisteredAndIsOverwritten) {
    auto other = handler_;
    other.executable = "/opt/old/kinetrope-desktop";
    ASSERT_EQ(platform::register_url_scheme(kScheme, other), std::nullopt);
    EXPECT_FALSE(registered());
    ASSERT_EQ(platform::register_url_scheme(kScheme, handler_), std::nullopt);
    EXPECT_TRUE(registered());
    EXPECT_EQ(read(entry()).find("/opt/old"), std::string::npos);
}

TEST_F(UrlScheme, AnotherDefaultHandlerMeansNotRegistered) {
    ASSERT_EQ(platform::register_url_scheme(kScheme, handler_), std::nullopt);
    // The desktop entry stays correct here; only the default is moved to another program, among
    // lines that have nothing to do with this scheme.
    write(mimeapps(),
          "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
          "text/html=firefox.desktop;\nx-scheme-handler/com.kinetrope.desktop=evil.desktop;\n");
    EXPECT_FALSE(registered());
    ASSERT_EQ(platform::register_url_scheme(kScheme, handler_), std::nullopt);
    EXPECT_TRUE(registered());
    // Other users' choices stay as they were.
    const std::string list = read(mimeapps());
    EXPECT_NE(list.find("text/plain=gedit.desktop;"), std::string::npos) << list;
    EXPECT_NE(list.find("text/html=firefox.desktop;"), std::string::npos) << list;
    EXPECT_EQ(list.find("evil.desktop"), std::string::npos) << list;
}

TEST_F(UrlScheme, FileSystemErrorsCarryTheSystemText) {
    // The way to cause the error depends on the user, and so does the expected text: error 20 for
    // root, error 13 for others.
    if (geteuid() == 0) {
        // root ignores permission bits; use a file where a directory must be.
        write(root_ / "data", "not a directory");
        const auto err = platform::register_url_scheme(kScheme, handler_);
        ASSERT_TRUE(err);
        EXPECT_EQ(*err, "Not a directory (os error 20)");
    } else {
        fs::create_directories(root_ / "data");
        // Mode 0500 allows reading and entering but no writing, so the applications directory
        // cannot be created inside.
        chmod((root_ / "data").c_str(), 0500);
        const auto err = platform::register_url_scheme(kScheme, handler_);
        // The mode is put back before the first assertion, because an assertion that ends the test
        // early would leave TearDown a directory it has to work in.
        chmod((root_ / "data").c_str(), 0700);
        ASSERT_TRUE(err);
        EXPECT_EQ(*err, "Permission denied (os error 13)");
    }
    // An unreadable entry makes the question fail instead of answering "no".
    fs::remove_all(root_ / "data");
    // A directory can be opened for reading, but the read itself fails, which gives an error
    // different from a missing entry.
    fs::create_directories(entry());  // a directory where the entry should be
    const auto q = platform::is_url_scheme_registered(kScheme, handler_);
    EXPECT_EQ(q.error().text, "Is a directory (os error 21)");
}

TEST_F(UrlScheme, NamesThatCouldBreakTheFilesAreRefused) {
    // A scheme must start with a letter. The other names hold characters with a meaning in the two
    // files or in a path: a newline, a blank, '=', ';' and '/'.
    for (const char* bad : {"", "1abc", "a\nb", "a b", "a=b", "a;b", "a/b"}) {
        EXPECT_TRUE(platform::register_url_scheme(bad, handler_)) << bad;
        EXPECT_FALSE(platform::is_url_scheme_registered(bad, handler_).ok()) << bad;
    }
    auto odd = handler_;
    // With "../" the entry would land outside the applications directory.
    odd.desktop_file_id = "../evil.desktop";
    EXPECT_TRUE(platform::register_url_scheme(kScheme, odd));
    // The names are checked before anything is written, so not even the data directory has
    // appeared.
    EXPECT_FALSE(fs::exists(root_ / "data"));
}

// Two layers of escaping apply. Inside the quotes, '"', '$', '`' and '\' get a backslash, and then
// each backslash is doubled for the file's string value: one quote becomes \\" and one backslash
// becomes four.
TEST(DesktopEntryExec, QuotesAndEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/app", R"("/usr/bin/app" %u)"},
        {"/opt/My App/app", R"("/opt/My App/app" %u)"},
        {"/o/\"q\"/app", R"("/o/\\"q\\"/app" %u)"},
        {"/o/$HOME/`x`/app", R"("/o/\\$HOME/\\`x\\`/app" %u)"},
        {"/o/back\\slash/app", R"("/o/back\\\\slash/app" %u)"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(platform::desktop_entry_exec(path), exec) << path;
    // A line break or tab cannot stand in the entry, and "%u" inside the path could be taken for a
    // field code, so there is no result at all.
    for (const char* unusable : {"/o/new\nline", "/o/tab\there", "/o/100%u/app"}) {
        EXPECT_FALSE(platform::desktop_entry_exec(unusable)) << unusable;
    }
}

// The desktop's own reader (GIO) must see the entry as the scheme's default and
// start exactly our executable with the URL as its one argument, however odd the path.
TEST_F(UrlScheme, GioLaunchesTheExecutableWithTheUrl) {
    // The name holds a blank and each character that needs escaping, so a mistake in either layer
    // would make the start fail.
    const fs::path dir = root_ / "bin dir \"q\" $HOME `x` back\\slash";
    fs::create_directories(dir);
    handler_.executable = dir / "handler";
    const fs::path out = root_ / "received";
    // The script records the number of arguments before the arguments, so a URL split in two or an
    // extra argument shows.
    write(handler_.executable, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + "'\n");
    chmod(handler_.executable.c_str(), 0755);
    ASSERT_EQ(platform::register_url_scheme(kScheme, handler_), std::nullopt);
    ASSERT_TRUE(registered());

    GAppInfo* app = g_app_info_get_default_for_uri_scheme(kScheme.c_str());
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(g_app_info_get_id(app), "com.kinetrope.desktop.desktop");
    // The "$(...)" must arrive as it stands; a shell in between would run it.
    const std::string url = "com.kinetrope.desktop:/auth/callback?state=a&code=$(touch%20x)";
    // A list of one node on the stack is enough, as the call only reads it; it must not be freed
    // with the list functions.
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch_uris(app, &uris, nullptr, &error)) << (error ? error->message : "");
    g_object_unref(app);
    for (int i = 0; i < 500 && !fs::exists(out); ++i) usleep(10000);
    // The shell creates the file before printf fills it, so finding it is not enough; this waits
    // up to 50 * 10 ms more for its content.
    for (int i = 0; i < 50 && read(out).empty(); ++i) usleep(10000);
    EXPECT_EQ(read(out), "1\n" + url + "\n");
}
