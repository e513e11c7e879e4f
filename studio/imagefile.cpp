/*
 * Moves bytes between files and a buffer as long as the chip: loading lays a parsed image over
 * erased bytes, saving writes the buffer raw or as hex text from address 0. Both return the
 * problem's text, or nothing on success.
 */
#include "studio/imagefile.h"

#include "image/hexfile.h"
#include "image/srecord.h"

#include <algorithm>

namespace studio {

std::optional<std::string> LoadBufferFile(const std::string& fileName, const chip::ChipInfo& chip,
                                          LoadedFile& loaded) {
    chip::Image image;
    chip::Format used = chip::Format::Raw;
    if (auto problem = chip::LoadImage(fileName, chip::Format::Auto, 0, std::nullopt, chip.Capacity,
                                       chip.Name, image, &used))
        return problem.Text;
    // Until here loaded is untouched, so a failed load leaves the caller's data alone. The copies
    // below have no bound of their own: they rely on LoadImage, which was given the capacity.
    loaded.Bytes.assign(chip.Capacity, 0xFF);
    for (const chip::Segment& segment : image)
        std::copy(segment.Bytes.begin(), segment.Bytes.end(),
                  loaded.Bytes.begin() + segment.Address);
    loaded.Format = used;
    loaded.FileBytes = chip::ByteCount(image);
    return std::nullopt;
}

std::optional<std::string> SaveBufferFile(const std::string& fileName, chip::Format format,
                                          std::span<const std::uint8_t> bytes) {
    // Settles Auto first, since the comparison below needs the real format.
    format = chip::FormatFor(fileName, format);
    chip::OutputFile file;
    if (auto problem = file.Create(fileName))
        return problem;
    if (format == chip::Format::Hex || format == chip::Format::SRecord) {
        const std::string text = format == chip::Format::Hex ? chip::FormatIntelHex(0, bytes)
                                                             : chip::FormatSRecords(0, bytes);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
        return file.Commit(std::span<const std::uint8_t>(begin, text.size()));
    }
    return file.Commit(bytes);
}

} // namespace studio
