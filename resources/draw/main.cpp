// Makes the program's pictures from their drawings: the schematic bitmap, the icon as a Windows
// icon file and as PNG files of each size. Run by the build; the output folder is its argument.
// A drafting fault in the schematic fails the build; the pictures are still written, so that
// the fault can be looked at.
#include "encode.h"
#include "icon.h"
#include "schematic.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

bool Write(const std::string& path, const draw::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "drawresources: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: drawresources <output folder>\n";
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";

    const draw::SchematicDrawing schematic = draw::DrawSchematic();
    for (const std::string& problem : schematic.problems)
        std::cerr << "drawresources: schematic: " << problem << "\n";
    bool ok = Write(dir + "schematic.bmp", draw::EncodeBmp24(schematic.picture)) &&
              schematic.problems.empty();

    try {
        std::vector<draw::RgbaImage> icons;
        for (int size : draw::IconSizes) {
            icons.push_back(draw::DrawIcon(size));
            ok = Write(dir + "mainicon_" + std::to_string(size) + ".png",
                       draw::EncodePng(icons.back())) &&
                 ok;
        }
        ok = Write(dir + "mainicon.ico", draw::EncodeIco(icons)) && ok;
    } catch (const std::runtime_error& e) {
        std::cerr << "drawresources: " << e.what() << "\n";
        return 1;
    }
    return ok ? 0 : 1;
}
