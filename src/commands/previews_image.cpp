#include "commands/previews_image.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "util/file_io.hpp"
#include "util/os_error.hpp"

using namespace std::string_view_literals;

namespace commands::previews::image {

void ImageDeleter::operator()(VipsImage* img) const {
    if (img) g_object_unref(img);
}

namespace {

// libvips reports damage it works around as GLib warnings on standard error;
// the failures that matter come back as errors, so the warnings are noise.
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

Loaders process_loaders = Loaders::Photo;

}  // namespace

void init(Loaders loaders) {
    static std::once_flag once;
    std::call_once(once, [loaders] {
        process_loaders = loaders;
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), quiet,
                          nullptr);
        if (VIPS_INIT("kelvra") != 0) {
            // Without libvips every later call fails with its own message.
            vips_error_clear();
            return;
        }
        if (loaders == Loaders::Photo) {
            vips_block_untrusted_set(TRUE);
            // Each decode on one worker of its own: a decoder failure then
            // fails the call. With several workers to one pipeline, libvips
            // gives a worker that waited for a tile another one failed on a
            // black tile and carries on, and the failure shows only as a
            // message in the process-wide error buffer, which decodes side
            // by side can't tell apart. Renders run several at once instead.
            vips_concurrency_set(1);
        }
        // The operation cache keys on file names: a photo rewritten in place
        // (metadata writing does that) must be decoded afresh.
        vips_cache_set_max(0);
    });
}

namespace {

// libvips keeps one error buffer for the whole process, and decodes run side
// by side. What the buffer gains is moved into `collected` whenever a
// window below looks at it, and each window takes the lines that came in
// since it opened; the buffer is emptied once no window is open. A window
// that had others open beside it can see their lines too: its call's own
// result (a failure or not) is what counts then.
struct ErrorLog {
    std::mutex mu;
    std::string collected;
    size_t open = 0;
    uint64_t opened = 0;  // windows opened so far
};

ErrorLog& error_log() {
    static ErrorLog log;
    return log;
}

void collect(ErrorLog& log) {
    char* buf = vips_error_buffer_copy();  // copies and empties it
    if (buf) log.collected += buf;
    g_free(buf);
}

// The lines of libvips' messages as one, joined by "; ".
std::string one_line(const std::string& text, const char* fallback) {
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\r' || part.back() == '\t')) part.pop_back();
        if (!part.empty()) {
            if (!line.empty()) line += "; ";
            line += part;
        }
        start = end + 1;
    }
    return line.empty() ? std::string(fallback) : line;
}

// What libvips reported while one piece of work ran.
class ErrorWindow {
public:
    ErrorWindow() {
        ErrorLog& log = error_log();
        std::lock_guard<std::mutex> lk(log.mu);
        collect(log);
        alone_ = log.open == 0;
        if (alone_) log.collected.clear();
        from_ = log.collected.size();
        number_ = ++log.opened;
        ++log.open;
    }
    ~ErrorWindow() {
        ErrorLog& log = error_log();
        std::lock_guard<std::mutex> lk(log.mu);
        collect(log);
        if (--log.open == 0) log.collected.clear();
    }
    ErrorWindow(const ErrorWindow&) = delete;
    ErrorWindow& operator=(const ErrorWindow&) = delete;

    // The messages since the window opened as one line, or `fallback`.
    std::string text(const char* fallback) const {
        ErrorLog& log = error_log();
        std::lock_guard<std::mutex> lk(log.mu);
        collect(log);
        return one_line(log.collected.substr(from_), fallback);
    }
    bool any() const { return text("") != ""; }
    // Whether other work ran beside this window.
    bool shared() const {
        ErrorLog& log = error_log();
        std::lock_guard<std::mutex> lk(log.mu);
        return !alone_ || log.opened != number_;
    }

private:
    bool alone_ = true;
    size_t from_ = 0;
    uint64_t number_ = 0;
};

Format from_loader(const char* loader) {
    if (!loader) return Format::Unknown;
    const std::string_view l(loader);
    if (l.rfind("VipsForeignLoadJpeg", 0) == 0) return Format::Jpeg;
    if (l.rfind("VipsForeignLoadPng", 0) == 0 || l.rfind("VipsForeignLoadSpng", 0) == 0) return Format::Png;
    if (l.rfind("VipsForeignLoadTiff", 0) == 0) return Format::Tiff;
    return Format::Other;
}

