/*
 * Answers two questions: whether a path lies below a folder, by comparing the components of the
 * text alone, and whether a tree contains a given file, by comparing device and inode numbers.
 */
#include "util/folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace util {

bool path_within(const std::filesystem::path& p, const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    auto pi = p.begin();
    for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        // "/a/bc" is not within "/a/b", since the components "bc" and "b" differ.
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

namespace {

bool holds_below(const std::filesystem::path& dir, dev_t dev, ino_t ino, int depth) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    std::vector<std::filesystem::path> folders;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::filesystem::path p = dir / name;
        // The entry's inode number comes with the listing; only a match, or
        // a folder to go into, costs a look at the file.
        if (e->d_ino != ino && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        // An inode number is unique only within its device, so both must match.
        if (st.st_dev == dev && st.st_ino == ino && !S_ISDIR(st.st_mode)) {
            found = true;
            break;
        }
        // Folders are gathered here and entered after closedir, so only one directory stream is
        // open at a time, however deep the search goes.
        if (S_ISDIR(st.st_mode)) folders.push_back(p);
    }
    ::closedir(d);
    if (found || depth <= 0) return found;
    for (const auto& f : folders)
        if (holds_below(f, dev, ino, depth - 1)) return true;
    return false;
}

}  // namespace

bool folder_holds(const std::filesystem::path& tree, dev_t dev, ino_t ino) {
    if (tree.empty()) return false;
    // Depth 16 covers the tree's own folder and 16 levels below it.
    return holds_below(tree, dev, ino, 16);
}

}  // namespace util
