#include "chip_file.h"

#include "platform/exceptions.h"
#include "platform/files.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace sim {

namespace fs = std::filesystem;

namespace {

// Our file names are UTF-8 on every system.
fs::path PathOf(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

} // namespace

ChipFile::ChipFile(std::string fileName) : Name(platform::ExpandFileName(fileName)) {}

ChipFile::~ChipFile() {
    if (Lock) {
        Lock.reset();
        platform::RemoveFile(Name + ".lock"); // left alone if another has taken it meanwhile
    }
}

std::optional<std::vector<std::uint8_t>> ChipFile::Open(const ChipType& type, std::string& error,
                                                        bool& inUse) {
    inUse = false;
    std::vector<std::uint8_t> image(type.Capacity, 0xFF);
    std::error_code ec;
    if (!fs::is_directory(PathOf(Name).parent_path(), ec)) {
        error = "Cannot create file " + Quoted(Name) + ". Its folder does not exist";
        return std::nullopt;
    }
    try {
        Lock = std::make_unique<platform::TFileStream>(Name + ".lock",
                                                       platform::FileMode::CreateReadWrite);
    } catch (const platform::Exception& e) {
        error = e.what();
        inUse = error.find(platform::FileInUseReason) != std::string::npos;
        return std::nullopt;
    }
    const fs::file_status status = fs::status(PathOf(Name), ec);
    if (status.type() == fs::file_type::not_found) {
        if (!Save(image, error))
            return std::nullopt;
        return image;
    }
    if (ec) {
        error = "Cannot open file " + Quoted(Name) + ". " + ec.message();
        return std::nullopt;
    }
    if (fs::is_directory(status)) {
        error = "Cannot open file " + Quoted(Name) + ". It is a folder";
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        error = "Cannot open file " + Quoted(Name) + ". It is not a regular file";
        return std::nullopt;
    }
    try {
        // Opened for writing too: a file that cannot be saved is refused now, not later.
        platform::TFileStream file(Name, platform::FileMode::OpenReadWrite);
        const std::int64_t size = file.Size();
        if (size < 0) {
            error = "Cannot open file " + Quoted(Name) + ". Its size cannot be read";
            return std::nullopt;
        }
        if (size > static_cast<std::int64_t>(type.Capacity)) {
            error = Quoted(Name) + " holds " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(type.Capacity) + " of a " + type.Name;
            return std::nullopt;
        }
        file.ReadBuffer(image.data(), static_cast<std::int32_t>(size));
    } catch (const platform::Exception& e) {
        error = e.what();
        return std::nullopt;
    }
    return image;
}

bool ChipFile::Save(const std::vector<std::uint8_t>& image, std::string& error) {
    const std::string temp = Name + ".tmp";
    try {
        platform::TFileStream file(temp, platform::FileMode::CreateReadWrite);
        const auto size = static_cast<std::int32_t>(image.size());
        if (file.Write(image.data(), size) != size) {
            error = "Cannot write file " + Quoted(temp) + ". The disk may be full";
        }
    } catch (const platform::Exception& e) {
        error = e.what();
        return false;
    }
    std::error_code ec;
    if (!error.empty()) {
        fs::remove(PathOf(temp), ec);
        return false;
    }
    // The new file keeps the old one's permissions.
    const fs::file_status old = fs::status(PathOf(Name), ec);
    if (!ec && fs::exists(old))
        fs::permissions(PathOf(temp), old.permissions(), ec);
    fs::rename(PathOf(temp), PathOf(Name), ec);
    if (ec) {
        error = "Cannot create file " + Quoted(Name) + ". " + ec.message();
        fs::remove(PathOf(temp), ec);
        return false;
    }
    return true;
}

namespace {

// The programmers open on a file now, by the file's full path. Ports are opened from several
// threads at once when a command runs on several ports: the lock guards the map.
std::map<std::string, std::weak_ptr<SimProgrammer>>& FilePorts() {
    static std::map<std::string, std::weak_ptr<SimProgrammer>> ports;
    return ports;
}
std::mutex FilePortsLock;

std::string TypeList() {
    std::string list;
    for (const auto& t : ChipTypes())
        list += (list.empty() ? "" : ", ") + t.Name;
    return list;
}

} // namespace

std::shared_ptr<platform::VirtualPort> ResolveFilePort(const std::string& name,
                                                       platform::SerialError& error) {
    constexpr std::size_t prefix = 4; // "sim:"
    const std::string rest = name.substr(prefix);
    const std::size_t colon = rest.find(':');
    const std::string typeName = rest.substr(0, colon);
    const auto type = FindChipType(typeName);
    if (!type) {
        error = {platform::ErrPortUnusable, Quoted(name) + ": no simulated chip is called " +
                                                Quoted(typeName) + " (there are " + TypeList() +
                                                ")"};
        return nullptr;
    }
    if (colon == std::string::npos || colon + 1 == rest.size()) {
        error = {platform::ErrPortUnusable,
                 Quoted(name) + ": the file for the chip's contents is missing (sim:" + type->Name +
                     ":FILE)"};
        return nullptr;
    }
    auto file = std::make_unique<ChipFile>(rest.substr(colon + 1));
    std::lock_guard guard(FilePortsLock);
    auto& ports = FilePorts();
    std::erase_if(ports, [](const auto& entry) { return entry.second.expired(); });
    if (auto live = ports[file->FileName()].lock())
        return live; // held, so its Open refuses a second holder
    std::string why;
    bool inUse = false;
    auto image = file->Open(*type, why, inUse);
    if (!image) {
        error = {inUse ? platform::ErrPortInUse : platform::ErrPortUnusable, why};
        return nullptr;
    }
    auto programmer = std::make_shared<SimProgrammer>(*type, std::make_shared<MonotonicClock>());
    programmer->Chip().Memory() = std::move(*image);
    ports[file->FileName()] = programmer;
    programmer->KeepContentsIn(std::move(file));
    return programmer;
}

std::shared_ptr<SimProgrammer> OpenFilePort(const std::string& fileName) {
    std::lock_guard guard(FilePortsLock);
    auto it = FilePorts().find(platform::ExpandFileName(fileName));
    return it == FilePorts().end() ? nullptr : it->second.lock();
}

} // namespace sim
