// Codes the start-up code needs before any C++ runs, as the assembler reads
// them; entry.cpp checks them against codes.h when it compiles.
#pragma once

// The exit status of a run on a processor older than the 80386.
#define OLD_PROCESSOR_STATUS 252

// The exit status of a run ended by a keyboard break.
#define KEYBOARD_BREAK_STATUS 255
