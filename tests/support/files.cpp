/*
 * Makes a scratch folder for each case under /tmp and moves whole files between disk and memory in
 * one call. The byte reader goes through TextOfFile and the text writer through WriteFile, so each
 * direction has one real implementation.
 */
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempFolder::TempFolder() {
    // mkdtemp fills in the six X's in place, so the name must be a writable array, not a string
    // literal.
    char name[] = "/tmp/tool-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
    // mkdtemp creates the folder with mode 0700; 0755 lets the unprivileged user enter it.
    chmod(path_.c_str(), 0755);
}

TempFolder::~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void GiveToNobody(const std::string& folder) {
    // Only root may change owners.
    if (getuid() != 0) return;
    auto give = [](const std::filesystem::path& path) {
        // lchown changes a symbolic link itself, not what it points to.
        if (lchown(path.c_str(), Nobody, Nobody) != 0) throw std::runtime_error("chown " + path.string());
    };
    give(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) give(entry.path());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::string text = TextOfFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string TextOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}
