// End-to-end cases for kerfmill, shared by the tests of the Linux and the DOS
// programs. Every case runs in an empty folder that holds BOOT.IMG and
// TARGET.IMG as the case lays them out (8.3 names, so DOS can hold them).
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codes.h"

constexpr int NoFile = -1;

struct KerfmillCase {
    const char* Name;
    // The arguments as a Linux shell hands them over; DOS gets them joined by
    // one space as its command tail.
    std::vector<std::string> Arguments;
    int BootBytes = 600;     // NoFile: BOOT.IMG does not exist
    int TargetBytes = 1536;  // NoFile: TARGET.IMG does not exist
    bool ReadOnlyBoot = false;
    bool ReadOnlyTarget = false;
    // What standard output holds, up to any run-time stop message.
    std::string Text;
    // 0 after a complete run, 1 after the usage text, else the stop's code.
    int Status = 0;
    // Both arguments name TARGET.IMG, so it is its own boot image.
    bool SamePath = false;
};

inline const char* const UsageText = "Usage: kerfmill boot.img bootsec.img";
inline const char* const CompleteText = "lorimast read BOOT.IMG TARGET.IMG write";

inline const std::vector<KerfmillCase>& KerfmillCases() {
    static const std::vector<KerfmillCase> cases = {
        {.Name = "no arguments", .Arguments = {}, .Text = UsageText, .Status = UsageStatus},
        {.Name = "one argument", .Arguments = {"BOOT.IMG"}, .Text = UsageText, .Status = UsageStatus},
        {.Name = "three arguments",
         .Arguments = {"BOOT.IMG", "TARGET.IMG", "X"},
         .Text = UsageText,
         .Status = UsageStatus},
        {.Name = "quoted path splits at its space",
         .Arguments = {"\"BOOT X.IMG\"", "TARGET.IMG"},
         .Text = UsageText,
         .Status = UsageStatus},
        {.Name = "tabs and runs of spaces separate",
         .Arguments = {" \tBOOT.IMG\t ", "  TARGET.IMG  "},
         .Text = CompleteText},
        {.Name = "complete run", .Arguments = {"BOOT.IMG", "TARGET.IMG"}, .Text = CompleteText},
        {.Name = "exact sectors",
         .Arguments = {"BOOT.IMG", "TARGET.IMG"},
         .BootBytes = 512,
         .TargetBytes = 512,
         .Text = CompleteText},
        {.Name = "same path twice",
         .Arguments = {"TARGET.IMG", "TARGET.IMG"},
         .Text = "lorimast read TARGET.IMG TARGET.IMG write",
         .SamePath = true},
        {.Name = "short boot image",
         .Arguments = {"BOOT.IMG", "TARGET.IMG"},
         .BootBytes = 511,
         .Text = "lorimast read BOOT.IMG",
         .Status = ShortReadError},
        {.Name = "short target image",
         .Arguments = {"BOOT.IMG", "TARGET.IMG"},
         .TargetBytes = 511,
         .Text = "lorimast read BOOT.IMG TARGET.IMG",
         .Status = ShortReadError},
        {.Name = "missing boot image",
         .Arguments = {"MISSING.IMG", "TARGET.IMG"},
         .Text = "lorimast read MISSING.IMG",
         .Status = FileNotFound},
        {.Name = "missing target image",
         .Arguments = {"BOOT.IMG", "MISSING.IMG"},
         .Text = "lorimast read BOOT.IMG MISSING.IMG",
         .Status = FileNotFound},
        {.Name = "missing directory",
         .Arguments = {"NODIR/BOOT.IMG", "TARGET.IMG"},
         .Text = "lorimast read NODIR/BOOT.IMG",
         .Status = PathNotFound},
        {.Name = "directory as target",
         .Arguments = {"BOOT.IMG", "FOLDER"},
         .Text = "lorimast read BOOT.IMG FOLDER",
         .Status = AccessDenied},
        {.Name = "read-only boot image",
         .Arguments = {"BOOT.IMG", "TARGET.IMG"},
         .ReadOnlyBoot = true,
         .Text = "lorimast read BOOT.IMG",
         .Status = AccessDenied},
        {.Name = "read-only target image",
         .Arguments = {"BOOT.IMG", "TARGET.IMG"},
         .ReadOnlyTarget = true,
         .Text = "lorimast read BOOT.IMG TARGET.IMG",
         .Status = AccessDenied},
    };
    return cases;
}

inline bool RunsToTheEnd(const KerfmillCase& c) { return c.Status == 0; }

inline bool NeedsUnprivilegedUser(const KerfmillCase& c) { return c.ReadOnlyBoot || c.ReadOnlyTarget; }

// Distinct byte patterns, so a byte taken from the wrong image shows.
inline std::vector<uint8_t> BootImageBytes(int size) {
    std::vector<uint8_t> bytes(size < 0 ? 0 : size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

inline std::vector<uint8_t> TargetImageBytes(int size) {
    std::vector<uint8_t> bytes(size < 0 ? 0 : size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

// Makes `folder` as the case wants it: BOOT.IMG, TARGET.IMG, FOLDER, modes.
inline void LayOutCase(const std::string& folder, const KerfmillCase& c) {
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    std::filesystem::create_directories(folder + "/FOLDER");
    if (c.BootBytes != NoFile) write("BOOT.IMG", BootImageBytes(c.BootBytes));
    if (c.TargetBytes != NoFile) write("TARGET.IMG", TargetImageBytes(c.TargetBytes));
    if (c.ReadOnlyBoot) chmod((folder + "/BOOT.IMG").c_str(), 0444);
    if (c.ReadOnlyTarget) chmod((folder + "/TARGET.IMG").c_str(), 0444);
}

// The target as a complete run leaves it: boot code and jump from the boot
// image, the target's own parameters, "kerfmill" over the OEM name, FFh in
// the drive number, and everything past the first sector untouched.
inline std::vector<uint8_t> MergedTarget(const std::vector<uint8_t>& boot, const std::vector<uint8_t>& target) {
    std::vector<uint8_t> merged = target;
    for (size_t i = 0; i < 512; ++i) {
        bool parameters = (i >= 11 && i <= 35) || (i >= 37 && i <= 61);
        if (!parameters) merged[i] = boot[i];
    }
    const char* oem = "kerfmill";
    for (size_t i = 0; i < 8; ++i) merged[3 + i] = static_cast<uint8_t>(oem[i]);
    merged[36] = 0xFF;
    return merged;
}

// What TARGET.IMG holds after the case: merged after a complete run,
// unchanged after any failure.
inline std::vector<uint8_t> ExpectedTarget(const KerfmillCase& c) {
    std::vector<uint8_t> target = TargetImageBytes(c.TargetBytes);
    if (!RunsToTheEnd(c)) return target;
    return MergedTarget(c.SamePath ? target : BootImageBytes(c.BootBytes), target);
}
