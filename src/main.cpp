// Kelvra Helper: start-up of the windowed application.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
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
    opts.setup_hook = [manifest](const shell::AppHandle& h) { app::setup_hook(h, manifest); };
    auto status = shell::gtk::run(argc, argv, std::move(opts));
    if (!status) app::fail_startup("error while running Kelvra Helper application", status.error());
    // Worker threads may still be inside a command: end without running
    // destructors under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*status);
}
