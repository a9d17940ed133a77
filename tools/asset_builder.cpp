#include "asset_builder/asset_builder.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <brotli/encode.h>

namespace asset_builder {
namespace fs = std::filesystem;

std::vector<SourceFile> read_directory(const fs::path& root) {
    if (!fs::is_directory(root)) throw std::runtime_error("not a directory: " + root.string());
    std::vector<SourceFile> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        SourceFile file;
        file.path = "/" + fs::relative(item.path(), root).generic_string();
        std::ifstream in(item.path(), std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + item.path().string());
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error("cannot read " + item.path().string());
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

namespace {

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    return true;
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view word) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        if (starts_with_ci(text, i, word)) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from just after its name; returns the
// position after '>' and whether a src attribute is present.
std::size_t read_attributes(std::string_view html, std::size_t i, bool& has_src) {
    has_src = false;
    while (i < html.size()) {
        while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
        if (i >= html.size()) break;
        if (html[i] == '>') return i + 1;
        std::size_t name_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
        std::string name(html.substr(name_start, i - name_start));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "src") has_src = true;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i];
                const std::size_t end = html.find(quote, i + 1);
                i = end == std::string_view::npos ? html.size() : end + 1;
            } else {
                while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
            }
        }
    }
    return html.size();
}

}  // namespace

std::vector<assets::ScriptHash> inline_script_hashes(std::string_view html) {
    std::vector<assets::ScriptHash> hashes;
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) break;
        if (html.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", lt + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t after_name = lt + 7;
        if (!starts_with_ci(html, lt, "<script") || after_name >= html.size() ||
            !(is_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
            i = lt + 1;
            continue;
        }
        bool has_src = false;
        const std::size_t body_start = read_attributes(html, after_name, has_src);
        std::size_t body_end = find_ci(html, body_start, "</script");
        if (body_end == std::string_view::npos) body_end = html.size();
        if (!has_src) {
            const std::string_view body = html.substr(body_start, body_end - body_start);
            hashes.push_back(
                {assets::ScriptHash::Kind::Script,
                 assets::csp_sha256_source({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})});
        }
        i = body_end;
        if (i < html.size()) i += 8;
    }
    return hashes;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                               out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_html(std::string_view path) { return ends_with(path, ".html") || ends_with(path, ".htm"); }

}  // namespace

BuiltTable build_table(const std::vector<SourceFile>& files, int quality) {
    BuiltTable table;
    std::vector<std::string> paths;
    std::vector<std::string> page_paths;
    for (const SourceFile& file : files) {
        paths.push_back(file.path);
        table.assets.push_back({file.path, brotli_compress(file.bytes, quality)});
        if (ends_with(file.path, ".js")) {
            table.global_hashes.push_back({assets::ScriptHash::Kind::Script, assets::csp_sha256_source(file.bytes)});
        }
        if (is_html(file.path)) {
            const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
            table.pages.emplace_back(file.path, inline_script_hashes(text));
            page_paths.push_back(file.path);
        }
    }
    std::sort(table.global_hashes.begin(), table.global_hashes.end(),
              [](const assets::ScriptHash& a, const assets::ScriptHash& b) { return a.text < b.text; });
    table.asset_layout = assets::build_perfect_hash(paths);
    table.page_layout = assets::build_perfect_hash(page_paths);
    return table;
}

assets::AssetTable to_asset_table(const BuiltTable& table) {
    return assets::AssetTable::from_owned(table.asset_layout.key, table.asset_layout.pairs, table.assets,
                                          table.asset_layout.order, table.global_hashes, table.page_layout.key,
                                          table.page_layout.pairs, table.pages, table.page_layout.order);
}

std::string cpp_string_literal(std::string_view bytes) {
    std::string out = "\"";
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            ++line;
        } else {
            // Three-digit octal escapes never swallow the character after them.
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
            line += 4;
        }
        if (line >= 160) {
            out += "\"\n\"";
            line = 0;
        }
    }
    out += '"';
    return out;
}

namespace {

std::string hex64(std::uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value << "ULL";
    return out.str();
}

std::string pairs_text(const std::vector<assets::Displacement>& pairs) {
    std::string out = "{";
    for (const auto& pair : pairs) out += "{" + std::to_string(pair.d1) + "u, " + std::to_string(pair.d2) + "u}, ";
    return out + "}";
}

std::string hashes_text(const std::vector<assets::ScriptHash>& hashes) {
    std::string out = "{";
    for (const auto& hash : hashes) {
        out += std::string("{assets::ScriptHash::Kind::") +
               (hash.kind == assets::ScriptHash::Kind::Script ? "Script" : "Style") + ", " +
               cpp_string_literal(hash.text) + "},\n";
    }
    return out + "}";
}

}  // namespace

std::string emit_cpp(const BuiltTable& table) {
    std::string out;
    out += "// Generated at build time from the built page. Do not edit.\n";
    out += "#include <cstdint>\n#include <span>\n#include <string_view>\n\n#include \"assets/embedded.hpp\"\n\n";
    out += "namespace {\n\n";
    for (std::size_t i = 0; i < table.assets.size(); ++i) {
        const auto& data = table.assets[i].compressed;
        out += "// " + std::to_string(i) + ": " + std::to_string(data.size()) + " bytes\n";
        out += "const char asset_" + std::to_string(i) + "[] =\n" +
               cpp_string_literal({reinterpret_cast<const char*>(data.data()), data.size()}) + ";\n\n";
    }
    out +=
        "template <std::size_t N>\nstd::span<const std::uint8_t> bytes(const char (&data)[N]) {\n"
        "  return {reinterpret_cast<const std::uint8_t*>(data), N - 1};\n}\n\n";
    out += "}  // namespace\n\nnamespace assets {\n\n";
    out += "const AssetTable& embedded_asset_table() {\n  static const AssetTable table = [] {\n";
    out += "    AssetTableData data;\n";
    out += "    data.asset_key = " + hex64(table.asset_layout.key) + ";\n";
    out += "    data.asset_pairs = " + pairs_text(table.asset_layout.pairs) + ";\n";
    out += "    data.assets = {\n";
    for (std::size_t index : table.asset_layout.order) {
        const auto& path = table.assets[index].path;
        out += "        {std::string_view(" + cpp_string_literal(path) + ", " + std::to_string(path.size()) +
               "), bytes(asset_" + std::to_string(index) + ")},\n";
    }
    out += "    };\n";
    out += "    data.global_hashes = " + hashes_text(table.global_hashes) + ";\n";
    out += "    data.page_key = " + hex64(table.page_layout.key) + ";\n";
    out += "    data.page_pairs = " + pairs_text(table.page_layout.pairs) + ";\n";
    out += "    data.pages = {\n";
    for (std::size_t index : table.page_layout.order) {
        const auto& page = table.pages[index];
        out += "        {std::string_view(" + cpp_string_literal(page.first) + ", " +
               std::to_string(page.first.size()) + "), " + hashes_text(page.second) + "},\n";
    }
    out += "    };\n    return AssetTable(std::move(data));\n  }();\n  return table;\n}\n\n}  // namespace assets\n";
    return out;
}

}  // namespace asset_builder
