#pragma once

// Runs part of a test inside another working folder, for code that looks files up relative to
// it; the previous working folder comes back when the object goes away.

#include <filesystem>
#include <string>

namespace varnu::test {

class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace varnu::test
