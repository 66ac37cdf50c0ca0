#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::test {

class TempDir {
public:
    TempDir();
    /// A fresh folder in `parent` (a mounted drive's, say) rather than the temporary folder.
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// `relative` joined to the folder ("a/b.txt" gives <folder>/a/b.txt).
    std::string operator/(const std::string& relative) const;

    /// Writes a file below the folder, creating its parents; returns its full path.
    std::string write(const std::string& relative, const std::vector<uint8_t>& bytes) const;
    std::string write(const std::string& relative, const std::string& text) const;
    /// Creates a folder below this one (with parents); returns its full path.
    std::string mkdir(const std::string& relative) const;

    /// Opens the folder and everything below it to every user, so a case run as another user
    /// (see runAsOtherUser) can read and write it.
    void openToEveryone() const;

private:
    std::string path_;
};

}  // namespace varnu::test
