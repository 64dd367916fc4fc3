// The Qt view offscreen: dialog 102 has every control and menu command under
// its id, user input reaches the dialog's handlers, posted calls run on the
// GUI thread, and the painted control draws through QPainter.
#include "qt/qt_view.h"
#include "scripted_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

using namespace zelm::ui;
using ::testing::ElementsAre;
using zelm::test::ScriptedDialog;

namespace {

// Each test gets a new Qt view. argc and argv are static because QApplication keeps references to
// them for as long as it exists. If no view can be made, the ASSERT stops the test.
class QtViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "qt_view_test";
        static char* argv[] = {name, nullptr};
        view = create_qt_view(argc, argv);
        ASSERT_NE(view, nullptr);
    }
    QWidget* widget(int id) { return qt::control_widget(*view, id); }
    // Runs the dialog; step runs inside the loop once the window is shown.
    int Run(std::function<void()> step) {
        // step is posted from on_init, so it runs inside the loop after on_init has returned and
        // the window has been shown. It is captured by value into the init handler.
        dialog.init = [this, step] { view->post(step); };
        return view->run_modal(dialog);
    }

    std::unique_ptr<View> view;
    ScriptedDialog dialog;
    std::vector<std::string> seen;
};

TEST_F(QtViewTest, EveryControlAndMenuCommandIsThereUnderItsId) {
    // A set removes duplicate ids, and it serves both for looking each control up and for the
    // reverse check below that no widget carries an id the list lacks.
    std::set<int> listed(std::begin(id::kAllControls), std::end(id::kAllControls));
    for (int id : listed) {
        QWidget* w = widget(id);
        ASSERT_NE(w, nullptr) << "control " << id;
        EXPECT_EQ(w->property("controlId").toInt(), id);
    }
    for (int id : id::kAllMenuCommands) EXPECT_NE(qt::command_action(*view, id), nullptr) << "command " << id;
    // and nothing in the layout carries an id the list does not know
    for (QWidget* w : qt::dialog_of(*view)->findChildren<QWidget*>()) {
        QVariant v = w->property("controlId");
        if (v.isValid()) {
            EXPECT_TRUE(listed.count(v.toInt())) << "unlisted id " << v.toInt();
        }
    }
    EXPECT_EQ(qt::dialog_of(*view)->property("dialogId").toInt(), id::kMainDialog);
    EXPECT_EQ(view->text(id::kClearLog), "Clear log");
    EXPECT_EQ(view->text(id::kDumpAll), "DumpALL(AI)");
    EXPECT_EQ(view->text(id::kRescue), "Rescue Damaged FW");
    EXPECT_EQ(view->text(id::kSaveHash), "Save hash.bin");
    EXPECT_EQ(qt::command_action(*view, id::kMenuClearFixPatternData)->text().toStdString(),
              "Clear Fix Pattern Data");
    EXPECT_TRUE(view->has_menu());
    view->set_icon(id::kMainIcon);
    EXPECT_FALSE(qt::dialog_of(*view)->windowIcon().isNull());
}

// Only enabled buttons report. The click on the disabled kErase produces nothing, so the log holds
// kScan's and kClearLog's ids in click order.
TEST_F(QtViewTest, ClickingAButtonReachesTheDialogOnlyWhenEnabled) {
    dialog.button = [&](int id) { seen.push_back("button " + std::to_string(id)); };
    int code = Run([&] {
        view->enable(id::kErase, false);
        QTest::mouseClick(widget(id::kErase), Qt::LeftButton);
        QTest::mouseClick(widget(id::kScan), Qt::LeftButton);
        QTest::mouseClick(widget(id::kClearLog), Qt::LeftButton);
        view->end_dialog(12);
    });
    EXPECT_EQ(code, 12);
    EXPECT_THAT(seen, ElementsAre("button 1011", "button 1005"));
}

TEST_F(QtViewTest, PostsFromAnotherThreadRunOnTheGuiThreadInOrder) {
    std::thread worker;
    std::vector<int> order;
    bool all_on_gui = true;
    dialog.init = [&] {
        worker = std::thread([&] {
            for (int i = 0; i < 50; ++i)
                view->post([&, i] {
                    all_on_gui =
                        all_on_gui && view->is_ui_thread() && QThread::currentThread() == qApp->thread();
                    order.push_back(i);
                    if (i == 49) view->end_dialog(0);
                });
        });
    };
    view->run_modal(dialog);
    worker.join();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(all_on_gui);
}

