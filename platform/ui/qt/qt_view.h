// The Qt view's widgets, for tests and the screenshot program only: the
// dialog logic never sees them.
#pragma once

#include "ui/view.h"

class QAction;
class QDialog;
class QWidget;

namespace zelm::ui::qt {

// The dialog window of a view made by create_qt_view; null for other views.
QDialog* dialog_of(View& view);
// The widget of a control id / the action of a menu command; null when none.
QWidget* control_widget(View& view, int control_id);
QAction* command_action(View& view, int command_id);

}  // namespace zelm::ui::qt
