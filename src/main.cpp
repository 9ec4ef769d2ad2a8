// Kelvra Helper: start-up of the windowed application.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/batch_run.hpp"
#include "commands/exiftool_batch.hpp"
#include "app/startup.hpp"
#include "shell/context.hpp"
#include "shell/gtk/runtime.hpp"

namespace {

struct ContextJob {
    const char* identifier = nullptr;
    bool done = false;
};

void* build_context(void* arg) {
    // The context is constant data; building it only resolves its fields.
    auto* job = static_cast<ContextJob*>(arg);
    job->identifier = shell::kIdentifier;
    job->done = true;
    return nullptr;
}

// The application context is built on a thread of its own with an 8 MiB
// stack, as generated contexts can be deep; the main thread only waits.
void build_context_on_big_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    ContextJob job;
    pthread_t t;
    const int rc = pthread_create(&t, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) app::fail_startup("unable to create thread with 8MiB stack", std::strerror(rc));
    pthread_join(t, nullptr);
    if (!job.done) {
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        std::_Exit(101);
    }
}

constexpr const char* kUsage =
    "Usage: kelvra-helper [-m MANIFEST | --manifest MANIFEST]\n"
    "\n"
    "Writes film, camera and lens metadata into the photos of a batch handed over\n"
    "by the Lightroom Classic plug-in as a manifest file.\n"
    "\n"
    "Options:\n"
    "  -m, --manifest PATH  the batch's manifest file (else $KELVRA_MANIFEST)\n"
    "  --automation         let WebKitWebDriver drive the window (tests)\n"
    "  -h, --help           print this text and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Environment:\n"
    "  KELVRA_MANIFEST      manifest path when no option names one\n"
    "  KELVRA_OUTPUT        results file when the page names none\n"
    "  KELVRA_API_BASE      the maker's service (default https://api.kelvra.app)\n"
    "  KELVRA_CPAN_API      the release API that ExifTool is downloaded through\n"
    "  KELVRA_SIPS          the image tool for previews (default: kelvra-sips beside\n"
    "                       this program, else on PATH)\n"
    "  KELVRA_RESOURCE_DIR  bundled resources (default <program dir>/../share/kelvra-helper)\n"
    "  KELVRA_HARDWARE_ACCELERATION\n"
    "                       auto, on or off: whether the window composites with\n"
    "                       OpenGL (auto: off where the GL renderer is a software\n"
    "                       rasteriser such as llvmpipe, else WebKit's default;\n"
    "                       unset with --automation: WebKit's default)\n"
    "\n"
    "Presets and settings: ~/Library/Application Support/Kelvra\n"
    "Debug logs:           ~/Kelvra/Logs\n";

enum class InfoRequest { none, help, version };

// --help and --version, wherever they stand, except as the value of -m.
InfoRequest info_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-m" || a == "--manifest") {
            ++i;
        } else if (a == "-h" || a == "--help") {
            return InfoRequest::help;
        } else if (a == "--version") {
            return InfoRequest::version;
        }
    }
    return InfoRequest::none;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything else, so they need no display and change nothing.
    switch (info_request(argc, argv)) {
        case InfoRequest::help:
            std::fputs(kUsage, stdout);
            return 0;
        case InfoRequest::version:
            std::printf("kelvra-helper %s\n", shell::kVersion);
            return 0;
        case InfoRequest::none:
            break;
    }
    build_context_on_big_stack();
    // Automatic text corrections: there are no user defaults on Linux; the
    // shell switches spell checking off in the web view instead.

    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;

    auto backend = app::start_backend(argc, argv);
    const auto manifest = backend->manifest_path;

    shell::gtk::RunOptions opts;
    opts.table = &backend->table;
    opts.state = &backend->state;
    opts.automation = automation;
    // SIGTERM, SIGHUP and SIGINT (the session closes, kill's default signal,
    // Ctrl-C in a terminal) are the shell's: during a run they stop it after
    // the photo in flight, else the app ends as exit_app ends it, below.
    opts.setup_hook = [manifest](const shell::AppHandle& h) { app::setup_hook(h, manifest); };
    auto status = shell::gtk::run(argc, argv, std::move(opts));
    if (!status) app::fail_startup("error while running Kelvra Helper application", status.error());
    // What the page sent before the app was asked to end is done first, as
    // it was when such commands ran on the main thread (the usage record of
    // a finished batch just before exit_app). Bounded: a command stuck
    // behind a long step does not keep the app from ending.
    if (!backend->table.wait_ordered(std::chrono::seconds(10)))
        std::fprintf(stderr, "Ended with commands of the page still waiting their turn\n");
    // However the window ended, photos of the batch that were changed are
    // reported: the photo in flight is finished (within its time limit),
    // and results the page did not write are written here.
    commands::batch_run::stop_new_writes();
    commands::batch_run::wait_for_writes();
    const auto ended = commands::batch_run::finish("the app ended before the run was finished", false);
    if (ended.results_written)
        std::fprintf(stderr, "Wrote the results of the unfinished run (%zu of %zu photos written) to %s\n", ended.written,
                     ended.total, ended.results_path.c_str());
    else if (ended.results_needed)
        std::fprintf(stderr, "The results of the unfinished run could not be written: %s\n",
                     ended.results_error.c_str());
    // Worker threads may still be inside a command: end without running
    // destructors under their feet. An ExifTool still in the middle of a
    // photo is interrupted, so that it removes its temporary file and leaves
    // the photo as it was (a killed one leaves the file, and ExifTool then
    // refuses to write that photo again).
    commands::exiftool::end_all_batched();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*status);
}
