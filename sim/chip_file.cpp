#include "chip_file.h"

#include "platform/exceptions.h"
#include "platform/files.h"
#include "sim/port_name.h"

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
    return "'" + name + "'";
}

} // namespace

ChipFile::ChipFile(std::string fileName)
    : Name(platform::ExpandFileName(fileName)), Given(std::move(fileName)) {}

ChipFile::~ChipFile() = default;

std::optional<std::vector<std::uint8_t>> ChipFile::Open(const ChipType& type, std::string& error,
                                                        bool& inUse) {
    inUse = false;
    std::vector<std::uint8_t> image(type.Capacity, 0xFF);
    std::error_code ec;
    if (!fs::is_directory(PathOf(Name).parent_path(), ec)) {
        const fs::path folder = PathOf(Given).parent_path();
        const std::u8string shown = folder.u8string();
        error = Quoted(Given) + " cannot be created: there is no folder " +
                Quoted(std::string(shown.begin(), shown.end()));
        return std::nullopt;
    }
    try {
        const bool created = !fs::exists(fs::symlink_status(PathOf(Name), ec));
        Held = std::make_unique<platform::HeldFile>(Name);
        const std::int64_t size = Held->Size();
        if (size < 0) {
            error = "the size of " + Quoted(Given) + " cannot be read";
        } else if (size > static_cast<std::int64_t>(type.Capacity)) {
            error = Quoted(Given) + " holds " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(type.Capacity) + " of a " + type.Name;
        } else {
            Held->ReadStart(image.data(), static_cast<std::int32_t>(size));
            if (!created || Save(image, error))
                return image;
            // The hold made the file empty, to be filled by that first save: a file we could
            // not fill goes, while we still hold it, so that nobody finds it empty.
            if (Held->Size() == 0) {
                std::error_code ignored;
                fs::remove(PathOf(Held->FileName()), ignored);
            }
        }
    } catch (const platform::Exception& e) {
        inUse = std::string(e.what()).find(platform::HeldFileInUse) != std::string::npos;
        error =
            Quoted(Given) + (inUse ? " is held by another program"
                                   : " cannot be opened: " + platform::FileErrorReason(e.what()));
    }
    Held.reset();
    return std::nullopt;
}

bool ChipFile::Save(const std::vector<std::uint8_t>& image, std::string& error) {
    try {
        Held->Replace(image);
    } catch (const platform::Exception& e) {
        error = Quoted(Given) + " cannot be saved: " + platform::FileErrorReason(e.what());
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
    const auto parts = ParsePortName(name);
    const std::string typeName = parts ? parts->Type : name;
    const auto type = FindChipType(typeName);
    if (!type) {
        error = {platform::ErrNoSuchModel, "no simulated chip is called " + Quoted(typeName) +
                                               " (there are " + TypeList() + ")"};
        return nullptr;
    }
    if (!parts || parts->File.empty()) {
        error = {platform::ErrPortUnusable,
                 "the file for the chip's contents is missing (sim:" + type->Name + ":FILE)"};
        return nullptr;
    }
    auto file = std::make_unique<ChipFile>(parts->File);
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
