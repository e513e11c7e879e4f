#include "error.h"

#include <array>

namespace platform {

namespace {

struct KindRow {
    ErrorKind Which;
    int Status;
    const char* Cause;
    int Rank; // larger is worse
};

// The one table of the kinds.
constexpr std::array<KindRow, 8> Kinds = {{
    {ErrorKind::None, 0, "ok", 0},
    {ErrorKind::Usage, 2, "usage", 1},
    {ErrorKind::Differs, 1, "differs", 2},
    {ErrorKind::NoChip, 4, "no-chip", 3},
    {ErrorKind::File, 5, "file", 4},
    {ErrorKind::Port, 3, "port", 5},
    {ErrorKind::Bus, 3, "bus", 5},
    {ErrorKind::Interrupted, 130, "interrupted", 6},
}};

const KindRow& Row(ErrorKind kind) {
    for (const KindRow& row : Kinds)
        if (row.Which == kind)
            return row;
    return Kinds.back();
}

// The kind an exit status stands for (the first of the table with it).
const KindRow& RowOf(int status) {
    if (status >= 128)
        return Row(ErrorKind::Interrupted);
    for (const KindRow& row : Kinds)
        if (row.Status == status)
            return row;
    return Row(ErrorKind::Interrupted);
}

} // namespace

int ExitStatus(ErrorKind kind, int signal) {
    if (kind == ErrorKind::Interrupted && signal > 0)
        return 128 + signal;
    return Row(kind).Status;
}

const char* CauseName(ErrorKind kind) {
    return Row(kind).Cause;
}

ErrorKind Worse(ErrorKind a, ErrorKind b) {
    return Row(b).Rank > Row(a).Rank ? b : a;
}

int WorseStatus(int a, int b) {
    return RowOf(b).Rank > RowOf(a).Rank ? b : a;
}

} // namespace platform