// Qt keys reach the filter as the view's key codes: Escape as 27, '6' as 54, and keypad 3 as 99, a
// code apart from the digit row. The first Escape is swallowed. After busy is cleared, the second
// becomes button 2, kCancel, whose handler ends the run; the step itself never calls end_dialog.
TEST_F(QtViewTest, KeysGoThroughTheFilterAndEnterEscBecomeCommands) {
    bool busy = true;
    dialog.key = [&](int k) {
        seen.push_back("key " + std::to_string(k));
        return busy && k == key::kEscape;
    };
    dialog.button = [&](int id) {
        seen.push_back("button " + std::to_string(id));
        if (id == id::kCancel) view->end_dialog(id::kCancel);
    };
    int code = Run([&] {
        QWidget* focus = widget(id::kFileEdit);
        QTest::keyClick(focus, Qt::Key_Escape);  // swallowed while busy
        QTest::keyClick(focus, Qt::Key_6);
        QTest::keyClick(focus, Qt::Key_3, Qt::KeypadModifier);
        busy = false;
        QTest::keyClick(focus, Qt::Key_Escape);
    });
    EXPECT_EQ(code, id::kCancel);
    EXPECT_THAT(seen, ElementsAre("key 27", "key 54", "key 99", "key 27", "button 2"));
}

