// kt_embed_resources <icon.png> <minisign public-key file> <output.cpp>
// Compiles the window icon and the updater's public key into the program's
// configuration: the icon as bytes, the key file as the base64 text the
// updater settings carry.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "asset_builder/asset_builder.hpp"

namespace {

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string base64(const std::string& bytes) {
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kt_embed_resources <icon.png> <pubkey file> <output.cpp>\n";
        return 2;
    }
    std::string icon, key;
    if (!read_file(argv[1], icon)) {
        std::cerr << "kt_embed_resources: cannot read " << argv[1] << "\n";
        return 1;
    }
    if (!read_file(argv[2], key)) {
        std::cerr << "kt_embed_resources: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << "// Generated at build time from the icon and the updater key file. Do not edit.\n"
        << "#include <cstddef>\n#include <string_view>\n\n"
        << "namespace app::config::generated {\n\n"
        << "extern const unsigned char window_icon_png[];\nextern const std::size_t window_icon_png_size;\n"
        << "extern const std::string_view updater_pubkey_base64;\n\n"
        << "const unsigned char window_icon_png[] = {";
    for (std::size_t i = 0; i < icon.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(icon[i])) << ",";
    }
    out << "\n};\nconst std::size_t window_icon_png_size = " << icon.size() << ";\n"
        << "const std::string_view updater_pubkey_base64 = " << asset_builder::cpp_string_literal(base64(key))
        << ";\n\n}  // namespace app::config::generated\n";
    if (!out.flush()) {
        std::cerr << "kt_embed_resources: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
