// A dialog for view tests: its handlers are lambdas; unset ones do nothing.
#pragma once

#include "ui/view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelm::test {

using namespace zelm::ui;

// A dialog whose handlers are lambdas; unset handlers do nothing.
struct ScriptedDialog : ViewEvents {
    // Each std::function member is called by the override of the matching event; an empty one is
    // checked before the call, since calling an empty std::function throws std::bad_function_call.
    std::function<void(int)> selection;
    std::function<void()> init;
    std::function<void(int)> button, menu, timer, tab_changed, tab_click;
    std::function<bool(int)> key;
    std::function<void()> close;
    std::function<void(const DeviceChange&)> device;
    std::function<void(const std::vector<std::string>&)> drop;
    std::function<std::optional<Colour>(int)> ctl_colour;
    // When true, every position change the dialog is given has its show flag cleared, so the
    // window stays hidden; false leaves the change untouched.
    bool keep_hidden = false;

    void on_init() override {
        if (init) init();
    }
    void on_button(int id) override {
        if (button) button(id);
    }
    void on_menu_command(int id) override {
        if (menu) menu(id);
    }
    void on_tab_selection_changed(int id) override {
        if (tab_changed) tab_changed(id);
    }
    void on_tab_click(int id) override {
        if (tab_click) tab_click(id);
    }
    // With no key handler set, every key gives false.
    bool on_key_down(int k) override { return key ? key(k) : false; }
    void on_files_dropped(const std::vector<std::string>& p) override {
        if (drop) drop(p);
    }
    void on_timer(int id) override {
        if (timer) timer(id);
    }
    void on_close() override {
        if (close) close();
    }
    void on_device_change(const DeviceChange& c) override {
        if (device) device(c);
    }
    void on_selection_changed(int id) override {
        if (selection) selection(id);
    }
    void on_window_pos_changing(WindowPosChange& c) override {
        if (keep_hidden) c.show = false;
    }
    // With no colour handler, every control gives nullopt.
    std::optional<Colour> on_ctl_colour(int id) override {
        return ctl_colour ? ctl_colour(id) : std::nullopt;
    }
};

}  // namespace zelm::test
