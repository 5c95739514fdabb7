// Files and folders for the tests' runs: a folder of its own for each case,
// handed to an unprivileged user where the case needs one, and whole files
// read and written at once.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The user the unprivileged runs run as.
constexpr uid_t Nobody = 65534;

// A fresh folder under /tmp that an unprivileged user can enter; removed
// with everything in it at destruction.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// As root, hands a folder and everything in it to the user nobody, who then
// runs programs there: only the files' modes stand in the way, as for any
// user. Does nothing for anyone else.
void GiveToNobody(const std::string& folder);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
// The whole file as text; empty when it cannot be read.
std::string TextOfFile(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
