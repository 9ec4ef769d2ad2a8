/*
 * Checks how ExifTool is found, downloaded, verified, unpacked and run, with real files in
 * temporary folders and local servers in place of the release service. Most tests hand
 * ensure_exiftool a Locations value that points at such a folder and server, then look at three
 * things: the returned path or error text, what lies under data/bin, and which requests the server
 * saw. The request log is what proves that a refusal came before a download. The last tests call
 * the folder copy, the URL rule and the program start directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "commands/exiftool.hpp"
#include "commands/exiftool_batch.hpp"
#include "support/exiftool_release.hpp"
#include "support/fake_service.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using commands::exiftool::Locations;
using testing_support::HttpsServer;
using testing_support::real_distribution;
using testing_support::sha256;
using testing_support::tar_gz;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;


using Index = testing_support::ReleaseIndex;
constexpr const char* kRelease = testing_support::kReleasePath;
constexpr const char* kArchive = testing_support::kArchivePath;

// Gives each test a temporary tree of its own, with data/bin as the install folder. Only
// "resources" and "empty-path" exist at the start; everything under "data" is made by the code
// under test, so a file found there was put there by the install.
class Provisioning : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "resources");
        // An existing folder without an exiftool in it: the search of the PATH finds nothing, and
        // the lookup has to go on to the download even on a machine that has ExifTool installed.
        fs::create_directories(root_ / "empty-path");
    }
    // Builds the settings that lead to a download: no bundled copy, nothing on the PATH, and the
    // index's own server with its certificate file. Tests change single fields of the returned
    // value to reach the other branches.
    Locations where(Index& index) const {
        Locations l;
        l.resource_dir = root_ / "resources";
        l.data_dir = root_ / "data";
        l.path_value = (root_ / "empty-path").string();
        l.api_base = index.server().base_url();
        l.ca_file = index.server().ca_file().string();
        return l;
    }
    fs::path bin() const { return root_ / "data" / "bin"; }
    TempDir dir_;
    // Only a path: the folder belongs to dir_. It is canonical, so links in the system's temporary
    // path do not appear in the paths built from it.
    fs::path root_;
};

TEST_F(Provisioning, BundledCopyFirstThenPath) {
    Index index(root_);
    // A PATH with an ExifTool of its own.
    fs::create_directories(root_ / "tools");
    write_file(root_ / "tools" / "exiftool", "#!/bin/sh\necho 1\n");
    fs::permissions(root_ / "tools" / "exiftool", fs::perms(0755));
    Locations l = where(index);
    // The first entry does not exist, so the search must pass over a missing folder and still
    // reach the second.
    l.path_value = "/nowhere:" + (root_ / "tools").string();

    write_file(root_ / "resources" / "bin" / "exiftool", "#!/bin/sh\n");
    // The bundled copy starts without the execute bit. The lookup is expected to set the mode to
    // 0755 itself, as checked below.
    fs::permissions(root_ / "resources" / "bin" / "exiftool", fs::perms(0600));
    auto r = commands::exiftool::ensure_exiftool(l);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, root_ / "resources" / "bin" / "exiftool");
    EXPECT_EQ(fs::status(*r).permissions(), fs::perms(0755));

    // With the bundled file gone, the same settings must now lead to the copy on the PATH.
    fs::remove(root_ / "resources" / "bin" / "exiftool");
    r = commands::exiftool::ensure_exiftool(l);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, root_ / "tools" / "exiftool");
    EXPECT_TRUE(index.server().requests().empty()) << "nothing downloaded";

    // The PATH in l still leads to a working copy, so this shows that a missing resource folder is
    // an error by itself and not a reason to search further.
    l.resource_dir.reset();
    EXPECT_EQ(commands::exiftool::ensure_exiftool(l).error(), "no resource dir");
    l = where(index);
    // The settings are fresh here, with an empty PATH folder, so the lookup gets as far as needing
    // a place to install.
    l.data_dir.reset();
    EXPECT_EQ(commands::exiftool::ensure_exiftool(l).error(), "no app data dir");
}

TEST_F(Provisioning, DownloadsVerifiesAndInstallsOnEveryCall) {
    Index index(root_);
    // The second call finds the first one's install in place and still fetches both the record and
    // the archive: each count is 1 after the first call and 2 after the second. It also shows that
    // installing over an existing tree works.
    for (int call = 1; call <= 2; ++call) {
        auto r = commands::exiftool::ensure_exiftool(where(index));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, bin() / "exiftool");
        EXPECT_EQ(index.server().count(kRelease), static_cast<size_t>(call));
        EXPECT_EQ(index.server().count(kArchive), static_cast<size_t>(call));
    }
    EXPECT_EQ(fs::status(bin() / "exiftool").permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::is_regular_file(bin() / "lib" / "Image" / "ExifTool.pm"));
    EXPECT_TRUE(fs::is_regular_file(bin() / "lib" / "Image" / "ExifTool" / "Exif.pm"));
    // The unpacked folder stays after the install. Its script is moved up to bin, while lib is
    // present in bin for the script to load its modules from.
    EXPECT_TRUE(fs::is_directory(bin() / "Image-ExifTool-12.57"));
    EXPECT_FALSE(fs::exists(bin() / "Image-ExifTool-12.57" / "exiftool")) << "the script was moved out";
    EXPECT_FALSE(fs::exists(bin() / "exiftool.tar.gz"));
    // The installed copy runs, and the client sent no User-Agent of its own.
    auto ver = util::process::run({(bin() / "exiftool").string(), "-ver"});
    ASSERT_TRUE(ver.ok());
    EXPECT_EQ(ver->out, "12.57\n");
    for (const auto& req : index.server().requests()) {
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.head.find("User-Agent"), std::string::npos) << req.head;
    }
}

TEST_F(Provisioning, ReleaseRecordProblems) {
    Index index(root_);
    // change edits the good release record in place, and error_prefix is compared with the start
    // of the error only, so a longer text still passes.
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"download_url a number", [](nlohmann::json& r) { r["download_url"] = 5; }, "no download_url"},
        {"download_url null", [](nlohmann::json& r) { r["download_url"] = nullptr; }, "no download_url"},
        {"download_url absent", [](nlohmann::json& r) { r.erase("download_url"); }, "no download_url"},
        {"no digest", [](nlohmann::json& r) { r.erase("checksum_sha256"); },
         "no checksum_sha256 in the release record"},
        {"digest not hex", [](nlohmann::json& r) { r["checksum_sha256"] = "abc"; },
         "no checksum_sha256 in the release record"},
        {"plain http elsewhere",
         [](nlohmann::json& r) { r["download_url"] = "http://downloads.invalid/Image-ExifTool-12.57.tar.gz"; },
         "refusing to download ExifTool from a URL that is not https"},
        {"not JSON", [](nlohmann::json& r) { r = "<html>"; }, "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        // The good record is put back before the first assertion, so each case starts from it and
        // differs in one field only, apart from the last, which replaces the whole record.
        const nlohmann::json saved = index.record();
        c.change(index.record());
        auto r = commands::exiftool::ensure_exiftool(where(index));
        index.record() = saved;
        ASSERT_FALSE(r.ok()) << c.name;
        // rfind with position 0 can match only at the very start, so a result of 0 means "starts
        // with".
        EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.error();
        // The count runs over all cases so far, so it must still be 0 at the last one.
        EXPECT_EQ(index.server().count(kArchive), 0u) << c.name << ": nothing is downloaded";
        EXPECT_FALSE(fs::exists(bin() / "exiftool.tar.gz")) << c.name;
    }
    // This comes last because the status stays at 404 for the rest of the test.
    index.release_status = 404;
    auto r = commands::exiftool::ensure_exiftool(where(index));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "HTTP status 404 for url (" + index.server().base_url() + kRelease + ")");
}

TEST_F(Provisioning, RedirectsAreFollowedToHttpsOnly) {
    Index index(root_);
    index.redirects["/to-https"] = index.server().base_url() + kArchive;
    // Plain http to a loopback address passes allowed_url when given directly, but a redirect from
    // https to it must be refused.
    index.redirects["/to-http"] = "http://127.0.0.1:9" + std::string(kArchive);
    index.record()["download_url"] = index.server().base_url() + "/to-http";
    auto r = commands::exiftool::ensure_exiftool(where(index));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("error sending request for url (" + index.server().base_url() + "/to-http): ", 0), 0u)
        << r.error();
    EXPECT_NE(r.error().find("http"), std::string::npos);
    // Leaving out the first letter matches both "Connect" and "connect". Such a word would mean
    // that the client had tried the http address.
    EXPECT_EQ(r.error().find("onnect"), std::string::npos) << "not even tried: " << r.error();
    EXPECT_EQ(index.server().count(kArchive), 0u);
    EXPECT_FALSE(fs::exists(bin() / "exiftool"));

    // The same index now redirects to https, which shows that redirects as such are accepted and
    // that the failure above came from the scheme.
    index.record()["download_url"] = index.server().base_url() + "/to-https";
    r = commands::exiftool::ensure_exiftool(where(index));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(index.server().count(kArchive), 1u);
}

TEST_F(Provisioning, UntrustedServerIsRefused) {
    Index index(root_);
    Locations l = where(index);
    l.ca_file.clear();  // the system store does not know the test certificate
    auto r = commands::exiftool::ensure_exiftool(l);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("error sending request for url (", 0), 0u) << r.error();
    // The TLS handshake fails before any HTTP is exchanged, so the server has no request to log.
    EXPECT_TRUE(index.server().requests().empty());
}

// A release service that is late, stalls or sends too much ends the install
// within the bounds the update download has, with a text that says which
// bound it met; nothing is unpacked. The low-speed window and the time limit
// are shortened for the test as the update download's are.
TEST_F(Provisioning, ServiceThatStallsOrFloodsEndsWithinTheBounds) {
    testing_support::FakeService service;
    const std::string archive_path = "/dl/Image-ExifTool-12.57.tar.gz";
    // The record is good and carries the true digest, so in the archive case the slow transfer is
    // the only thing that can fail.
    const std::string record = nlohmann::json{{"download_url", service.base() + archive_path},
                                              {"checksum_sha256", sha256(real_distribution())}}
                                   .dump();
    testing_support::CannedReply never;
    never.held = true;
    testing_support::CannedReply flood;
    // The body opens a JSON string and never closes it, so no part of the reply can be taken for a
    // finished record.
    flood.body = R"({"download_url":")";
    flood.endless = true;
    // Twice the 4 MiB named in the expected error, so the client's own limit is met first.
    flood.endless_limit = 8 * 1024 * 1024;
    struct Case {
        const char* name;
        std::optional<testing_support::CannedReply> release;  // else the good record
        testing_support::FileMode archive;
        std::map<std::string, std::string> env;
        std::string error;
    };
    const std::string release_url = service.base() + kRelease;
    const std::string archive_url = service.base() + archive_path;
    const std::vector<Case> cases = {
        {"the release record never comes", never, testing_support::FileMode::Normal,
         {{"KELVRA_LOW_SPEED_TIME_S", "1"}}, "error sending request for url (" + release_url + "): no answer came for 1 s"},
        {"the release record is late beyond the time limit", never, testing_support::FileMode::Normal,
         {{"KELVRA_HTTP_TIMEOUT_MS", "2000"}},
         "error sending request for url (" + release_url + "): not complete within 2 s"},
        {"the release record never ends", flood, testing_support::FileMode::Normal, {},
         "error sending request for url (" + release_url + "): the reply is larger than 4 MiB"},
        {"the archive comes a byte a second", std::nullopt, testing_support::FileMode::Trickle,
         {{"KELVRA_LOW_SPEED_TIME_S", "1"}},
         "error sending request for url (" + archive_url + "): less than 1 KiB a second came for 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The overrides live until the end of the iteration, after the result has been taken, so
        // they hold while the lookup runs and do not reach the next case.
        std::vector<std::unique_ptr<testing_support::ScopedEnv>> env;
        for (const auto& [k, v] : c.env) env.push_back(std::make_unique<testing_support::ScopedEnv>(k, v));
        if (c.release) {
            service.set_reply(kRelease, *c.release);
        } else {
            service.set_reply(kRelease, {200, record});
        }
        service.add_file(archive_path, real_distribution(), c.archive);
        Locations l;
        l.resource_dir = root_ / "resources";
        l.data_dir = root_ / "data";
        l.path_value = (root_ / "empty-path").string();
        l.api_base = service.base();
        // On a thread of its own, so that a lookup without bounds fails the
        // test instead of hanging it (the service cuts it off at its end).
        auto done = std::make_shared<std::promise<util::Result<fs::path>>>();
        // The thread is detached and may outlast this test when the wait below runs out, so it
        // holds its own copy of l and a share of the promise. A future from std::async would not
        // do, as its destructor waits for the task.
        auto ended = done->get_future();
        std::thread([l, done] { done->set_value(commands::exiftool::ensure_exiftool(l)); }).detach();
        // 60 s is far above the 1 s and 2 s limits set by the cases, so a slow machine does not
        // fail the test.
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no bound ended it";
        auto r = ended.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(bin() / "exiftool"));
        EXPECT_FALSE(fs::exists(bin() / "Image-ExifTool-12.57"));
    }
}

TEST_F(Provisioning, WrongDigestUnpacksNothing) {
    Index index(root_);
    // Sixty-four hex digits have the right form, unlike the "abc" of the record tests, so this
    // gets past the form check and fails only when compared with the archive.
    index.record()["checksum_sha256"] = std::string(64, 'a');
    auto r = commands::exiftool::ensure_exiftool(where(index));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("ExifTool archive failed its integrity check: SHA-256 ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(bin() / "Image-ExifTool-12.57"));
    EXPECT_FALSE(fs::exists(bin() / "exiftool"));
    EXPECT_FALSE(fs::exists(bin() / "exiftool.tar.gz"));
    // Upper-case digests are the same digest.
    std::string upper = sha256(real_distribution());
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    index.record()["checksum_sha256"] = upper;
    EXPECT_TRUE(commands::exiftool::ensure_exiftool(where(index)).ok());
}

TEST_F(Provisioning, ArchiveWithoutDistributionFolder) {
    // Neither folder may be taken: the first has the script and lib but not the Image-ExifTool-
    // prefix, the second has the prefix and the script but no lib.
    Index index(root_, tar_gz({{"ExifTool-12.57/", 'd'},
                               {"ExifTool-12.57/exiftool", 'f', "#!/bin/sh\n", 0755},
                               {"ExifTool-12.57/lib/", 'd'},
                               {"Image-ExifTool-only-script/", 'd'},
                               {"Image-ExifTool-only-script/exiftool", 'f', "#!/bin/sh\n", 0755}}));
    auto r = commands::exiftool::ensure_exiftool(where(index));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "exiftool script not found");
    EXPECT_FALSE(fs::exists(bin() / "exiftool.tar.gz"));
}

TEST_F(Provisioning, ScriptThatFailsVer) {
    // The folder name ends right after the hyphen and still counts as a distribution folder. The
    // script exits with 3 whatever its arguments, so the install gets as far as the trial run and
    // fails there.
    Index index(root_, tar_gz({{"Image-ExifTool-", 'd'},
                               {"Image-ExifTool-/exiftool", 'f', "#!/bin/sh\nexit 3\n", 0755},
                               {"Image-ExifTool-/lib/", 'd'},
                               {"Image-ExifTool-/lib/x.pm", 'f', "1;\n"}}));
    auto r = commands::exiftool::ensure_exiftool(where(index));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "bootstrapped ExifTool failed to run");
    // The trial run comes after the files are in place, and its failure does not remove them.
    EXPECT_TRUE(fs::exists(bin() / "exiftool"));
    EXPECT_TRUE(fs::exists(bin() / "lib" / "x.pm"));
}

TEST_F(Provisioning, HostileEntriesStayInside) {
    const std::string abs_target = (root_ / "absolute-victim").string();
    const std::string top = "Image-ExifTool-13.00/";
    // Entry order matters here: x/up must exist before the links that go through it, and sneak
    // before the entry below it. A real ExifTool script is packed so that the final trial run can
    // succeed.
    Index index(root_, tar_gz({
                           {"../escaped", 'f', "x"},
                           {"Image-ExifTool-13.00/../../escaped-too", 'f', "x"},
                           {abs_target, 'f', "x"},
                           {top, 'd', "", 0755},
                           {top + "exiftool", 'f', read_file("/usr/bin/exiftool"), 06755},
                           {top + "lib/", 'd', "", 0755},
                           {top + "lib/Kelvra.pm", 'f', "1;\n", 04755},
                           {top + "lib/etc", 'l', "", 0777, "/etc"},
                           {top + "lib/up", 'l', "", 0777, "../../.."},
                           {top + "lib/passwd", 'h', "", 0644, "/etc/passwd"},
                           {top + "x/", 'd', "", 0755},
                           {top + "x/up", 'l', "", 0777, "../.."},      // bin itself: inside
                           {top + "sneak", 'l', "", 0777, "x/up/.."},   // by name inside, on disk bin/..
                           {top + "sneak/planted", 'f', "x"},
                           {top + "sneak2", 'l', "", 0777, "x/up/.."},
                       }));
    auto r = commands::exiftool::ensure_exiftool(where(index));
    // Entries that lead outside are left out without failing the install.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(root_ / "data" / "escaped"));
    EXPECT_FALSE(fs::exists(root_ / "escaped-too"));
    EXPECT_FALSE(fs::exists(abs_target));
    // On disk x/up is bin, so x/up/.. is the data folder, although by name it is just x. Had sneak
    // been followed, planted would have landed in data.
    EXPECT_FALSE(fs::exists(root_ / "data" / "planted"));
    const fs::path lib = bin() / "Image-ExifTool-13.00" / "lib";
    // symlink_status looks at the link itself. A plain exists would follow it, and would miss a
    // link whose target is not there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "etc")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "up")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "passwd")));
    // The link went; the entry below it became a plain folder inside.
    EXPECT_FALSE(fs::is_symlink(lib.parent_path() / "sneak"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib.parent_path() / "sneak2"))) << "checked again on disk";
    // From x, the target ../.. goes up through the distribution folder to bin. That is the edge of
    // what is allowed, so this link is kept.
    EXPECT_TRUE(fs::is_symlink(lib.parent_path() / "x" / "up"));
    // Set-id bits are not restored, in the unpacked tree nor in the copies.
    struct stat st {};
    ASSERT_EQ(::stat((bin() / "lib" / "Kelvra.pm").c_str(), &st), 0);
    // The mask 07000 covers the set-user-ID, set-group-ID and sticky bits. The archive gives this
    // file 04755, so the first of them has to be dropped.
    EXPECT_EQ(st.st_mode & 07000, 0u);
    ASSERT_EQ(::stat((lib / "Kelvra.pm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    ASSERT_EQ(::stat((bin() / "exiftool").c_str(), &st), 0);
    // Here the whole mode is compared: 06755 in the archive becomes 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Provisioning, ConcurrentInstallsAreSerialised) {
    Index index(root_);
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock.
    std::vector<std::string> errors(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < errors.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            auto r = commands::exiftool::ensure_exiftool(where(index));
            errors[i] = r.ok() ? "" : r.error();
        });
    }
    // The joins must come before errors is read, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    // Running the script shows that the overlapping installs left a whole program and not a mix of
    // half-written files.
    auto ver = util::process::run({(bin() / "exiftool").string(), "-ver"});
    ASSERT_TRUE(ver.ok());
    EXPECT_EQ(ver->out, "12.57\n");
    EXPECT_FALSE(fs::exists(bin() / "exiftool.tar.gz"));
}

TEST(CopyDirRecursive, FilesModesAndLinks) {
    TempDir dir;
    const fs::path src = dir / "src";
    write_file(src / "a.pm", "a");
    write_file(src / "sub" / "b.pm", "b");
    // 0750 differs from the usual default modes, so finding it on the copy shows that it was
    // carried over.
    fs::permissions(src / "sub" / "b.pm", fs::perms(0750));
    fs::create_symlink("a.pm", src / "link.pm");
    fs::create_directory_symlink("sub", src / "sublink");
    ASSERT_TRUE(commands::exiftool::copy_dir_recursive(src, dir / "dst").ok());
    EXPECT_EQ(read_file(dir / "dst" / "a.pm"), "a");
    EXPECT_EQ(fs::status(dir / "dst" / "sub" / "b.pm").permissions(), fs::perms(0750));
    // Links are followed: the copy holds a regular file with the target's content, and sublink
    // below becomes a folder with its own b.pm.
    EXPECT_FALSE(fs::is_symlink(dir / "dst" / "link.pm"));
    EXPECT_EQ(read_file(dir / "dst" / "link.pm"), "a");
    EXPECT_EQ(read_file(dir / "dst" / "sublink" / "b.pm"), "b");
    // A link to its own folder gives src/loop/loop/... without end, so a copy that follows links
    // needs a way to stop.
    fs::create_directory_symlink(".", src / "loop");
    EXPECT_FALSE(commands::exiftool::copy_dir_recursive(src, dir / "dst2").ok()) << "a loop ends with an error";
    EXPECT_FALSE(commands::exiftool::copy_dir_recursive(dir / "missing", dir / "dst3").ok());
}

TEST(AllowedUrl, HttpsOrLoopbackHttp) {
    EXPECT_TRUE(commands::exiftool::allowed_url("https://example.org/a.tar.gz"));
    EXPECT_TRUE(commands::exiftool::allowed_url("http://127.0.0.1:8080/a.tar.gz"));
    EXPECT_TRUE(commands::exiftool::allowed_url("http://localhost/a"));
    EXPECT_TRUE(commands::exiftool::allowed_url("http://[::1]/a"));
    EXPECT_FALSE(commands::exiftool::allowed_url("http://example.org/a.tar.gz"));
    // The host begins with "127." but is a name, so the loopback rule cannot be a plain prefix
    // comparison.
    EXPECT_FALSE(commands::exiftool::allowed_url("http://127.example.org/a"));
    // The loopback exception is for http alone; another scheme is refused even for 127.0.0.1.
    EXPECT_FALSE(commands::exiftool::allowed_url("ftp://127.0.0.1/a"));
    EXPECT_FALSE(commands::exiftool::allowed_url("file:///etc/passwd"));
    EXPECT_FALSE(commands::exiftool::allowed_url("not a url"));
}

TEST(ExifToolRun, ProgramFolderAndNoShell) {
    TempDir dir;
    const fs::path tool = fs::canonical(dir.path()) / "tool";
    // The script reports what it was given: its working folder, each argument in brackets on a
    // line of its own, and "got-input" if a line can be read from standard input.
    write_file(tool, "#!/bin/sh\npwd\nfor a in \"$@\"; do echo \"[$a]\"; done\nread x && echo got-input\nexit 0\n");
    fs::permissions(tool, fs::perms(0755));
    // Each of these would be split or carried out by a shell: a space, a command substitution and
    // a separator.
    auto r = commands::exiftool::run_exiftool(tool, {"-ver", "a b", "$(touch pwned)", ";"});
    ASSERT_TRUE(r.ok()) << r.error();
    // Our configuration comes first, as ExifTool reads it only there.
    const auto config = commands::exiftool::config_file();
    ASSERT_TRUE(config);
    // The text is compared in full, so it also shows that the script ran in its own folder and
    // that "got-input" is absent, meaning standard input had no line to give.
    EXPECT_EQ(r->out, fs::canonical(dir.path()).string() + "\n[-config]\n[" + config->string() +
                          "]\n[-ver]\n[a b]\n[$(touch pwned)]\n[;]\n");
    // A shell would have created this file here, as the script's working folder is dir.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

}  // namespace
