// The DOS programs as a user runs them: in DOSBox, with standard output
// redirected to a file. Each session starts DOSBox once and runs a batch of
// commands; every command's output and exit status land in files that the
// tests read afterwards.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "kerfmill_cases.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

std::string TextOf(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The text of a DOS batch file: every line ends with CR LF.
std::string DosLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Writes the exit status of the command before it to the file named by %1.
// DOSBox's shell has no %ERRORLEVEL%; IF ERRORLEVEL n holds for n and above,
// so a descending chain finds the exact value.
std::string StatusBatch() {
    std::vector<std::string> lines = {"@ECHO OFF"};
    for (int n = 255; n > 0; --n) lines.push_back("IF ERRORLEVEL " + std::to_string(n) + " GOTO L" + std::to_string(n));
    lines.push_back("GOTO L0");
    for (int n = 255; n >= 0; --n) {
        lines.push_back(":L" + std::to_string(n));
        // The space keeps "2>" from reading as a handle redirection in
        // shells that have it.
        lines.push_back("ECHO " + std::to_string(n) + " >%1");
        lines.push_back("GOTO END");
    }
    lines.push_back(":END");
    return DosLines(lines);
}

// One DOSBox run over a temporary folder mounted as C:. Commands are added
// first; Run starts DOSBox once for all of them, as nobody when root.
class DosBoxSession {
  public:
    const TempFolder& Folder() const { return folder_; }

    void Install(const std::string& hostPath, const std::string& dosName) {
        fs::copy_file(hostPath, folder_ / dosName, fs::copy_options::overwrite_existing);
    }

    // Runs `commandLine` in C:\`directory` with standard output redirected;
    // returns the number that names the run's results.
    int Add(const std::string& directory, const std::string& commandLine) {
        int run = static_cast<int>(batch_.size() / 3) + 1;
        batch_.push_back("CD \\" + directory);
        batch_.push_back(commandLine + " >\\" + OutputName(run));
        batch_.push_back("CALL \\STATUS.BAT \\" + StatusName(run));
        return run;
    }

    void Run() {
        WriteText(folder_ / "STATUS.BAT", StatusBatch());
        WriteText(folder_ / "RUN.BAT", DosLines(batch_));
        std::ofstream(folder_ / "DOSBOX.CNF") << "[cpu]\ncore=normal\ncycles=fixed 20000\n"
                                                 "[mixer]\nnosound=true\n"
                                                 "[speaker]\npcspeaker=false\n"
                                                 "[autoexec]\nmount c \""
                                              << folder_.Path() << "\"\nc:\nCALL \\RUN.BAT\nexit\n";
        GiveToNobody(folder_.Path());
        RunResult run = RunTool({.Program = "/usr/bin/env",
                                 .Arguments = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                               "HOME=" + folder_.Path(), "timeout", "240", DOSBOX_PATH, "-conf",
                                               folder_ / "DOSBOX.CNF", "-noconsole"},
                                 .Folder = folder_.Path(),
                                 .Unprivileged = true});
        ASSERT_EQ(run.Status, 0) << "DOSBox failed:\n" << run.Output;
        log_ = run.Output;
    }

    std::string Output(int run) const { return TextOf(folder_ / OutputName(run)); }

    // -1 when the run left no status, which means DOSBox did not get that far.
    int Status(int run) const {
        std::string text = TextOf(folder_ / StatusName(run));
        return text.empty() ? -1 : std::stoi(text);
    }

    const std::string& Log() const { return log_; }

  private:
    static std::string OutputName(int run) { return ResultName('O', run); }
    static std::string StatusName(int run) { return ResultName('S', run); }
    static std::string ResultName(char kind, int run) {
        std::string name(1, kind);
        name += std::to_string(run);
        name += ".TXT";
        return name;
    }

    TempFolder folder_;
    std::vector<std::string> batch_;
    std::string log_;
};

// Sections and symbols of a DOS program's ELF image, from which its .EXE
// was taken.
class ElfImage {
  public:
    explicit ElfImage(const std::string& path) : bytes_(ReadFile(path)) {}

    const Elf32_Shdr& Section(const char* name) const {
        for (uint32_t i = 0; i < Header().e_shnum; ++i)
            if (std::strcmp(Name(Header().e_shstrndx, SectionAt(i).sh_name), name) == 0) return SectionAt(i);
        throw std::runtime_error(std::string("no section ") + name);
    }

