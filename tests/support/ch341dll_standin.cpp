/*
 * Keeps a process-wide list of emulated boards and serves the driver's exported calls from it by
 * device index. StandInReset fills the list, so before it no index can be opened. Data calls need
 * a present, open board and pass their bytes to its bulk transfers.
 */
#include "support/ch341dll_standin.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Board is given a raw pointer to Chip; members are destroyed in reverse order, so the board goes
// first.
struct Emulated {
    std::unique_ptr<sim::Eeprom24LC> Chip;
    std::unique_ptr<sim::Ch341aDevice> Board;
    bool Open = false;
};
std::vector<Emulated> Boards;
StandInBoard First;

// A board marked Gone is answered like an index out of range: null.
Emulated* Find(ULONG index) {
    return index < Boards.size() && !Boards[index].Board->Gone ? &Boards[index] : nullptr;
}

} // namespace

extern "C" {

// Each reset destroys the earlier boards, so Board and Chip pointers copied before it dangle.
__declspec(dllexport) StandInBoard* StandInReset(int boards, const char* chipType) {
    Boards.clear();
    First = {};
    for (int i = 0; i < boards; ++i) {
        Emulated e;
        if (chipType)
            e.Chip = std::make_unique<sim::Eeprom24LC>(*sim::FindChipType(chipType), 0);
        e.Board = std::make_unique<sim::Ch341aDevice>(e.Chip.get());
        Boards.push_back(std::move(e));
    }
    if (!Boards.empty()) {
        First.Board = Boards[0].Board.get();
        First.Chip = Boards[0].Chip.get();
    }
    return &First;
}

__declspec(dllexport) HANDLE WINAPI CH341OpenDevice(ULONG index) {
    Emulated* e = Find(index);
    if (!e || e->Open)
        return INVALID_HANDLE_VALUE;
    e->Open = true;
    ++First.Opens;
    // Any handle but INVALID_HANDLE_VALUE: the callers use the index.
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(index + 1));
}

__declspec(dllexport) VOID WINAPI CH341CloseDevice(ULONG index) {
    // Checked by range alone, not through Find, so a board that is Gone can still be closed.
    if (index < Boards.size())
        Boards[index].Open = false;
}

__declspec(dllexport) BOOL WINAPI CH341SetTimeout(ULONG index, ULONG, ULONG) {
    return Find(index) != nullptr;
}

__declspec(dllexport) BOOL WINAPI CH341WriteData(ULONG index, PVOID buffer, PULONG length) {
    Emulated* e = Find(index);
    if (!e || !e->Open)
        return FALSE;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (!e->Board->BulkOut(std::span<const std::uint8_t>(bytes, *length)))
        return FALSE;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI CH341ReadData(ULONG index, PVOID buffer, PULONG length) {
    Emulated* e = Find(index);
    if (!e || !e->Open)
        return FALSE;
    // *length goes in as the count asked for and comes back as the count received.
    const auto got = e->Board->BulkIn(*length);
    if (!got || got->empty())
        return FALSE; // gone, or the read timed out with nothing to read
    std::memcpy(buffer, got->data(), got->size());
    *length = static_cast<ULONG>(got->size());
    return TRUE;
}

} // extern "C"