// Turns the scaler's output into what a JPEG preview holds: 8-bit sRGB,
// three bands, no alpha, decoded into memory so that damage shows up now.
util::Result<ImagePtr> finish_image(const ErrorWindow& w, VipsImage* raw) {
    ImagePtr img(raw);
    VipsImage* out = nullptr;
    if (vips_image_hasalpha(img.get())) {
        if (vips_extract_band(img.get(), &out, 0, "n", img->Bands - 1, nullptr) != 0)
            return util::err(w.text("cannot drop the alpha channel"));
        img.reset(out);
    }
    if (vips_image_get_interpretation(img.get()) != VIPS_INTERPRETATION_sRGB || img->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(img.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return util::err(w.text("cannot convert to sRGB"));
        img.reset(out);
    }
    if (img->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return util::err(w.text("cannot convert to 8 bits"));
        img.reset(out);
    }
    if (img->Bands == 1) {
        VipsImage* bands[3] = {img.get(), img.get(), img.get()};
        if (vips_bandjoin(bands, &out, 3, nullptr) != 0) return util::err(w.text("cannot expand grey to RGB"));
        img.reset(out);
    } else if (img->Bands > 3) {
        if (vips_extract_band(img.get(), &out, 0, "n", 3, nullptr) != 0)
            return util::err(w.text("cannot reduce to three bands"));
        img.reset(out);
    }
    VipsImage* mem = vips_image_copy_memory(img.get());
    if (!mem) return util::err(w.text("cannot decode the image"));
    return ImagePtr(mem);
}

VipsSize size_of(Fit fit) {
    return fit == Fit::Down ? VIPS_SIZE_DOWN : VIPS_SIZE_BOTH;
}

// Stop at truncated or damaged data instead of filling the rest of the
// picture with grey.
constexpr VipsFailOn kFailOn = VIPS_FAIL_ON_TRUNCATED;

int clamp_px(uint32_t px) {
    return static_cast<int>(std::clamp<uint32_t>(px, 1, VIPS_MAX_COORD));
}

}  // namespace

Format sniff_file(const std::string& path) {
    init();
    auto file = util::file_io::open_regular(path);
    if (!file) return Format::Unknown;
    const ErrorWindow quiet;  // a file of no known format is no error here
    return from_loader(vips_foreign_find_load(file->proc_path().c_str()));
}

Format sniff_buffer(std::string_view bytes) {
    init();
    if (bytes.empty()) return Format::Unknown;
    const ErrorWindow quiet;
    return from_loader(vips_foreign_find_load_buffer(bytes.data(), bytes.size()));
}

std::string bounds_text(uint64_t width, uint64_t height) {
    if (width * height <= kMaxPixels && std::max(width, height) <= kMaxSide) return {};
    return fmt::format(
        "the image is {} x {} pixels, larger than previews are made from ({} pixels at most, {} on a side)", width,
        height, kMaxPixels, kMaxSide);
}

Format format_from_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return Format::Unknown;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return Format::Jpeg;
    if (ext == "png") return Format::Png;
    if (ext == "tif" || ext == "tiff") return Format::Tiff;
    return Format::Unknown;
}

const char* format_name(Format f) {
    switch (f) {
        case Format::Jpeg:
            return "JPEG";
        case Format::Png:
            return "PNG";
        case Format::Tiff:
            return "TIFF";
        case Format::Other:
            return "other";
        case Format::Unknown:
            break;
    }
    return "unknown";
}

std::optional<std::string> magick_coder(std::string_view head) {
    const auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("8BPS\x00\x01"sv)) return "PSD";
    if (starts("8BPS\x00\x02"sv)) return "PSB";
    if (starts("BM")) return "BMP";
    if (starts("SDPX") || starts("XPDS")) return "DPX";
    if (starts("\x80\x2a\x5f\xd7"sv)) return "CIN";
    if (starts("gimp xcf")) return "XCF";
    if (starts("\x01\xda"sv)) return "SGI";
    if (starts("\x59\xa6\x6a\x95"sv)) return "SUN";
    return std::nullopt;
}

