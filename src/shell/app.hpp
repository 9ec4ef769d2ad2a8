// The application handle that commands receive: events to the page, exit,
// the per-application folders and the shared state. The GTK window and the
// headless bridge each fill in the transport.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/state.hpp"

namespace shell {

class AppHandle {
public:
    using EmitFn = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;
    using ExitFn = std::function<void(int code)>;

    AppHandle(StateRegistry* state, EmitFn emit, ExitFn exit)
        : state_(state), emit_(std::move(emit)), exit_(std::move(exit)) {}

    // Sends an event to every listener of the page.
    void emit(const std::string& event, const nlohmann::ordered_json& payload) const {
        if (emit_) emit_(event, payload);
    }
    // Asks the event loop to end with `code`; the caller's reply goes out first.
    void exit(int code) const {
        if (exit_) exit_(code);
    }
    StateRegistry& state() const { return *state_; }

    template <class T>
    T* try_state() const {
        return state_ ? state_->try_get<T>() : nullptr;
    }

    // Per-application folders, named after the application identifier.
    std::filesystem::path app_cache_dir() const;  // $XDG_CACHE_HOME/<id>, else ~/.cache/<id>
    std::filesystem::path app_data_dir() const;   // $XDG_DATA_HOME/<id>, else ~/.local/share/<id>
    // Bundled resources: $KELVRA_RESOURCE_DIR, else <exe dir>/../share/kelvra-helper.
    std::filesystem::path resource_dir() const;
    // The same folder, for code that has no handle.
    static std::filesystem::path default_resource_dir();
    // The folder of the running program.
    static std::filesystem::path program_dir();

private:
    StateRegistry* state_;
    EmitFn emit_;
    ExitFn exit_;
};

// The web view the page runs in ("WebKitGTK 2.50.6"), registered as shared
// state by the window; the headless bridge has none.
struct WebViewInfo {
    std::string name;
};

}  // namespace shell
