// PaintedWidget: the widget under a painted control (the text progress bar):
// it paints the control through a QPainter canvas and runs its timers.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "qt/timer_table.h"
#include "ui/view.h"

namespace zelm::ui::qt {

QColor ToQColor(Colour c);

// A Canvas over a QPainter: the widget itself while it paints, or an
// off-screen pixmap.
class PainterCanvas final : public Canvas {
public:
    // Paints on widget (inside its paint event); area is the rectangle to paint.
    PainterCanvas(QWidget& widget, const QRect& area);
    // Paints on a pixmap covering area (off-screen).
    PainterCanvas(const QRect& area, const QColor& background, qreal device_pixel_ratio);
    ~PainterCanvas() override;

    Rect clip_box() const override;
    void fill_rect(const Rect& r, Colour c) override;
    void frame_rect(const Rect& r, Colour c) override;
    void select_font(const Font& f) override;
    Size text_extent(std::string_view text) override;
    void draw_text(int x, int y, std::string_view text, Colour c, const Rect& clip) override;
    bool is_printing() const override { return false; }
    std::unique_ptr<Canvas> create_offscreen(const Rect& r) override;
    void copy_from(Canvas& offscreen, const Rect& r) override;
    Colour window_background() const override { return background_; }

private:
    QRect area_;
    Colour background_ = 0;
    std::unique_ptr<QPixmap> pixmap_;  // off-screen only
    std::unique_ptr<QPainter> painter_;
    int escapement_ = 0;
    qreal ratio_ = 1.0;
};

class PaintedWidget final : public QWidget, public ControlHost {
    Q_OBJECT
public:
    explicit PaintedWidget(QWidget* parent = nullptr);
    ~PaintedWidget() override;

    void bind(PaintedControl* control);
    // The window text of the control (View::set_text on its id).
    void set_window_text(const std::string& text);

    // ControlHost
    void repaint() override;
    void set_timer(int timer_id, uint32_t period_ms) override;
    bool kill_timer(int timer_id) override;
    std::string window_text() const override { return text_; }
    Rect client_rect() const override;
    Font window_font() const override;
    bool vertical() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintedControl* control_ = nullptr;
    std::string text_;
    TimerTable timers_{this, [this](int timer_id) {
                           if (control_) control_->on_timer(timer_id);
                       }};
};

}  // namespace zelm::ui::qt

using zelm::ui::qt::PaintedWidget;  // the name the dialog's layout uses