// A worker thread asks for Shift (the download's size override): it sees
// the state of the last input event on the window.
TEST_F(QtViewTest, ShiftHeldAtAClickIsSeenFromAnotherThread) {
    // Asks for Shift from a fresh thread that is joined before the answer is returned. The answer
    // follows the last input event: true at the click made while Shift was held, false at the
    // click after it was released.
    auto held_elsewhere = [&] {
        bool held = false;
        std::thread([&] { held = view->modifier_held(Modifier::kShift); }).join();
        return held;
    };
    std::vector<bool> answers;
    dialog.button = [&](int) { answers.push_back(held_elsewhere()); };
    Run([&] {
        auto* button = qobject_cast<QWidget*>(widget(id::kScan));
        QTest::keyPress(button, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::mouseClick(button, Qt::LeftButton, Qt::ShiftModifier);
        QTest::keyRelease(button, Qt::Key_Shift);
        QTest::mouseClick(button, Qt::LeftButton);
        view->end_dialog(0);
    });
    EXPECT_THAT(answers, ElementsAre(true, false));
}

// close() on the dialog only reaches on_close, and the window stays visible until the handler ends
// the run. The second close therefore ends it with 77.
TEST_F(QtViewTest, CloseIsAskedNotDone) {
    int closes = 0;
    dialog.close = [&] {
        if (++closes == 2) view->end_dialog(77);
    };
    int code = Run([&] {
        QDialog* d = qt::dialog_of(*view);
        d->close();
        EXPECT_TRUE(d->isVisible()) << "the dialog refused the first close";
        d->close();
    });
    EXPECT_EQ(code, 77);
    EXPECT_EQ(closes, 2);
}

// A dialog that keeps its window hidden still runs its loop, so the posted step runs and sees the
// window invisible.
TEST_F(QtViewTest, WindowKeptHiddenStillRunsUntilEnded) {
    dialog.keep_hidden = true;
    bool visible = true;
    int code = Run([&] {
        visible = qt::dialog_of(*view)->isVisible();
        view->end_dialog(4);
    });
    EXPECT_EQ(code, 4);
    EXPECT_FALSE(visible);
}

TEST_F(QtViewTest, EndingInsideInitNeverShowsTheWindow) {
    bool shown = false;
    dialog.init = [&] { view->end_dialog(77); };
    dialog.timer = [&](int) { shown = true; };
    EXPECT_EQ(view->run_modal(dialog), 77);
    EXPECT_FALSE(qt::dialog_of(*view)->isVisible());
    EXPECT_FALSE(shown);
}

// The 5 ms timer runs on real time. The third tick kills it, and a second kill reports it already
// gone.
TEST_F(QtViewTest, TimerTicksUntilKilled) {
    int ticks = 0;
    dialog.timer = [&](int id) {
        EXPECT_EQ(id, 7201);
        if (++ticks == 3) {
            EXPECT_TRUE(view->kill_timer(7201));
            EXPECT_FALSE(view->kill_timer(7201));
            view->end_dialog(0);
        }
    };
    Run([&] { view->set_timer(7201, 5); });
    EXPECT_EQ(ticks, 3);
}

// tab_select from code raises no event. The first click on tab 2 changes the selection and then
// reports the click, so the handler already reads 2; the second click on the same tab reports only
// the click.
TEST_F(QtViewTest, TabClicksChangeTheSelectionThenReportTheClick) {
    dialog.tab_changed = [&](int) {
        seen.push_back("change " + std::to_string(view->tab_selection(id::kTab)));
    };
    dialog.tab_click = [&](int) { seen.push_back("click"); };
    Run([&] {
        view->tab_insert(id::kTab, 0, "Log");
        view->tab_insert(id::kTab, 1, "Detail");
        view->tab_insert(id::kTab, 2, "UART");
        view->tab_select(id::kTab, 0);  // programmatic: no event
        auto* tabs = static_cast<QTabBar*>(widget(id::kTab));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        view->end_dialog(0);
    });
    EXPECT_THAT(seen, ElementsAre("change 2", "click", "click"));
    EXPECT_EQ(view->tab_count(id::kTab), 3);
    EXPECT_EQ(view->tab_text(id::kTab, 1), "Detail");
}

// Triggering an action reports it with its check state untouched, and the handler toggles it:
// clear, then checked, then clear again. A disabled action reports nothing. kMenuCheckUpdate is
// logged with its own id, 32781.
TEST_F(QtViewTest, MenuChoiceLeavesTheCheckMarkToTheDialog) {
    dialog.menu = [&](int id) {
        seen.push_back("menu " + std::to_string(id) + (view->menu_checked(id) ? " checked" : " clear"));
        view->menu_check(id, !view->menu_checked(id));
    };
    Run([&] {
        qt::command_action(*view, id::kMenuClearSnData)->trigger();
        qt::command_action(*view, id::kMenuClearSnData)->trigger();
        view->menu_enable(id::kMenuUpdateManufacturer, false);
        qt::command_action(*view, id::kMenuUpdateManufacturer)->trigger();  // disabled: nothing
        qt::command_action(*view, id::kMenuCheckUpdate)->trigger();
        view->end_dialog(0);
    });
    EXPECT_THAT(seen, ElementsAre("menu 32772 clear", "menu 32772 checked", "menu 32781 clear"));
    EXPECT_FALSE(view->menu_checked(id::kMenuClearSnData));
    EXPECT_FALSE(view->menu_enabled(id::kMenuUpdateManufacturer));
}

// pane_text keeps "\r\n" as appended, while the QTextEdit holds "\n". Position 17 falls inside
// "Fail", which starts at 15, and 0x0000FF renders there as pure red.
TEST_F(QtViewTest, PanesShowColouredTextAndKeepItAsAppended) {
    view->pane_append(id::kMainPane, "[12:00:00.000] ", std::nullopt);
    view->pane_append(id::kMainPane, "Fail\r\n", 0x0000FF);
    view->pane_append(id::kMainPane, "next", std::nullopt);
    EXPECT_EQ(view->pane_text(id::kMainPane), "[12:00:00.000] Fail\r\nnext");
    auto* pane = static_cast<QTextEdit*>(widget(id::kMainPane));
    EXPECT_EQ(pane->toPlainText().toStdString(), "[12:00:00.000] Fail\nnext");
    QTextCursor cursor(pane->document());
    cursor.setPosition(17);  // inside "Fail"
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(255, 0, 0));
    view->pane_clear(id::kMainPane);
    EXPECT_EQ(view->pane_text(id::kMainPane), "");
    EXPECT_TRUE(pane->toPlainText().isEmpty());
}

TEST_F(QtViewTest, StaticsListsAndColoursByIdQt) {
    view->set_text(id::kWriteProtect, "Write Protect : ON");
    view->set_text_colour(id::kWriteProtect, 0x0000FF);
    EXPECT_EQ(view->text(id::kWriteProtect), "Write Protect : ON");
    EXPECT_EQ(static_cast<QLabel*>(widget(id::kWriteProtect))->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));
    // Passing nullopt drops the set colour, so the label's text is no longer red.
    view->set_text_colour(id::kWriteProtect, std::nullopt);
    EXPECT_NE(static_cast<QLabel*>(widget(id::kWriteProtect))->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));
    view->list_add(id::kDeviceList, "#Camera");
    view->list_add(id::kDeviceList, "CFU:1234/5678/0100");
    view->list_select(id::kDeviceList, 1);
    EXPECT_EQ(view->list_selection(id::kDeviceList), 1);
    // Deleting the item before the selection returns the new count, 1, and moves the selection
    // from 1 to 0.
    EXPECT_EQ(view->list_delete(id::kDeviceList, 0), 1);
    EXPECT_EQ(view->list_selection(id::kDeviceList), 0);
    EXPECT_EQ(view->list_item(id::kDeviceList, 0), "CFU:1234/5678/0100");
    view->list_clear(id::kDeviceList);
    EXPECT_EQ(view->list_count(id::kDeviceList), 0);
    view->show(id::kHiddenList, false);
    EXPECT_FALSE(view->visible(id::kHiddenList));
    // The window is never shown in this test, yet visible() reports the control's own flag.
    EXPECT_TRUE(view->visible(id::kScan)) << "its own flag counts, even with the window hidden";
}