    uint32_t Symbol(const char* name) const {
        const Elf32_Shdr& table = Section(".symtab");
        const Elf32_Sym* symbols = reinterpret_cast<const Elf32_Sym*>(bytes_.data() + table.sh_offset);
        for (uint32_t i = 0; i < table.sh_size / sizeof(Elf32_Sym); ++i)
            if (std::strcmp(Name(table.sh_link, symbols[i].st_name), name) == 0) return symbols[i].st_value;
        throw std::runtime_error(std::string("no symbol ") + name);
    }

  private:
    const Elf32_Ehdr& Header() const { return *reinterpret_cast<const Elf32_Ehdr*>(bytes_.data()); }
    const Elf32_Shdr& SectionAt(uint32_t index) const {
        return reinterpret_cast<const Elf32_Shdr*>(bytes_.data() + Header().e_shoff)[index];
    }
    const char* Name(uint32_t stringSection, uint32_t offset) const {
        return reinterpret_cast<const char*>(bytes_.data() + SectionAt(stringSection).sh_offset + offset);
    }
    std::vector<uint8_t> bytes_;
};

// The byte of a DOS program's load image at segment:offset (the image starts
// after the header, whose size in paragraphs is the word at 08h).
uint8_t ImageByte(const std::vector<uint8_t>& exe, uint16_t segment, uint32_t offset) {
    uint32_t headerBytes = (exe[8] | exe[9] << 8) * 16u;
    return exe.at(headerBytes + segment * 16u + offset);
}

// True when the instruction that ends at segment:offset is a near call
// (32-bit operand size, as g++ -m16 calls) to `target`.
bool FollowsCallTo(const std::vector<uint8_t>& exe, const StopMessage& stop, uint32_t target) {
    if (stop.Offset < 6) return false;
    uint32_t at = stop.Offset - 6;
    if (ImageByte(exe, stop.Segment, at) != 0x66 || ImageByte(exe, stop.Segment, at + 1) != 0xE8) return false;
    uint32_t displacement = 0;
    for (int i = 3; i >= 0; --i) displacement = displacement << 8 | ImageByte(exe, stop.Segment, at + 2 + i);
    return stop.Offset + displacement == target;
}

// ---- kerfmill ----

// DOS writes a path with backslashes; a Linux path's slashes become them.
std::string InDosNotation(std::string text) {
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

// The command tail as the shared cases define it: the arguments joined by
// one space.
std::string DosTail(const KerfmillCase& c) {
    std::string tail;
    for (const std::string& argument : c.Arguments) {
        tail += ' ';
        tail += InDosNotation(argument);
    }
    return tail;
}

std::string CaseFolder(size_t index) {
    std::string number = std::to_string(index + 1);
    return "CASE" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

// What a case left behind, from either program.
struct KerfmillResult {
    std::string Text;  // standard output up to any stop message, in DOS notation
    int Status = -1;
    std::optional<StopMessage> Stop;
    std::vector<uint8_t> Boot;
    std::vector<uint8_t> Target;
};

KerfmillResult Collect(const std::string& folder, const std::string& output, int status) {
    KerfmillResult result{.Status = status, .Stop = ParseStop(output)};
    result.Text = InDosNotation(result.Stop ? result.Stop->TextBefore : output);
    result.Boot = ReadFile(folder + "/BOOT.IMG");
    result.Target = ReadFile(folder + "/TARGET.IMG");
    return result;
}

// Every shared case, run by KERFMILL.EXE in one DOSBox session and by the
// Linux program on the same files.
struct KerfmillRuns {
    std::vector<KerfmillResult> OnDos;
    std::vector<KerfmillResult> OnLinux;
    std::string DosBoxLog;
};

const KerfmillRuns& RunAllKerfmillCases() {
    static const KerfmillRuns runs = [] {
        KerfmillRuns all;
        const std::vector<KerfmillCase>& cases = KerfmillCases();
        DosBoxSession dos;
        dos.Install(KERFMILL_EXE, "KERFMILL.EXE");
        std::vector<int> dosRuns;
        for (size_t i = 0; i < cases.size(); ++i) {
            LayOutCase(dos.Folder() / CaseFolder(i), cases[i]);
            dosRuns.push_back(dos.Add(CaseFolder(i), "\\KERFMILL.EXE" + DosTail(cases[i])));
        }
        dos.Run();
        all.DosBoxLog = dos.Log();
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string folder = dos.Folder() / CaseFolder(i);
            all.OnDos.push_back(Collect(folder, dos.Output(dosRuns[i]), dos.Status(dosRuns[i])));
        }
        TempFolder linux;
        std::string program = linux / "kerfmill";
        fs::copy_file(LINUX_KERFMILL_PATH, program);
        for (size_t i = 0; i < cases.size(); ++i) LayOutCase(linux / CaseFolder(i), cases[i]);
        GiveToNobody(linux.Path());
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string folder = linux / CaseFolder(i);
            RunResult run = RunTool({.Program = program, .Arguments = cases[i].Arguments, .Folder = folder,
                                     .Unprivileged = true});
            all.OnLinux.push_back(Collect(folder, run.Output, run.Status));
        }
        return all;
    }();
    return runs;
}

