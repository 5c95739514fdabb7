// Every code a run can end with, in one table: DOS's error codes as its
// services return them, the run-time stop's own codes, and the exit
// statuses that are no stop's code. The platforms, the tools and the tests
// all name them from here.
#pragma once

#include <stdint.h>

// DOS error codes (INT 21h returns them with the carry flag set).
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t TooManyOpenFiles = 4;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t NotEnoughMemory = 8;
constexpr uint16_t SeekError = 25;
constexpr uint16_t SharingViolation = 32;

// A critical error (INT 24h) fails the call with 150 plus its number.
constexpr uint16_t CriticalErrorBase = 150;
constexpr uint16_t WriteProtected = CriticalErrorBase + 0x00;
constexpr uint16_t WriteFault = CriticalErrorBase + 0x0A;
constexpr uint16_t ReadFault = CriticalErrorBase + 0x0B;
constexpr uint16_t GeneralFailure = CriticalErrorBase + 0x0C;

// The run-time stop's own codes.
constexpr uint16_t ShortReadError = 100;   // a read brought fewer bytes than asked
constexpr uint16_t ShortWriteError = 101;  // a write stored fewer bytes than asked
constexpr uint16_t DivideFaultError = 200;
constexpr uint16_t FloatOverflowError = 205;
constexpr uint16_t InvalidOperationError = 207;

// Exit statuses that are no stop's code.
constexpr uint8_t UsageStatus = 1;
constexpr uint8_t OldProcessorStatus = 252;  // DOS only: older than an 80386
constexpr uint8_t KeyboardBreakStatus = 255;
