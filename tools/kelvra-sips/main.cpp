// kelvra-sips: the image tool preview rendering runs in place of the macOS
// system one. It accepts exactly the argument lists the app passes:
//   kelvra-sips -Z <px> -s format jpeg -s formatOptions <quality> <input> --out <output>
//   kelvra-sips -Z <px> <file>
// and exits 0 on success, or 1 with one line on standard error. It reads
// every picture format that libvips reads here (Loaders::Any): a crash in
// one of those loaders ends this run alone. The work is done by
// commands::previews::image, which the fuzz target drives as well.
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/previews_image.hpp"

int main(int argc, char** argv) {
    using namespace commands::previews::image;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The app runs one of these per core while a roll renders: each works on
    // one thread, rather than as many threads as cores each. VIPS_CONCURRENCY
    // still sets it.
    init(Loaders::Any);
    if (const char* c = std::getenv("VIPS_CONCURRENCY"); !c || !*c) vips_concurrency_set(1);
    auto req = parse_sips_args(args);
    util::Status st = req ? run_sips(*req) : util::Status(util::err(req.error()));
    if (!st) {
        // The app quotes this line after "sips: ", so it carries no name of its own.
        std::fprintf(stderr, "%s\n", st.error().c_str());
        return 1;
    }
    return 0;
}
