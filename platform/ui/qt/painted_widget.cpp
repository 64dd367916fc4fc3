// PaintedWidget and the QPainter canvas.
#include "qt/painted_widget.h"

#include <QFontMetrics>
#include <QPaintEvent>

namespace zelm::ui::qt {

// Colour keeps red in the lowest byte, green in the next and blue in the third, so 0x0000FF is
// pure red; FromQColor packs the same layout back.
QColor ToQColor(Colour c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

Colour FromQColor(const QColor& c) {
    return static_cast<Colour>(c.red()) | (static_cast<Colour>(c.green()) << 8) |
           (static_cast<Colour>(c.blue()) << 16);
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PainterCanvas::PainterCanvas(QWidget& widget, const QRect& area)
    : area_(area),
      background_(FromQColor(widget.palette().color(widget.backgroundRole()))),
      painter_(std::make_unique<QPainter>(&widget)),
      ratio_(widget.devicePixelRatioF()) {
    painter_->setFont(widget.font());
}

PainterCanvas::PainterCanvas(const QRect& area, const QColor& background, qreal device_pixel_ratio)
    : area_(area), background_(FromQColor(background)), ratio_(device_pixel_ratio) {
    // The pixmap is sized in device pixels, so a 100x20 area at ratio 2 gets a 200x40 pixmap;
    // setting the ratio lets callers keep drawing in logical coordinates.
    pixmap_ = std::make_unique<QPixmap>(area.size() * device_pixel_ratio);
    pixmap_->setDevicePixelRatio(device_pixel_ratio);
    pixmap_->fill(background);
    painter_ = std::make_unique<QPainter>(pixmap_.get());
    // Shifting by the area's top-left lets callers draw in the coordinates of the area, so a point
    // at (10,5) in an area starting at (10,5) lands on pixel (0,0) of the pixmap.
    painter_->translate(-area.topLeft());
}

PainterCanvas::~PainterCanvas() = default;

Rect PainterCanvas::clip_box() const {
    // QRect::right() is left + width - 1, while Rect's right and bottom are exclusive, so a 100x20
    // area at the origin gives {0, 0, 100, 20}.
    return {area_.left(), area_.top(), area_.right() + 1, area_.bottom() + 1};
}

void PainterCanvas::fill_rect(const Rect& r, Colour c) {
    if (!r.empty()) painter_->fillRect(ToQRect(r), ToQColor(c));
}

void PainterCanvas::frame_rect(const Rect& r, Colour c) {
    if (r.empty()) return;
    painter_->save();
    // A zero-width pen draws a one-pixel line, and drawRect then covers width + 1 columns.
    // Shrinking by one makes a 10-wide Rect outline exactly 10 pixels.
    painter_->setPen(QPen(ToQColor(c), 0));
    painter_->setBrush(Qt::NoBrush);
    painter_->drawRect(QRect(r.left, r.top, r.width() - 1, r.height() - 1));
    painter_->restore();
}

void PainterCanvas::select_font(const Font& f) {
    // Starting from the current font means an empty family or a non-positive point size keeps the
    // previous value. Bold is always overwritten.
    QFont font = painter_->font();
    if (!f.family.empty()) font.setFamily(QString::fromStdString(f.family));
    if (f.point_size > 0) font.setPointSize(f.point_size);
    font.setBold(f.bold);
    painter_->setFont(font);
    // Escapement is in tenths of a degree, as draw_text divides it by 10, so 900 turns text a
    // quarter turn.
    escapement_ = f.escapement;
}

Size PainterCanvas::text_extent(std::string_view text) {
    // The extent comes from the unrotated font, so it ignores escapement.
    QFontMetrics metrics(painter_->font());
    return {metrics.horizontalAdvance(Text(text)), metrics.height()};
}

void PainterCanvas::draw_text(int x, int y, std::string_view text, Colour c, const Rect& clip) {
    if (clip.empty()) return;
    painter_->save();
    painter_->setClipRect(ToQRect(clip), Qt::IntersectClip);
    painter_->setPen(ToQColor(c));
    QFontMetrics metrics(painter_->font());
    painter_->translate(x, y);
    if (escapement_ != 0) painter_->rotate(-escapement_ / 10.0);  // counter-clockwise, text running upward
    // y is the top of the text, while drawText takes a baseline, so the ascent is added after
    // translating.
    painter_->drawText(0, metrics.ascent(), Text(text));
    painter_->restore();
}

std::unique_ptr<Canvas> PainterCanvas::create_offscreen(const Rect& r) {
    if (r.empty()) return nullptr;
    auto canvas = std::make_unique<PainterCanvas>(ToQRect(r), ToQColor(background_), ratio_);
    // The off-screen canvas inherits this canvas's background, pixel ratio and current font.
    canvas->painter_->setFont(painter_->font());
    return canvas;
}

void PainterCanvas::copy_from(Canvas& offscreen, const Rect& r) {
    auto& source = static_cast<PainterCanvas&>(offscreen);  // made by create_offscreen
    if (!source.pixmap_) return;
    // Ending the source painter finishes painting the pixmap before it is drawn here. After this
    // the source canvas cannot paint again.
    source.painter_->end();
    // Only r's top-left is used, and the whole pixmap is drawn there.
    painter_->drawPixmap(QPoint(r.left, r.top), *source.pixmap_);
}

PaintedWidget::PaintedWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the control paints every pixel (WM_ERASEBKGND does nothing)
}

PaintedWidget::~PaintedWidget() = default;

void PaintedWidget::bind(PaintedControl* control) {
    control_ = control;
    if (!control) {
        timers_.kill_all();
    }
    update();
}

void PaintedWidget::set_window_text(const std::string& text) {
    text_ = text;
    update();
}

void PaintedWidget::repaint() { QWidget::repaint(); }

void PaintedWidget::set_timer(int timer_id, uint32_t period_ms) { timers_.set(timer_id, period_ms); }

bool PaintedWidget::kill_timer(int timer_id) { return timers_.kill(timer_id); }

Rect PaintedWidget::client_rect() const { return {0, 0, width(), height()}; }

Font PaintedWidget::window_font() const {
    const QFont f = font();
    // Qt reports pointSize() as -1 for pixel-sized fonts, so the size falls back to 9 points.
    return {f.family().toStdString(), f.pointSize() > 0 ? f.pointSize() : 9, f.bold(), 0};
}

// A missing "vertical" property yields an invalid QVariant, which converts to false.
bool PaintedWidget::vertical() const { return property("vertical").toBool(); }

void PaintedWidget::paintEvent(QPaintEvent* event) {
    // The painter lives only for this event and ends when the canvas is destroyed.
    PainterCanvas canvas(*this, rect());
    // What a control leaves unpainted (an empty range) shows the dialog face.
    canvas.fill_rect(client_rect(), sys_colour(SysColour::kButtonFace));
    if (control_) control_->paint(canvas);
    (void)event;
}

}  // namespace zelm::ui::qt