class KerfmillOnDos : public ::testing::TestWithParam<size_t> {
  protected:
    const KerfmillCase& Case() const { return KerfmillCases()[GetParam()]; }
    const KerfmillResult& OnDos() const { return RunAllKerfmillCases().OnDos[GetParam()]; }
    const KerfmillResult& OnLinux() const { return RunAllKerfmillCases().OnLinux[GetParam()]; }
};

TEST_P(KerfmillOnDos, PrintsEndsAndWritesAsTheCaseSays) {
    const KerfmillCase& c = Case();
    const KerfmillResult& dos = OnDos();
    ASSERT_NE(dos.Status, -1) << "no status; DOSBox said:\n" << RunAllKerfmillCases().DosBoxLog;
    EXPECT_EQ(dos.Status, c.Status);
    EXPECT_EQ(dos.Text, InDosNotation(c.Text));
    // A stop, and only a stop, ends with the message, and its code is the
    // exit status.
    ASSERT_EQ(dos.Stop.has_value(), c.Status > 1);
    if (dos.Stop) {
        EXPECT_EQ(dos.Stop->Code, c.Status);
    }
    if (c.TargetBytes != NoFile) {
        EXPECT_EQ(dos.Target, ExpectedTarget(c));
    }
    if (c.BootBytes != NoFile) {
        EXPECT_EQ(dos.Boot, BootImageBytes(c.BootBytes));
    }
}