namespace {

bool has_prefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_magick(const char* loader) { return loader && has_prefix(loader, "VipsForeignLoadMagick"); }

// Loaders a preview may use: photo formats in the app; every picture format
// in kelvra-sips (ImageMagick's only through magick_coder).
bool allowed_loader(const char* loader) {
    if (!loader) return false;
    const std::string_view l(loader);
    for (const char* ok : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadSpng", "VipsForeignLoadTiff",
                           "VipsForeignLoadWebp", "VipsForeignLoadHeif", "VipsForeignLoadNsgif", "VipsForeignLoadGif"})
        if (has_prefix(l, ok)) return true;
    if (process_loaders != Loaders::Any) return false;
    for (const char* ok : {"VipsForeignLoadJp2k", "VipsForeignLoadPdf", "VipsForeignLoadPpm", "VipsForeignLoadJxl",
                           "VipsForeignLoadOpenexr", "VipsForeignLoadRad", "VipsForeignLoadMagick"})
        if (has_prefix(l, ok)) return true;
    return false;
}

// What a refused loader reads, for the message: libvips' short name of it.
std::string refused_text(const char* loader) {
    const char* nick = vips_nickname_find(g_type_from_name(loader));
    return fmt::format("not a supported image format ({})", nick ? nick : loader);
}

// The leading bytes of a file, for magick_coder.
std::string head_of(const std::string& path) {
    char buf[16];
    std::string head;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return head;
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n > 0) head.assign(buf, static_cast<size_t>(n));
    ::close(fd);
    return head;
}

// The name under which ImageMagick opens `path`: its coder, then the path,
// so that the coder is the one magick_coder chose. Empty when none fits.
std::string magick_name(const std::string& path) {
    const auto coder = magick_coder(head_of(path));
    return coder ? *coder + ":" + path : std::string();
}

std::mutex decode_hook_mu;
std::function<void(const std::string&)> decode_hook;

// Decodes and scales through `thumb` the picture read under `name`. A message
// left beside a finished image still means damage when the decode ran alone
// (libvips fills in what it could not read); beside others, the call's own
// result says it (see init).
template <class Thumb>
util::Result<ImagePtr> decode(const ErrorWindow& w, const std::string& name, const char* loader, Thumb&& thumb) {
    if (!loader) return util::err(w.text("not a known image format"));
    if (!allowed_loader(loader)) return util::err(refused_text(loader));
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lk(decode_hook_mu);
        hook = decode_hook;
    }
    if (hook) hook(name);
    VipsImage* out = nullptr;
    if (thumb(&out) != 0) return util::err(w.text("cannot read the image"));
    auto img = finish_image(w, out);
    if (!img) return img;
    if (!w.shared() && w.any()) return util::err(w.text("cannot decode the image"));
    return img;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A picture that only ImageMagick reads, whole (it has no shrink on load).
ImagePtr magick_open(const std::string& name) {
    VipsImage* img = nullptr;
    if (vips_magickload(name.c_str(), &img, "fail_on", kFailOn, nullptr) != 0) return nullptr;
    return ImagePtr(img);
}

}  // namespace

