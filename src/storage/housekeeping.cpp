// Start-up housekeeping: brings a data folder written by earlier versions up
// to the current layout and changes nothing on one that is current.
#include <unistd.h>

#include <cerrno>

#include "storage/storage.hpp"
#include "storage/text_util.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"

namespace storage {

namespace fs = std::filesystem;

namespace {

bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Existence as the custom configuration's checks see it: through links, so a
// link to nothing counts as no file.
bool exists_through_links(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

// A whole decimal number such as 50, 28.5, -3 or 1e2 ("50mm" is not one).
std::optional<double> decimal(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return std::strtod(std::string(s).c_str(), nullptr);
}

const char* lens_icon_for(std::string_view focal) {
    const auto f = decimal(text::trim(focal));
    if (!f) return "lenses/lens-prime.svg";
    if (*f <= 20) return "lenses/lens-ultrawide.svg";
    if (*f <= 35) return "lenses/lens-wide.svg";
    if (*f <= 70) return "lenses/lens-prime.svg";
    if (*f <= 135) return "lenses/lens-small.svg";
    if (*f <= 300) return "lenses/lens-large.svg";
    return "lenses/super-telephoto.svg";
}

bool hash_like(std::string_view s) {
    if (s.size() < 6) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// An icon value as a key of the page's artwork: "{folder}/{stem}.{ext}",
// with the build hash of a built-in artwork address cut off.
std::optional<std::string> normalise_icon(std::string_view value, std::string_view folder) {
    const size_t slash = value.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? value : value.substr(slash + 1);
    const size_t dot = leaf.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view stem = leaf.substr(0, dot);
    const std::string_view ext = leaf.substr(dot + 1);
    if (value.find("/assets/") != std::string_view::npos) {
        const size_t dash = stem.rfind('-');
        if (dash != std::string_view::npos && hash_like(stem.substr(dash + 1))) stem = stem.substr(0, dash);
    }
    std::string out(folder);
    out += '/';
    out += stem;
    out += '.';
    out += ext;
    return out;
}

// Rewrites the icon lines of one film or lens file; returns the new text, or
// nothing when the file needs no change.
std::optional<std::string> rewrite_icons(std::string_view content, bool lens) {
    const std::string_view folder = lens ? "lenses" : "films";
    std::vector<std::string> lines;
    bool has_icon = false;
    bool changed = false;
    std::optional<std::string> focal;
    for (std::string_view line : text::split_lines(content)) {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view key = text::trim(line.substr(0, colon));
            const std::string_view value = text::trim(line.substr(colon + 1));
            if (key == "Focal Length" || key == "Focal Length Min") {
                focal = std::string(value);
            } else if (key == "Icon") {
                has_icon = true;
                if (!value.empty() && !text::starts_with(value, "lenses/") && !text::starts_with(value, "films/")) {
                    if (auto icon = normalise_icon(value, folder)) {
                        lines.push_back("Icon: " + *icon);
                        changed = true;
                        continue;
                    }
                }
            }
        }
        lines.emplace_back(line);
    }
    if (lens && !has_icon && focal && !focal->empty()) {
        std::string icon_line = std::string("Icon: ") + lens_icon_for(*focal);
        size_t at = 0;
        while (at < lines.size() && !text::starts_with(lines[at], "Created:")) ++at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(icon_line));
        changed = true;
    }
    if (!changed) return std::nullopt;
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

}  // namespace

util::Result<std::vector<std::string>> Storage::migrate_presets() const {
    std::vector<std::string> messages;
    const fs::path dir = presets_dir();

    // 1. The camera list of an earlier version: deleted unread.
    const fs::path legacy_cameras = dir / "cameras.json";
    if (exists_at(legacy_cameras)) {
        if (::unlink(legacy_cameras.c_str()) != 0) return util::err(util::os_error_text(errno));
        messages.emplace_back("removed presets/cameras.json");
    }

    // 2. The custom configuration from its legacy place; the legacy file stays.
    //    The same home folder as the data folder's, so that a start with HOME
    //    set elsewhere never reaches into the account's own home.
    if (const auto home = home_folder()) {
        const fs::path legacy = *home / "Kelvra" / "custom_config.json";
        const fs::path current = base_dir / "custom_config.json";
        if (exists_through_links(legacy) && !exists_through_links(current)) {
            auto data = read_regular_file(legacy);
            if (!data) return util::err(data.error());
            KV_TRY(replace_file(current, *data));
            messages.emplace_back("moved custom_config.json next to the presets");
        }
    }

    // 3. Work files that a killed write left in the presets folder.
    for (const auto& name : util::work_file::remove_stale(dir)) messages.push_back("removed leftover " + name);

    // 4. The preset files.
    //    The listing is taken first: renaming and rewriting add entries to the
    //    folder, which a running listing may or may not show again.
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return messages;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    for (fs::path path : entries) {
        std::string name = text::lossy_path(path.filename());
        if (!text::ends_with(name, ".txt")) continue;
        const bool film = text::starts_with(name, "film_");
        const bool lens = text::starts_with(name, "lens_");
        const bool camera = text::starts_with(name, "camera_");
        if (!film && !lens && !camera) continue;

        if (name.find(' ') != std::string::npos) {
            std::string renamed = name;
            for (char& c : renamed)
                if (c == ' ') c = '_';
            const fs::path to = dir / renamed;
            if (!exists_at(to)) {
                if (::rename(path.c_str(), to.c_str()) != 0) return util::err(util::os_error_text(errno));
                messages.push_back("renamed " + name + " -> " + renamed);
                path = to;
                name = renamed;
            }
        }
        if (camera) continue;

        auto content = read_regular_file(path, kMaxPresetFileBytes);
        if (!content || !text::is_valid_utf8(*content)) continue;
        auto rewritten = rewrite_icons(*content, lens);
        if (!rewritten) continue;
        KV_TRY(replace_file(path, *rewritten));
        messages.push_back("rewrote icon in " + name);
    }
    return messages;
}

}  // namespace storage