TEST_P(KerfmillOnDos, DoesWhatTheLinuxProgramDoes) {
    const KerfmillResult& dos = OnDos();
    const KerfmillResult& linux = OnLinux();
    EXPECT_EQ(dos.Status, linux.Status);
    EXPECT_EQ(dos.Text, linux.Text);
    EXPECT_EQ(dos.Boot, linux.Boot);
    EXPECT_EQ(dos.Target, linux.Target);
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    for (char c : std::string(KerfmillCases()[info.param].Name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(SharedCases, KerfmillOnDos, ::testing::Range<size_t>(0, KerfmillCases().size()), CaseName);

// The step that a failing case stops at: the file it had got to (1 for the
// boot image, 2 for the target) and whether its open or its read failed.
std::pair<int, bool> FailingStep(const KerfmillCase& c) {
    std::string path = std::string(c.Text).substr(std::strlen("lorimast read "));
    int file = path.find(' ') == std::string::npos ? 1 : 2;
    constexpr int ShortRead = 100;
    return {file, c.Status == ShortRead};
}

TEST(KerfmillOnDosStops, EachCheckHasItsOwnPlaceJustAfterTheCheck) {
    const KerfmillRuns& runs = RunAllKerfmillCases();
    std::vector<uint8_t> exe = ReadFile(KERFMILL_EXE);
    uint32_t checkIo = ElfImage(KERFMILL_ELF).Symbol("_Z7CheckIov");
    std::map<std::pair<int, bool>, std::pair<uint16_t, uint16_t>> placeOfStep;
    std::map<std::pair<uint16_t, uint16_t>, std::pair<int, bool>> stepAtPlace;
    const std::vector<KerfmillCase>& cases = KerfmillCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::optional<StopMessage>& stop = runs.OnDos[i].Stop;
        if (!stop) continue;
        // The segment counts from the start of the load image, where the code
        // begins.
        EXPECT_EQ(stop->Segment, 0) << cases[i].Name;
        EXPECT_TRUE(FollowsCallTo(exe, *stop, checkIo)) << cases[i].Name << " at " << stop->Offset;
        std::pair<int, bool> step = FailingStep(cases[i]);
        std::pair<uint16_t, uint16_t> place{stop->Segment, stop->Offset};
        auto [knownPlace, newStep] = placeOfStep.emplace(step, place);
        EXPECT_EQ(knownPlace->second, place) << cases[i].Name << ": the same check, another place";
        auto [knownStep, newPlace] = stepAtPlace.emplace(place, step);
        EXPECT_EQ(knownStep->second, step) << cases[i].Name << ": another check, the same place";
    }
}

// ---- cachebench and the run-time stop ----

// The last line of a WATCH.COM run, after the watched program's own output.
struct Watched {
    std::string ProgramOutput;
    uint16_t BlockParagraphs = 0;
    uint16_t BlockOwner = 0;
    uint16_t Psp = 0;
    std::pair<uint16_t, uint16_t> DivideVectorBefore;
    std::pair<uint16_t, uint16_t> DivideVectorAfter;
};

std::optional<Watched> ParseWatch(const std::string& output) {
    std::smatch found;
    static const std::regex line("((?:[0-9A-F]{4} ){7})\r\n$");
    if (!std::regex_search(output, found, line)) return std::nullopt;
    std::vector<uint16_t> words;
    std::string hex = found[1];
    for (size_t at = 0; at < hex.size(); at += 5)
        words.push_back(static_cast<uint16_t>(std::stoul(hex.substr(at, 4), nullptr, 16)));
    return Watched{output.substr(0, found.position(0)), words[0], words[1], words[2], {words[3], words[4]},
                   {words[5], words[6]}};
}

struct BenchRuns {
    std::string Report;
    int ReportStatus = -1;
    std::string WatchedBench;
    int WatchedBenchStatus = -1;
    std::string WatchedFault;
    int WatchedFaultStatus = -1;
    std::string WatchedBreak;
    int WatchedBreakStatus = -1;
    std::string DosBoxLog;
};

// cachebench as a user runs it, then cachebench, the divide fault and the
// keyboard break each under WATCH.COM: one DOSBox session.
const BenchRuns& RunCachebenchSession() {
    static const BenchRuns runs = [] {
        DosBoxSession dos;
        dos.Install(CACHEBEN_EXE, "CACHEBEN.EXE");
        dos.Install(DIVFAULT_EXE, "DIVFAULT.EXE");
        dos.Install(CTRLBRK_EXE, "CTRLBRK.EXE");
        dos.Install(WATCH_COM, "WATCH.COM");
        int report = dos.Add("", "CACHEBEN.EXE");
        int watchedBench = dos.Add("", "WATCH.COM CACHEBEN.EXE");
        int watchedFault = dos.Add("", "WATCH.COM DIVFAULT.EXE");
        int watchedBreak = dos.Add("", "WATCH.COM CTRLBRK.EXE");
        dos.Run();
        return BenchRuns{.Report = dos.Output(report),
                         .ReportStatus = dos.Status(report),
                         .WatchedBench = dos.Output(watchedBench),
                         .WatchedBenchStatus = dos.Status(watchedBench),
                         .WatchedFault = dos.Output(watchedFault),
                         .WatchedFaultStatus = dos.Status(watchedFault),
                         .WatchedBreak = dos.Output(watchedBreak),
                         .WatchedBreakStatus = dos.Status(watchedBreak),
                         .DosBoxLog = dos.Log()};
    }();
    return runs;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size()) lines.push_back(text.substr(start));  // an unended line
    return lines;
}

std::string InField(const std::string& item, size_t width) {
    return std::string(item.size() < width ? width - item.size() : 0, ' ') + item;
}

// A rate that some whole number of chunks per tick gives: (91 n + 2) div 5.
bool IsRateOfWholeChunks(int64_t rate) {
    int64_t chunks = rate * 5 / 91;
    for (int64_t n = chunks - 1; n <= chunks + 1; ++n)
        if (n >= 1 && (91 * n + 2) / 5 == rate) return true;
    return false;
}

TEST(CachebenchOnDos, RedirectedReportHasTheExactLayout) {
    const BenchRuns& runs = RunCachebenchSession();
    EXPECT_EQ(runs.ReportStatus, 0) << runs.DosBoxLog;
    ASSERT_EQ(runs.Report.substr(runs.Report.size() - 2), "\r\n") << "the last line is not ended";
    std::vector<std::string> lines = Lines(runs.Report);
    ASSERT_EQ(lines.size(), 13u) << runs.Report;
    EXPECT_EQ(lines[0], "Cache performance test");
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Read test.........");
    const char* sizes[] = {"4", "8", "16", "32", "64", "128", "256", "512", "640"};
    for (size_t i = 0; i < 9; ++i) {
        const std::string& line = lines[4 + i];
        std::smatch found;
        ASSERT_TRUE(std::regex_match(line, found, std::regex(" *[0-9]+ KB : *([0-9]+) KB/s"))) << line;
        EXPECT_EQ(line, InField(sizes[i], 3) + " KB :" + InField(found[1], 7) + " KB/s");
        EXPECT_TRUE(IsRateOfWholeChunks(std::stoll(found[1]))) << line;
    }
}

// After its start-up, cachebench holds one block: its PSP, code, data and a
// 1 KB stack, and nothing more.
TEST(CachebenchOnDos, HoldsOnlyCodeDataAndAOneKilobyteStack) {
    const BenchRuns& runs = RunCachebenchSession();
    EXPECT_EQ(runs.WatchedBenchStatus, 0) << runs.DosBoxLog;
    std::optional<Watched> watched = ParseWatch(runs.WatchedBench);
    ASSERT_TRUE(watched) << runs.WatchedBench;
    ElfImage elf(CACHEBEN_ELF);
    auto paragraphs = [](uint32_t bytes) { return (bytes + 15) / 16; };
    const Elf32_Shdr& bss = elf.Section(".bss");
    uint32_t pspParagraphs = 0x10;
    uint32_t code = paragraphs(elf.Section(".text").sh_size);
    uint32_t data = paragraphs(bss.sh_addr + bss.sh_size);  // from DS:0 to the end of .bss
    uint32_t stack = 1024 / 16;
    EXPECT_EQ(watched->BlockParagraphs, pspParagraphs + code + data + stack);
    EXPECT_EQ(watched->BlockOwner, watched->Psp);
}

TEST(CachebenchOnDos, GivesTheDivideVectorBack) {
    std::optional<Watched> watched = ParseWatch(RunCachebenchSession().WatchedBench);
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->DivideVectorAfter, watched->DivideVectorBefore);
}