namespace {

// The image of a file this process has open under `name`, as far as its
// header goes (no pixel is decoded yet), through a loader a decode may use.
util::Result<ImagePtr> read_header(const ErrorWindow& w, const std::string& name, const char* loader) {
    if (!loader) return util::err(w.text("not a known image format"));
    if (!allowed_loader(loader)) return util::err(refused_text(loader));
    ImagePtr header;
    if (is_magick(loader)) {
        const std::string magick_file = magick_name(name);
        if (magick_file.empty()) return util::err(refused_text(loader));
        header = magick_open(magick_file);
    } else {
        header.reset(vips_image_new_from_file(name.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    }
    if (!header) return util::err(w.text("cannot read the image"));
    return header;
}

// The file at `path`, opened as load_scaled opens it.
util::Result<util::file_io::OpenedFile> open_picture(const std::string& path) {
    util::file_io::Refusal why = util::file_io::Refusal::None;
    auto file = util::file_io::open_regular(path, &why);
    if (!file) return util::err(why == util::file_io::Refusal::None ? file.error() : path + " is not a regular file");
    return file;
}

// load_scaled for a file this process has open under `name`.
util::Result<ImagePtr> load_scaled_named(const ErrorWindow& w, const std::string& name, uint32_t max_px, Fit fit) {
    const char* loader = vips_foreign_find_load(name.c_str());
    int px = clamp_px(max_px);
    VipsSize size = size_of(fit);
    // The size from the header, before any pixel is decoded.
    auto header = read_header(w, name, loader);
    if (!header) return util::err(header.error());
    if (auto too_big = bounds_text(static_cast<uint64_t>((*header)->Xsize), static_cast<uint64_t>((*header)->Ysize));
        !too_big.empty())
        return util::err(too_big);
    if (is_magick(loader)) {
        return decode(w, name, loader, [&](VipsImage** out) {
            return vips_thumbnail_image(header->get(), out, px, "height", px, "size", size, nullptr);
        });
    }
    // libvips 8.14 shrinks a JPEG 2000 too far on load when told to shrink
    // only (a 900 px image asked for 300 comes out at 113): such an image is
    // scaled to the size it is to have, which is what shrinking only gives.
    // This can go once the thumbnail honours "down" for JPEG 2000.
    if (fit == Fit::Down && has_prefix(loader, "VipsForeignLoadJp2k")) {
        px = std::min(px, std::max((*header)->Xsize, (*header)->Ysize));
        size = VIPS_SIZE_BOTH;
    }
    header->reset();
    return decode(w, name, loader, [&](VipsImage** out) {
        return vips_thumbnail(name.c_str(), out, px, "height", px, "size", size, "fail_on", kFailOn, nullptr);
    });
}

}  // namespace

util::Result<ImagePtr> load_scaled(const std::string& path, uint32_t max_px, Fit fit) {
    init();
    auto file = open_picture(path);
    if (!file) return util::err(file.error());
    // libvips reads the file this opened, under its name in /proc, which the
    // texts give back as the path.
    const std::string name = file->proc_path();
    const ErrorWindow w;
    auto img = load_scaled_named(w, name, max_px, fit);
    if (!img) return util::err(replaced(img.error(), name, path));
    return img;
}

util::Result<ImagePtr> load_scaled_buffer(std::string_view bytes, uint32_t max_px, Fit fit) {
    init();
    if (bytes.empty()) return util::err("empty image data");
    const ErrorWindow w;
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    const int px = clamp_px(max_px);
    // ImageMagick is given files only, under the coder magick_coder chose.
    if (is_magick(loader)) return util::err(refused_text(loader));
    if (!loader) return util::err(w.text("not a known image format"));
    if (!allowed_loader(loader)) return util::err(refused_text(loader));
    // libvips reads the buffer in place and never writes to it.
    void* data = const_cast<char*>(bytes.data());
    {
        ImagePtr header{vips_image_new_from_buffer(data, bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)};
        if (!header) return util::err(w.text("cannot read the image"));
        if (auto too_big = bounds_text(static_cast<uint64_t>(header->Xsize), static_cast<uint64_t>(header->Ysize));
            !too_big.empty())
            return util::err(too_big);
    }
    return decode(w, "", loader, [&](VipsImage** out) {
        return vips_thumbnail_buffer(data, bytes.size(), out, px, "height", px, "size", size_of(fit), "fail_on",
                                     kFailOn, nullptr);
    });
}

void set_decode_hook(std::function<void(const std::string& name)> hook) {
    std::lock_guard<std::mutex> lk(decode_hook_mu);
    decode_hook = std::move(hook);
}

util::Result<std::string> encode_jpeg(VipsImage* img, int quality) {
    init();
    const ErrorWindow w;
    void* buf = nullptr;
    size_t len = 0;
    if (vips_jpegsave_buffer(img, &buf, &len, "Q", quality, "strip", TRUE, nullptr) != 0)
        return util::err(w.text("cannot encode JPEG"));
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

util::Status encode_jpeg_to_fd(VipsImage* img, int fd, int quality) {
    init();
    const ErrorWindow w;
    VipsTarget* target = vips_target_new_to_descriptor(fd);
    if (!target) return util::err(w.text("cannot open the output"));
    const int rc = vips_jpegsave_target(img, target, "Q", quality, "strip", TRUE, nullptr);
    const int end = rc == 0 ? vips_target_end(target) : 0;
    g_object_unref(target);
    if (rc != 0 || end != 0) return util::err(w.text("cannot encode JPEG"));
    return {};
}

// ---- kelvra-sips ----------------------------------------------------------------

namespace {

std::optional<uint32_t> parse_px(const std::string& s) {
    uint32_t v = 0;
    const auto* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || v == 0) return std::nullopt;
    return v;
}

util::Status write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::err(util::os_error_text(errno));
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

// Writes `data` to `path` completely or removes what it wrote. Something
// other than a file in the output's place (a FIFO would never let go) is
// refused.
util::Status write_file(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return util::err("cannot create " + path + ": " + util::os_error_text(errno));
    struct stat out {};
    if (::fstat(fd, &out) != 0 || !S_ISREG(out.st_mode)) {
        ::close(fd);
        return util::err("cannot create " + path + ": not a regular file");
    }
    auto st = write_all(fd, data);
    if (::close(fd) != 0 && st.ok()) st = util::err(util::os_error_text(errno));
    if (!st) {
        ::unlink(path.c_str());
        return util::err("cannot write " + path + ": " + st.error());
    }
    return {};
}

}  // namespace

util::Result<SipsRequest> parse_sips_args(const std::vector<std::string>& a) {
    const char* usage =
        "usage: kelvra-sips -Z <px> -s format jpeg -s formatOptions <quality> <input> --out <output> | "
        "kelvra-sips -Z <px> <file>";
    SipsRequest req;
    if (a.size() < 3 || a[0] != "-Z") return util::err(usage);
    const auto px = parse_px(a[1]);
    if (!px) return util::err("invalid size: " + a[1]);
    req.max_px = *px;
    if (a.size() == 3) {
        req.input = a[2];
    } else if (a.size() == 11 && a[2] == "-s" && a[3] == "format" && a[4] == "jpeg" && a[5] == "-s" &&
               a[6] == "formatOptions" && a[9] == "--out") {
        const auto q = parse_px(a[7]);
        if (!q || *q > 100) return util::err("invalid JPEG quality: " + a[7]);
        req.quality = static_cast<int>(*q);
        req.input = a[8];
        req.output = a[10];
    } else {
        return util::err(usage);
    }
    // Paths come absolute from the app; anything else could be an option.
    if (req.input.empty() || req.input[0] != '/') return util::err("input path must be absolute: " + req.input);
    if (req.output && (req.output->empty() || (*req.output)[0] != '/'))
        return util::err("output path must be absolute: " + *req.output);
    return req;
}

util::Status run_sips(const SipsRequest& req) {
    init();
    if (!req.output) {
        // In place: nothing to do when the file already fits.
        auto file = open_picture(req.input);
        if (!file) return util::err(file.error());
        const std::string name = file->proc_path();
        const ErrorWindow w;
        auto header = read_header(w, name, vips_foreign_find_load(name.c_str()));
        if (!header) return util::err(replaced(header.error(), name, req.input));
        const bool fits = static_cast<uint32_t>(std::max((*header)->Xsize, (*header)->Ysize)) <= req.max_px;
        if (fits) return {};
    }
    auto img = load_scaled(req.input, req.max_px, Fit::Down);
    if (!img) return util::err(img.error());
    auto jpeg = encode_jpeg(img->get(), req.quality);
    if (!jpeg) return util::err(jpeg.error());
    if (req.output) return write_file(*req.output, *jpeg);
    // Replace the file by a rename so a failure keeps the original whole.
    const std::string tmp = req.input + ".sips-" + std::to_string(::getpid()) + ".part";
    KV_TRY(write_file(tmp, *jpeg));
    if (::rename(tmp.c_str(), req.input.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return util::err("cannot replace " + req.input + ": " + util::os_error_text(e));
    }
    return {};
}

}  // namespace commands::previews::image
