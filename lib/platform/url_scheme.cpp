/*
 * Registers, checks and removes a per-user handler for a URL scheme on Linux desktops. Two files
 * carry the registration: a desktop entry that says how to start the program, and mimeapps.list,
 * which names the default handler. Public functions validate the scheme and file id first, then
 * work out the paths, and only then touch the files. mimeapps.list is shared with other programs,
 * so it is edited line by line, and files are written by replacement so that readers do not see a
 * half-written one.
 */
#include "platform/url_scheme.hpp"

#include "platform/process.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

// A variable that is unset, empty or relative is passed over in favour of the path below HOME.
// With HOME=/home/u and no XDG_CONFIG_HOME, the result is /home/u/.config.
std::optional<fs::path> xdg_dir(const char* var, const char* home_relative) {
    if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / home_relative;
    return std::nullopt;
}

// Reads a whole file; nullopt when the file does not exist.
Result<std::optional<std::string>> read_file(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return OsError::last();
    }
    std::string out;
    char buf[8192];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        const int err = errno;
        close(fd);
        if (n < 0) return OsError::from_errno(err);
        // An existing empty file gives an empty string, which stays distinct from the nullopt of a
        // missing one.
        return std::optional<std::string>(std::move(out));
    }
}

// Replaces `path` atomically with `content`.
std::optional<std::string> write_file(const fs::path& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return os_error_text(ec.value());
    // The temporary file sits beside the target because rename cannot cross file systems. For
    // mimeapps.list it is .mimeapps.list. plus six characters that mkostemp fills in.
    std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return os_error_text(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            unlink(tmpl.c_str());
            return os_error_text(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file readable by its owner alone, hence the wider mode. The sync comes
    // before the rename so that a crash does not leave the final name on content that never
    // reached the disk.
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        unlink(tmpl.c_str());
        return os_error_text(err);
    }
    close(fd);
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return os_error_text(err);
    }
    return std::nullopt;
}

// Drops a trailing carriage return, so files with CRLF endings compare equal and are written back
// with plain newlines. A final newline does not produce an extra empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

