// kt_asset_table_gen <front-end dir> <output.cpp> [brotli quality]
#include <fstream>
#include <iostream>

#include "asset_builder/asset_builder.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: kt_asset_table_gen <front-end dir> <output.cpp> [quality]\n";
        return 2;
    }
    try {
        const int quality = argc == 4 ? std::stoi(argv[3]) : 11;
        const auto files = asset_builder::read_directory(argv[1]);
        const std::string text = asset_builder::emit_cpp(asset_builder::build_table(files, quality));
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "kt_asset_table_gen: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "kt_asset_table_gen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
