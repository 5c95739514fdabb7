#include "merge.h"

#include "console.h"
#include "io_error.h"
#include "runtime.h"

uint8_t BootSector[SectorBytes];
uint8_t TargetSector[SectorBytes];
const char OemName[8] = {'k', 'e', 'r', 'f', 'm', 'i', 'l', 'l'};

namespace {

constexpr uint16_t ParametersStart = 3;  // OEM name, BIOS parameter block, extended block
constexpr uint16_t ParametersEnd = 62;
constexpr uint16_t DriveNumberOffset = 36;
constexpr uint8_t DriveNumber = 0xFF;

uint16_t FileHandle;

bool IsArgumentChar(char c) { return static_cast<unsigned char>(c) > 0x20; }

// A file shorter than a sector fails with 100; the bytes that did come are
// not used. A failed call has set its own code already, which stays.
void ReadSector(uint8_t* sector) {
    uint16_t got = 0;
    SetIoError(DosRead(FileHandle, sector, SectorBytes, &got));
    if (got < SectorBytes) SetIoError(ShortReadError);
}

void WriteSector(const uint8_t* sector) {
    uint16_t written = 0;
    SetIoError(DosWrite(FileHandle, sector, SectorBytes, &written));
    if (written < SectorBytes) SetIoError(ShortWriteError);
}

}  // namespace

// The pieces of the tail are joined by a space, which separates, so no
// argument spans two pieces.
uint16_t SplitCommandTail(TextSpan* arguments, uint16_t capacity) {
    uint16_t count = 0;
    for (uint32_t piece = 0; piece < CommandTailPieceCount(); ++piece) {
        TextSpan text = CommandTailPiece(piece);
        for (uint32_t at = 0; at < text.Length;) {
            if (!IsArgumentChar(text.Text[at])) {
                ++at;
                continue;
            }
            uint32_t start = at;
            while (at < text.Length && IsArgumentChar(text.Text[at])) ++at;
            if (count < capacity) arguments[count] = TextSpan{text.Text + start, at - start};
            // Stays at its highest value rather than wrap round to a count
            // that looks right.
            if (count < UINT16_MAX) ++count;
        }
    }
    return count;
}

void MergeSectors() {
    for (uint16_t at = ParametersStart; at < ParametersEnd; ++at) BootSector[at] = TargetSector[at];
    for (uint16_t at = 0; at < sizeof OemName; ++at)
        BootSector[ParametersStart + at] = static_cast<uint8_t>(OemName[at]);
    BootSector[DriveNumberOffset] = DriveNumber;
}

// Every step that writes text or touches a file is followed by its own
// check, so the stop's location tells which step failed.
void MergeRun() {
    TextSpan arguments[2];
    if (SplitCommandTail(arguments, 2) != 2) {
        Write("Usage: kerfmill boot.img bootsec.img");
        CheckIo();
        EndRun(UsageStatus);
    }
    // The progress line's first word is "lorimast", fixed text that whatever
    // reads the output matches byte for byte; it is not the tool's name
    // misspelt.
    Write("lorimast read ", arguments[0]);
    CheckIo();
    SetIoError(DosOpen(arguments[0], OpenFor::Reading, &FileHandle));
    CheckIo();
    ReadSector(BootSector);
    CheckIo();
    SetIoError(DosClose(FileHandle));
    CheckIo();
    Write(' ', arguments[1]);
    CheckIo();
    SetIoError(DosOpen(arguments[1], OpenFor::Rewriting, &FileHandle));
    CheckIo();
    ReadSector(TargetSector);
    CheckIo();
    MergeSectors();
    Write(" write");
    CheckIo();
    // The read left the file at 512; the sector goes back over bytes 0-511
    // through the same handle, so the file keeps its length.
    SetIoError(DosSeekFromStart(FileHandle, 0));
    CheckIo();
    WriteSector(BootSector);
    CheckIo();
    SetIoError(DosClose(FileHandle));
    CheckIo();
}
