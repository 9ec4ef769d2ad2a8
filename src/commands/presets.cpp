#include "commands/presets.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "commands/families.hpp"
#include "models/preset_json.hpp"
#include "storage/preset_file.hpp"
#include "storage/preset_rules.hpp"
#include "storage/text_util.hpp"
#include "util/json_reader.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"

namespace commands::presets {

namespace fs = std::filesystem;

util::Status remove_preset_file(const storage::SharedStorage& storage, const std::string& id) {
    // A handle holding only the folder: enough to resolve the id, no lock needed.
    const storage::Storage folder{storage.base_dir()};
    const auto file = folder.current_file(id);
    if (!file) return {};
    if (::unlink(file->c_str()) != 0) {
        // Gone meanwhile: nothing left to remove.
        if (errno == ENOENT) return {};
        return util::err(util::os_error_text(errno));
    }
    return {};
}

util::Result<std::string> load_custom_config(storage::SharedStorage& storage) {
    auto g = storage.lock_or_error();
    if (!g) return util::err(g.error());
    const fs::path path = (*g)->base_dir / "custom_config.json";
    // Through links: a link to nothing is no configuration.
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return std::string();
    auto text = storage::read_regular_file(path);
    if (!text) return util::err("Failed to read config file: " + text.error());
    if (!storage::text::is_valid_utf8(*text))
        return util::err("Failed to read config file: stream did not contain valid UTF-8");
    return std::move(text).value();
}

util::Status save_custom_config(storage::SharedStorage& storage, const std::string& text) {
    const auto refuse = [](const std::string& why) { return util::err("Failed to save custom config: " + why); };
    if (text.size() > kMaxCustomConfigBytes)
        return refuse(fmt::format("the configuration is larger than {} MiB", kMaxCustomConfigBytes / (1024 * 1024)));
    // Checked before the lock: a long text must not hold up other commands.
    if (auto ok = util::json::check_object(text, "a JSON object"); !ok) return refuse(ok.error());
    auto g = storage.lock_or_error();
    if (!g) return util::err(g.error());
    const fs::path path = (*g)->base_dir / "custom_config.json";
    // The data folder may have gone since start-up, as sync and a restore allow.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    util::work_file::ReplaceOptions options;
    options.durable = true;
    if (auto w = util::work_file::replace_file(path, text, options); !w) return refuse(w.error());
    return {};
}

}  // namespace commands::presets

namespace commands {

namespace {

constexpr const char* kNoStorage = "Storage is not available";

template <class R>
Json list_json(const std::vector<R>& list) {
    Json arr = Json::array();
    for (const auto& p : list) arr.push_back(Json(p));
    return arr;
}

// One kind's load and save commands; `load` and `save` are the Storage
// operations of that kind.
template <class R, class LoadFn, class LoadOneFn, class SaveFn>
void add_kind(CommandTable& t, const std::string& kind, LoadFn load, LoadOneFn load_one, SaveFn save) {
    t.add("load_" + kind + "_presets", Lane::presets, [load](const Args&, const shell::AppHandle& app) -> Reply {
        auto* s = app.try_state<storage::SharedStorage>();
        if (!s) return util::err(kNoStorage);
        auto g = s->lock_or_error();
        if (!g) return util::err(g.error());
        return list_json(((**g).*load)());
    });
    t.add("save_" + kind + "_preset", Lane::presets,
          [load_one, save](const Args& a, const shell::AppHandle& app) -> Reply {
              R preset = a.get<R>("preset");
              // The rule the backup's import and the sync's pull apply: what a
              // save stores, a restore of its backup brings back.
              if (auto why = storage::preset_refusal(preset)) return util::err(*why);
              auto* s = app.try_state<storage::SharedStorage>();
              if (!s) return util::err(kNoStorage);
              auto g = s->lock_or_error();
              if (!g) return util::err(g.error());
              const storage::Storage& st = **g;
              // `created` survives only from the stored preset with exactly this id
              // (the one a load of the kind would list with it); the stamps the page
              // sent are not kept.
              const auto stored = (st.*load_one)(preset.id);
              const auto now = models::DateTime::now();
              preset.created = stored ? stored->created : now;
              preset.modified = now;
              auto path = (st.*save)(preset);
              if (!path) return util::err(path.error());
              preset.id = storage::text::lossy_path(*path);
              // The reply holds what the next load will: a value the file
              // form changes comes back changed, never as it was sent.
              return Json(storage::preset_file::stored_form(preset));
          });
    t.add("delete_" + kind + "_preset", Lane::presets, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto id = a.get<std::string>("id");
        auto* s = app.try_state<storage::SharedStorage>();
        if (!s) return util::err(kNoStorage);
        auto r = presets::remove_preset_file(*s, id);
        if (!r) return util::err(r.error());
        return Json(nullptr);
    });
}

}  // namespace

void register_presets(CommandTable& t) {
    using storage::Storage;
    add_kind<models::film::FilmPreset>(t, "film", &Storage::load_films, &Storage::load_film, &Storage::save_film_txt);
    add_kind<models::lens::LensPreset>(t, "lens", &Storage::load_lenses, &Storage::load_lens, &Storage::save_lens_txt);
    add_kind<models::camera::CameraPreset>(t, "camera", &Storage::load_cameras, &Storage::load_camera,
                                           &Storage::save_camera_txt);
    t.add("load_custom_config", Lane::config, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto* s = app.try_state<storage::SharedStorage>();
        if (!s) return util::err(kNoStorage);
        auto r = presets::load_custom_config(*s);
        if (!r) return util::err(r.error());
        return Json(*r);
    });
    t.add("save_custom_config", Lane::config, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto config = a.get<std::string>("config");
        auto* s = app.try_state<storage::SharedStorage>();
        if (!s) return util::err(kNoStorage);
        auto r = presets::save_custom_config(*s, config);
        if (!r) return util::err(r.error());
        return Json(nullptr);
    });
}

}  // namespace commands
