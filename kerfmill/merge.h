// The boot sector merge: new boot code from one image, the disk parameters
// of another, written back over the second image's first sector.
#pragma once

#include <stdint.h>

#include "platform.h"

constexpr uint16_t SectorBytes = 512;

extern uint8_t BootSector[SectorBytes];
extern uint8_t TargetSector[SectorBytes];
extern const char OemName[8];

// Splits the command tail into arguments: runs of characters above 20h, with
// no quoting. Stores up to `capacity` of them and returns how many there are
// (65535 for that many or more).
uint16_t SplitCommandTail(TextSpan* arguments, uint16_t capacity);

// Puts the target's parameter block (bytes 3-61) into BootSector, then the
// OEM name over bytes 3-10 and FFh into the drive number at byte 36.
void MergeSectors();

void MergeRun();