bool is_group_header(const std::string& line) {
    const std::string t = trim(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// Value of `key` in `group`, as written (no unescaping).
std::optional<std::string> ini_value(const std::vector<std::string>& lines, std::string_view group,
                                     std::string_view key) {
    bool in_group = false;
    for (const auto& line : lines) {
        if (is_group_header(line)) {
            in_group = trim(line) == "[" + std::string(group) + "]";
            continue;
        }
        if (!in_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The first match wins. Only the first '=' separates key from value, so a value may
        // contain more of them. A comment such as "#Exec=x" yields the key "#Exec" and does not
        // match.
        if (trim(std::string_view(line).substr(0, eq)) == key) return trim(std::string_view(line).substr(eq + 1));
    }
    return std::nullopt;
}

// Sets `key` in `group`, adding the group or the key where missing.
std::vector<std::string> ini_set(std::vector<std::string> lines, std::string_view group, std::string_view key,
                                 const std::optional<std::string>& value) {
    const std::string header = "[" + std::string(group) + "]";
    std::optional<std::size_t> group_at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_group_header(lines[i])) {
            // The next header ends the group, so a key of the same name in another group is left
            // alone.
            if (group_at) break;
            if (trim(lines[i]) == header) group_at = i;
            continue;
        }
        if (!group_at) continue;
        const auto eq = lines[i].find('=');
        if (eq != std::string::npos && trim(std::string_view(lines[i]).substr(0, eq)) == key) {
            // Without a value the line is removed. Returning right after the erase also means the
            // shifted indices are not used again.
            if (value) {
                lines[i] = std::string(key) + "=" + *value;
            } else {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return lines;
        }
    }
    if (!value) return lines;
    const std::string entry = std::string(key) + "=" + *value;
    if (group_at) {
        // Placed directly below the header, which keeps the entry inside its group whatever blank
        // lines or groups follow.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*group_at + 1), entry);
    } else {
        // Separates the new group from existing text with one blank line, unless the file is empty
        // or already ends in one.
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back(header);
        lines.push_back(entry);
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Empty items are dropped, so the usual closing semicolon adds nothing: "a;;b;" gives a and b.
std::vector<std::string> split_list(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = value.find(';', start);
        std::string item = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty()) items.push_back(std::move(item));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

constexpr std::string_view kEntryGroup = "Desktop Entry";
constexpr std::string_view kDefaultsGroup = "Default Applications";

struct Locations {
    fs::path entry;
    fs::path mimeapps;
};

std::optional<Locations> locations(const UrlSchemeHandler& handler) {
    const auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    const auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!data || !config) return std::nullopt;
    return Locations{*data / "applications" / handler.desktop_file_id, *config / "mimeapps.list"};
}

// RFC 3986 scheme syntax; anything else could break the files' line structure.
bool valid_scheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (const char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Excluding '/' and a leading dot keeps the entry directly inside the applications directory as a
// visible file. Excluding ';' and line breaks keeps the id a single item in mimeapps.list.
bool valid_file_id(const std::string& id) {
    if (id.empty() || id[0] == '.') return false;
    for (const char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

const std::string kInvalidName = "the URL scheme or desktop entry name is invalid";

const std::string kNoHome = "the user's data and configuration directories cannot be determined";

const std::string kNoExecutable = "the running executable cannot be determined";

// An executable set in the handler takes precedence; otherwise the running program is used.
std::optional<fs::path> target_executable(const UrlSchemeHandler& handler) {
    if (!handler.executable.empty()) return handler.executable;
    auto exe = executable_path();
    if (!exe.ok()) return std::nullopt;
    return exe.value();
}

}  // namespace

// Builds the Exec value with two layers of escaping, first for the quoted argument and then for
// the entry file's string format. The path /opt/a$b becomes "/opt/a\$b" after the first and
// "/opt/a\\$b" after the second, so a backslash in the path ends up as four. Returns nullopt for
// paths with control characters or '%'.
std::optional<std::string> desktop_entry_exec(const fs::path& executable) {
    std::string quoted = "\"";
    for (const char c : executable.native()) {
        const auto u = static_cast<unsigned char>(c);
        // '%' would need "%%", which desktop readers do not undo when they
        // look the program up; such a path cannot be registered.
        if (u < 0x20 || u == 0x7F || c == '%') return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    // The field code stands outside the quotes; the launcher replaces it with the URL being
    // opened.
    quoted += "\" %u";
    // The value is itself a string of the entry format, where '\' escapes.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

// True requires both files to agree: the entry must start this executable and list the scheme, and
// the entry must be the first default. A missing file or a mismatch is a plain false, while errors
// are kept for invalid names, unknown directories or executable, and failed reads.
Result<bool> is_url_scheme_registered(const std::string& scheme, const UrlSchemeHandler& handler) {
    if (!valid_scheme(scheme) || !valid_file_id(handler.desktop_file_id)) return OsError{0, kInvalidName};
    const auto where = locations(handler);
    if (!where) return OsError{0, kNoHome};
    const auto exe = target_executable(handler);
    if (!exe) return OsError{0, kNoExecutable};
    const auto exec = desktop_entry_exec(*exe);
    if (!exec) return false;  // no entry can point to it

    const auto entry = read_file(where->entry);
    if (!entry) return entry.error();
    if (!*entry) return false;
    const auto lines = split_lines(**entry);
    // Both sides are in escaped form, so nothing has to be decoded. A missing Exec key is nullopt
    // and therefore unequal too, and a program that has moved counts as unregistered.
    if (ini_value(lines, kEntryGroup, "Exec") != exec) return false;
    const auto mime = ini_value(lines, kEntryGroup, "MimeType");
    const std::string wanted = "x-scheme-handler/" + scheme;
    bool lists_scheme = false;
    for (const auto& m : split_list(mime.value_or(""))) lists_scheme = lists_scheme || m == wanted;
    if (!lists_scheme) return false;

    const auto defaults = read_file(where->mimeapps);
    if (!defaults) return defaults.error();
    if (!*defaults) return false;
    const auto chosen = ini_value(split_lines(**defaults), kDefaultsGroup, wanted);
    const auto handlers = split_list(chosen.value_or(""));
    // The list is in order of preference, so being named behind another handler does not count.
    return !handlers.empty() && handlers.front() == handler.desktop_file_id;
}

// Returns nullopt on success and an error text otherwise. The desktop entry is overwritten as a
// whole, so calling this again after the program has moved updates the path.
std::optional<std::string> register_url_scheme(const std::string& scheme, const UrlSchemeHandler& handler) {
    if (!valid_scheme(scheme) || !valid_file_id(handler.desktop_file_id)) return kInvalidName;
    const auto where = locations(handler);
    if (!where) return kNoHome;
    const auto exe = target_executable(handler);
    if (!exe) return kNoExecutable;
    const auto exec = desktop_entry_exec(*exe);
    if (!exec) return "the executable's path cannot be written into a desktop entry";

    std::string name;
    // Control characters are dropped, because a line break in the name would start a new line in
    // the entry: "A\nB" is written as "AB".
    for (const char c : handler.name) {
        if (static_cast<unsigned char>(c) >= 0x20) name.push_back(c);
    }
    const std::string wanted = "x-scheme-handler/" + scheme;
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        name +
        "\n"
        "Exec=" +
        *exec +
        "\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=" +
        wanted + ";\n";
    // The entry goes first so that mimeapps.list does not name a file that is not there yet. If a
    // later step fails, the entry stays and a repeated call completes the registration.
    if (auto err = write_file(where->entry, entry)) return err;

    const auto defaults = read_file(where->mimeapps);
    if (!defaults) return defaults.error().text;
    // A missing file is treated as empty and gets created. An existing list for this scheme is
    // replaced by this handler alone; lines for other schemes are kept.
    auto lines = ini_set(split_lines(defaults->value_or("")), kDefaultsGroup, wanted, handler.desktop_file_id + ";");
    return write_file(where->mimeapps, join_lines(lines));
}

// Works in the reverse order of registration: the default is withdrawn before the entry it refers
// to is deleted. If rewriting mimeapps.list fails, the entry is left in place.
std::optional<std::string> unregister_url_scheme(const std::string& scheme, const UrlSchemeHandler& handler) {
    if (!valid_scheme(scheme) || !valid_file_id(handler.desktop_file_id)) return kInvalidName;
    const auto where = locations(handler);
    if (!where) return kNoHome;
    const std::string wanted = "x-scheme-handler/" + scheme;
    const auto defaults = read_file(where->mimeapps);
    if (!defaults) return defaults.error().text;
    if (*defaults) {
        auto lines = split_lines(**defaults);
        const auto handlers = split_list(ini_value(lines, kDefaultsGroup, wanted).value_or(""));
        // The default is removed only while this handler is the first choice, so a scheme the user
        // has since given to another program keeps its setting.
        if (!handlers.empty() && handlers.front() == handler.desktop_file_id) {
            if (auto err =
                    write_file(where->mimeapps, join_lines(ini_set(lines, kDefaultsGroup, wanted, std::nullopt)))) {
                return err;
            }
        }
    }
    // An entry that is already gone counts as success, so the call can be repeated.
    if (unlink(where->entry.c_str()) != 0 && errno != ENOENT) return OsError::last().text;
    return std::nullopt;
}

}  // namespace platform