// Pixels of r close to colour (each channel within 40): the ink of text
// painted in that colour.
int InkPixels(const QImage& image, const QRect& r, QColor colour) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

// The rendered window shows each static in the colour the dialog answers
// when the static paints, and follows a changed answer at the next paint.
TEST_F(QtViewTest, StaticsArePaintedInTheColourTheDialogAnswers) {
    // 0x0000FF renders as red and 0xFF2300 as this blue. bcd_differs is flipped between the two
    // grabs, so the second picture shows whether the next paint asked again.
    const QColor red(255, 0, 0), blue(0, 0x23, 0xFF);
    bool bcd_differs = true;
    dialog.ctl_colour = [&](int id) -> std::optional<Colour> {
        if (id == id::kFileBcd && bcd_differs) return 0x0000FF;
        if (id == id::kWriteProtect) return 0xFF2300;
        return std::nullopt;
    };
    QImage first, second;
    QRect bcd, vid, protect;
    Run([&] {
        view->set_text(id::kFileVid, "0x1234");
        view->set_text(id::kFileBcd, "0x0103");
        view->set_text(id::kWriteProtect, "Write Protect : OFF");
        QDialog* d = qt::dialog_of(*view);
        // Maps each widget's origin into dialog coordinates, so the rectangles index the dialog's
        // grab.
        auto rect_of = [&](int id) { return QRect(widget(id)->mapTo(d, QPoint(0, 0)), widget(id)->size()); };
        bcd = rect_of(id::kFileBcd);
        vid = rect_of(id::kFileVid);
        protect = rect_of(id::kWriteProtect);
        first = d->grab().toImage();
        bcd_differs = false;
        view->redraw();
        second = d->grab().toImage();
        view->end_dialog(0);
    });
    ASSERT_FALSE(first.isNull());
    EXPECT_GT(InkPixels(first, bcd, red), 5) << "a file value that differs is red";
    EXPECT_EQ(InkPixels(first, vid, red), 0);
    EXPECT_GT(InkPixels(first, protect, blue), 5);
    EXPECT_EQ(InkPixels(first, protect, red), 0);
    EXPECT_EQ(InkPixels(second, bcd, red), 0) << "the next paint asks again";
    EXPECT_GT(InkPixels(second, protect, blue), 5);
}

TEST_F(QtViewTest, ActivationRestoresRaisesAndFocusesAMinimisedWindow) {
    bool minimised = false, restored = true, active = false;
    Run([&] {
        QDialog* d = qt::dialog_of(*view);
        // processEvents lets the minimised state take effect before it is read.
        // qWaitForWindowActive waits at most 2000 ms for activation to arrive.
        d->showMinimized();
        QCoreApplication::processEvents();
        minimised = view->window_minimised();
        view->activate_window();
        active = QTest::qWaitForWindowActive(d, 2000);
        restored = !view->window_minimised() && view->window_visible();
        view->end_dialog(0);
    });
    EXPECT_TRUE(minimised);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(active);
}

