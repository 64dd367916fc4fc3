// tarnwick: the program's entry. The process-wide objects are made in
// order here and cleaned up in the reverse order when main returns.
#include <string>
#include <vector>

#include "dialog/kestrun_dlg.h"
#include "instance/instance.h"
#include "start/kestrun_app.h"
#include "ui/view.h"

namespace {

// Command-line runs use the headless view and never open a window; window
// runs use the Qt view.
tarnwick::ViewFactory MakeViewFactory(int& argc, char** argv) {
    return [&argc, argv](bool window, int dialog_id) -> std::unique_ptr<zelm::ui::View> {
        if (!window) return std::make_unique<zelm::ui::HeadlessView>();
        return zelm::ui::create_qt_view(argc, argv, dialog_id);  // 102, or the builder's 135 and 131
    };
}

}  // namespace

int main(int argc, char** argv) {
    // A run ended by a signal leaves no window paths behind.
    zelm::instance::remove_windows_on_signals();
    // The application object first, then the dialog lock with the action
    // queue; destroyed in the reverse order.
    tarnwick::CKestrunApp app;
    tarnwick::DialogShared shared;

    std::vector<std::string> args(argv + 1, argv + argc);
    tarnwick::ViewFactory views = MakeViewFactory(argc, argv);
    app.InitInstance(shared, args, views);
    return tarnwick::ExitStatusOf(app.ExitInstance());
}