// The processor's divide fault (INT 00h) takes the run-time stop 200 at the
// faulting division, and the exit sequence gives the vector back.
TEST(RuntimeOnDos, DivideFaultStopsWith200AtTheDivision) {
    const BenchRuns& runs = RunCachebenchSession();
    EXPECT_EQ(runs.WatchedFaultStatus, 200) << runs.DosBoxLog;
    std::optional<Watched> watched = ParseWatch(runs.WatchedFault);
    ASSERT_TRUE(watched) << runs.WatchedFault;
    std::optional<StopMessage> stop = ParseStop(watched->ProgramOutput);
    ASSERT_TRUE(stop) << watched->ProgramOutput;
    EXPECT_EQ(stop->Code, 200);
    EXPECT_EQ(stop->TextBefore, "before");
    std::vector<uint8_t> exe = ReadFile(DIVFAULT_EXE);
    // divl: the operand-size prefix, F7 and /6 in the ModR/M byte.
    EXPECT_EQ(ImageByte(exe, stop->Segment, stop->Offset), 0x66);
    EXPECT_EQ(ImageByte(exe, stop->Segment, stop->Offset + 1), 0xF7);
    EXPECT_EQ(ImageByte(exe, stop->Segment, stop->Offset + 2) >> 3 & 7, 6);
    EXPECT_EQ(watched->DivideVectorAfter, watched->DivideVectorBefore);
}

// INT 23h ends the run through the exit sequence: the buffered text is
// written, the vectors are given back, and no message follows.
TEST(RuntimeOnDos, KeyboardBreakEndsWith255AndNoMessage) {
    const BenchRuns& runs = RunCachebenchSession();
    EXPECT_EQ(runs.WatchedBreakStatus, 255) << runs.DosBoxLog;
    std::optional<Watched> watched = ParseWatch(runs.WatchedBreak);
    ASSERT_TRUE(watched) << runs.WatchedBreak;
    EXPECT_EQ(watched->ProgramOutput, "before");
    EXPECT_EQ(watched->DivideVectorAfter, watched->DivideVectorBefore);
}

}  // namespace