// The identity block (heading "Dev >> New", captions, the device and the
// file columns) keeps its shape whatever size the window has: the heading
// stays right above its columns.
TEST_F(QtViewTest, IdentityBlockKeepsItsShapeAtAnySize) {
    // The heading first, then the captions, then the four device and four file fields. Indexes 0
    // and 2 are the heading and the first device field.
    const int block[] = {id::kChipId,    id::kIdLabels, id::kDeviceVid, id::kDevicePid, id::kDeviceBcd,
                         id::kDeviceSub, id::kFileVid,  id::kFilePid,   id::kFileBcd,   id::kFileSub};
    std::vector<std::pair<QSize, std::vector<QRect>>> shapes;
    Run([&] {
        view->set_text(id::kChipId, "#5A3C91E2     \t\nDev >> New    ");
        view->set_text(id::kIdLabels, "Vid:\nPid:\nBcd:\nSub:");
        view->show(id::kRelayPane, false);  // one pane shows at a time
        view->show(id::kThirdPane, false);
        view->show(id::kHiddenList, false);
        QDialog* d = qt::dialog_of(*view);
        // Texts set in the step change the widgets' sizes only once events are processed, so the
        // minimum is read after that.
        QCoreApplication::processEvents();  // the texts' new sizes reach the layout
        const QSize min = d->minimumSizeHint().expandedTo(d->minimumSize());
        // Four sizes: the minimum, 1.5 times it, double width and double height. Each rectangle is
        // stored relative to the heading's origin, so moving the whole block does not count as a
        // change of shape.
        for (QSize size :
             {min, min * 1.5, QSize(min.width() * 2, min.height()), QSize(min.width(), min.height() * 2)}) {
            d->resize(size);
            d->layout()->activate();
            QCoreApplication::processEvents();
            const QPoint origin = widget(id::kChipId)->mapTo(d, QPoint(0, 0));
            std::vector<QRect> rects;
            for (int id : block)
                rects.push_back(QRect(widget(id)->mapTo(d, QPoint(0, 0)) - origin, widget(id)->size()));
            shapes.emplace_back(d->size(), rects);
        }
        view->end_dialog(0);
    });
    ASSERT_EQ(shapes.size(), 4u);
    const std::vector<QRect>& at_min = shapes[0].second;
    // The heading's bottom meets the first row of the columns.
    EXPECT_LE(std::abs(at_min[0].bottom() + 1 - at_min[2].top()), 2);
    for (size_t i = 1; i < shapes.size(); ++i) {
        // A resize that the dialog ignored would leave nothing to compare, so each later size must
        // differ from the minimum.
        EXPECT_NE(shapes[i].first, shapes[0].first) << "size " << i << " was not applied";
        for (size_t c = 0; c < std::size(block); ++c)
            EXPECT_EQ(shapes[i].second[c], at_min[c])
                << "control " << block[c] << " at " << shapes[i].first.width() << "x"
                << shapes[i].first.height();
    }
}

// Paints its whole client area in one colour.
struct SolidControl : PaintedControl {
    Colour colour = 0x0000FF;
    int paints = 0;
    ControlHost* host = nullptr;
    void paint(Canvas& canvas) override {
        ++paints;
        canvas.fill_rect(host->client_rect(), colour);
        canvas.draw_text(2, 2, host->window_text(), 0xFFFFFF, host->client_rect());
    }
    void on_timer(int) override {}
};

TEST_F(QtViewTest, PaintedControlDrawsThroughQPainter) {
    SolidControl control;
    control.host = &view->bind_painted_control(id::kProgress, control);
    view->set_text(id::kProgress, "Running");
    EXPECT_EQ(control.host->window_text(), "Running");
    EXPECT_EQ(view->text(id::kProgress), "Running");
    QImage picture;
    Run([&] {
        picture = widget(id::kProgress)->grab().toImage();
        view->end_dialog(0);
    });
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(control.paints, 0);
    // The pixel two in from the bottom-right corner lies away from the text drawn near (2,2), so
    // it shows the fill, 0x0000FF rendered as red.
    EXPECT_EQ(picture.pixelColor(picture.width() - 2, picture.height() - 2), QColor(255, 0, 0));
    view->unbind_painted_control(id::kProgress);
}

// Once the run is over, a post is dropped even while Qt events are processed.
TEST_F(QtViewTest, PostsAfterTheRunAreDropped) {
    bool ran = false;
    Run([&] { view->end_dialog(0); });
    view->post([&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// The callback reads until read() returns 0 or -1, which the non-blocking descriptor gives once it
// is empty, and ends the run with 9 once "xy" has arrived. After the run, a written "z" stays
// unread even with events processed, because the watch lasts only as long as the run.
TEST_F(QtViewTest, WatchedDescriptorIsReadOnTheGuiThreadWhileTheRunLasts) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string got;
    bool all_on_gui = true;
    std::thread writer;
    dialog.init = [&] {
        view->watch_fd(fds[0], [&] {
            all_on_gui = all_on_gui && QThread::currentThread() == qApp->thread();
            char buf[16];
            for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<size_t>(n));
            if (got == "xy") view->end_dialog(9);
        });
        writer = std::thread([&] { ASSERT_EQ(::write(fds[1], "xy", 2), 2); });
    };
    EXPECT_EQ(view->run_modal(dialog), 9);
    writer.join();
    ASSERT_EQ(::write(fds[1], "z", 1), 1);  // after the run: nobody watches
    QCoreApplication::processEvents();
    EXPECT_EQ(got, "xy");
    EXPECT_TRUE(all_on_gui);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
