// What cachebench prints, as every test expects it: the banner, the line of
// dots that the measurement fills, and the report lines.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "report_cases.h"

inline const std::string BannerTitle = "Cache performance test";
inline const std::string BannerNotice = "Sweeps 4 KB to 640 KB of memory from address 0 against the BIOS clock tick";
// The banner's two lines and the empty line after them.
inline const std::string Banner = BannerTitle + "\r\n" + BannerNotice + "\r\n\r\n";
// "Read test" and a dot for each size, once all are measured.
inline const std::string ReadTestLine = "Read test" + std::string(BlockSizeCount, '.');

// `item` right-aligned in `width` columns; a longer item is written whole.
inline std::string InColumns(const std::string& item, size_t width) {
    return std::string(item.size() < width ? width - item.size() : 0, ' ') + item;
}

// One report line without its line end: the size in 3 columns, " KB :", the
// rate in 7 and " KB/s". `rate` is the rate's digits, or any text that stands
// for them.
inline std::string ReportLine(uint16_t sizeKb, const std::string& rate) {
    return InColumns(std::to_string(sizeKb), 3) + " KB :" + InColumns(rate, 7) + " KB/s";
}
inline std::string ReportLine(uint16_t sizeKb, int32_t rate) { return ReportLine(sizeKb, std::to_string(rate)); }

// A complete run's whole output, with `rates[i]` as the rate of the i-th
// size (BlockSizeCount of them).
inline std::string WholeReport(const std::vector<std::string>& rates) {
    std::string report = Banner + ReadTestLine + "\r\n";
    for (size_t i = 0; i < rates.size() && i < static_cast<size_t>(BlockSizeCount); ++i)
        report += ReportLine(BlockSizesKb[i], rates[i]) + "\r\n";
    return report;
}
