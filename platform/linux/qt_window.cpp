/*
 * Builds the main form as a Qt widget tree from a fixed table of control places in twips, and
 * keeps its own copy of the caption, each control's text and color and the last position set, so
 * the getters return what the program set rather than what Qt reports back. Button clicks, timer
 * ticks and close requests all go to DispatchUiEvent, and typing in a status box copies the typed
 * text into the stored text. The Widgets record holds the form, which owns every child and both
 * timers, plus pointers to the children indexed by Control. The constructor needs a QApplication
 * to exist, and Destroy must be the way the window finally closes.
 */
#include "platform/linux/qt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cmath>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/linux/posix_process.h"

namespace tolmar {

namespace {

// Assumes pbRA is the highest Control value; every per-control array below is indexed by Index()
// and sized by this count.
constexpr int kControlCount = static_cast<int>(Control::pbRA) + 1;
// Both timers use this interval; they only tick once SetTimerEnabled starts them.
constexpr int kTimerIntervalMs = 300;
// X11 places windows with 16-bit coordinates.
constexpr long kLowestPixel = -32768;
constexpr long kHighestPixel = 32767;

int Index(Control control) {
    return static_cast<int>(control);
}

// The form's table in twips: name, left, top, width, height.
struct ControlPlace {
    // One row of the layout table; the constructor divides each number by kTwipsPerPixel,
    // truncating.
    Control control;
    const char* name;
    int left, top, width, height;
};

// For example, btConn at 60, 60, 855, 315 twips becomes 4, 4, 57, 21 pixels.
constexpr std::array<ControlPlace, kControlCount> kPlaces = {{
    {Control::btConn, "btConn", 60, 60, 855, 315},
    {Control::btDisc, "btDisc", 1320, 60, 1155, 315},
    {Control::btHardware, "btHardware", 3120, 60, 975, 315},
    {Control::txtStatus, "txtStatus", 60, 420, 735, 315},
    {Control::txtDebug, "txtDebug", 900, 420, 1755, 675},
    {Control::txtDebug2, "txtDebug2", 2760, 420, 1695, 675},
    {Control::pbAP, "pbAP", 600, 780, 195, 195},
    {Control::txtStatus1, "txtStatus1", 60, 1200, 735, 315},
    {Control::txtDebug3, "txtDebug3", 900, 1200, 1755, 555},
    {Control::txtDebug4, "txtDebug4", 2760, 1200, 1695, 555},
    {Control::pbRA, "pbRA", 600, 1560, 195, 195},
}};

// With 15 twips per pixel the form is fixed at 301 by 122 pixels.
constexpr int kClientWidth = 4515;
constexpr int kClientHeight = 1830;

// These three tests choose each control's widget type in the constructor and decide which setters
// touch a widget at all.
bool IsLamp(Control c) {
    return c == Control::pbAP || c == Control::pbRA;
}
bool IsStatusBox(Control c) {
    return c == Control::txtStatus || c == Control::txtStatus1;
}
bool IsDiagnosticBox(Control c) {
    return c == Control::txtDebug || c == Control::txtDebug2 || c == Control::txtDebug3 ||
           c == Control::txtDebug4;
}

// The program's texts are single-byte; each byte shows as its own character.
QString ToQt(const std::string& text) {
    // Latin-1 maps each byte 0..255 to the character of the same number, so toLatin1 in the status
    // boxes gives the same bytes back.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Lines separated by CR LF (or a lone CR) as the text widget wants them.
QString ToPlainLines(const std::string& text) {
    QString lines = ToQt(text);
    // CR LF must be replaced before a lone CR; otherwise "a\r\nb" would become two line breaks.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

// The low byte is red: 0x0000FF gives (255, 0, 0) and 0xFF0000 gives blue.
QColor FromBgr(std::uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

class FormWidget : public QWidget {
public:
    // Set only by Destroy, so the form's own close() is accepted without a second dispatch and
    // Show does nothing afterwards.
    bool destroying = false;

protected:
    // Every close goes through the dispatcher, which may keep the window open until the running
    // handler has returned; it then closes the window itself (Destroy).
    void closeEvent(QCloseEvent* event) override {
        // A true result from the dispatcher lets the window close now; false keeps it open.
        if (destroying || DispatchUiEvent(UiEvent::Close)) {
            event->accept();
        } else {
            event->ignore();
        }
    }
};

}  // namespace

struct QtWindow::Widgets {
    FormWidget* form = nullptr;  // owns every child below
    // Filled by the constructor; the setters cast each entry back to the widget type its control
    // was given.
    std::array<QWidget*, kControlCount> controls{};
    // Indexed by the Timer value cast to int: Timer1 at 0, Timer2 at 1.
    std::array<QTimer*, 2> timers{};
    std::string caption = "TOLMAR - ";
    // Diagnostic texts are kept with their CR characters; only the shown copy is converted.
    std::array<std::string, kControlCount> texts;
    // Stored for any control, though only lamps get painted.
    std::array<std::uint32_t, kControlCount> colors{};
    // The last position set, in twips, kept while the window stays on the pixel it gave, so a
    // position read from the settings file is written back unchanged.
    float topTwips = 0;
    float leftTwips = 0;
};

// NaN and infinities fall to the first line: NaN gives 0, plus infinity 32767. Otherwise 1000
// twips gives 66.67, rounded to 67; 600000 twips gives 40000, clamped to 32767.
int TwipsToPixels(float twips) {
    if (!std::isfinite(twips)) return twips > 0 ? kHighestPixel : (twips < 0 ? kLowestPixel : 0);
    const double pixels = std::round(static_cast<double>(twips) / kTwipsPerPixel);
    if (pixels < kLowestPixel) return kLowestPixel;
    if (pixels > kHighestPixel) return kHighestPixel;
    return static_cast<int>(pixels);
}

QtWindow::QtWindow() : w_(std::make_unique<Widgets>()) {
    Widgets& w = *w_;
    w.form = new FormWidget;
    w.form->setObjectName("frmMain");
    w.form->setWindowTitle(ToQt(w.caption));
    w.form->setFixedSize(kClientWidth / kTwipsPerPixel, kClientHeight / kTwipsPerPixel);
    QFont font = w.form->font();
    font.setPixelSize(11);  // three diagnostic lines fit a 45-pixel box
    w.form->setFont(font);

    for (const ControlPlace& place : kPlaces) {
        QWidget* widget = nullptr;
        if (place.control == Control::btConn || place.control == Control::btDisc ||
            place.control == Control::btHardware) {
            // Indexed by the distance from btConn, so btConn, btDisc and btHardware must be
            // consecutive in the enum, in this order.
            static constexpr const char* kCaptions[] = {"Connect", "DisConnect", "Hardware"};
            static constexpr UiEvent kClicks[] = {UiEvent::ConnectClick, UiEvent::DisconnectClick,
                                                  UiEvent::HardwareClick};
            const int button = Index(place.control) - Index(Control::btConn);
            auto* push = new QPushButton(kCaptions[button], w.form);
            const UiEvent click = kClicks[button];
            QObject::connect(push, &QPushButton::clicked, [click] { DispatchUiEvent(click); });
            widget = push;
        } else if (IsStatusBox(place.control)) {
            auto* line = new QLineEdit(w.form);
            const int index = Index(place.control);
            // The lambda keeps a pointer into w_; the destructor deletes the form, and with it
            // this connection, before w_ itself goes.
            Widgets* self = &w;
            // What the operator types is the box's text, as the program would read it.
            QObject::connect(line, &QLineEdit::textEdited, [self, index](const QString& text) {
                const QByteArray bytes = text.toLatin1();
                self->texts[index].assign(bytes.constData(),
                                          static_cast<std::size_t>(bytes.size()));
            });
            widget = line;
        } else if (IsDiagnosticBox(place.control)) {
            auto* box = new QPlainTextEdit(w.form);
            box->setReadOnly(true);
            box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->document()->setDocumentMargin(1);
            widget = box;
        } else {
            // A lamp is a plain framed box; with autoFillBackground its palette's Window color
            // fills it.
            auto* lamp = new QFrame(w.form);
            lamp->setFrameStyle(QFrame::Box | QFrame::Plain);
            lamp->setAutoFillBackground(true);
            widget = lamp;
        }
        widget->setObjectName(place.name);
        widget->setGeometry(place.left / kTwipsPerPixel, place.top / kTwipsPerPixel,
                            place.width / kTwipsPerPixel, place.height / kTwipsPerPixel);
        w.controls[Index(place.control)] = widget;
    }
    // Through SetBackColor, so the stored colors match what the lamps show.
    SetBackColor(Control::pbAP, kLampRed);
    SetBackColor(Control::pbRA, kLampRed);

    static constexpr const char* kTimerNames[] = {"Timer1", "Timer2"};
    static constexpr UiEvent kTicks[] = {UiEvent::Timer1Tick, UiEvent::Timer2Tick};
    for (int i = 0; i < 2; ++i) {
        auto* timer = new QTimer(w.form);
        timer->setObjectName(kTimerNames[i]);
        timer->setInterval(kTimerIntervalMs);
        const UiEvent tick = kTicks[i];
        QObject::connect(timer, &QTimer::timeout, [tick] { DispatchUiEvent(tick); });
        w.timers[i] = timer;
    }
}

// Deleting the form deletes every control and both timers, which all have it as parent.
QtWindow::~QtWindow() {
    delete w_->form;
}

QWidget* QtWindow::Form() const {
    return w_->form;
}

void QtWindow::SetCaption(const std::string& caption) {
    w_->caption = caption;
    w_->form->setWindowTitle(ToQt(caption));
}

std::string QtWindow::Caption() const {
    return w_->caption;
}

void QtWindow::SetTop(float twips) {
    w_->topTwips = twips;
    w_->form->move(w_->form->x(), TwipsToPixels(twips));
}

float QtWindow::Top() const {
    const int y = w_->form->y();
    // When the window still sits on the pixel the stored twips give, the stored value comes back
    // exactly: set 1000 twips, placed at 67 px, reads 1000 rather than 1005. Moved to 70 px, it
    // reads 1050.
    return y == TwipsToPixels(w_->topTwips) ? w_->topTwips : static_cast<float>(y) * kTwipsPerPixel;
}

void QtWindow::SetLeft(float twips) {
    w_->leftTwips = twips;
    w_->form->move(TwipsToPixels(twips), w_->form->y());
}

float QtWindow::Left() const {
    const int x = w_->form->x();
    // Same rule as Top: the stored twips while the window stays on the pixel they give.
    return x == TwipsToPixels(w_->leftTwips) ? w_->leftTwips
                                             : static_cast<float>(x) * kTwipsPerPixel;
}

// Stored for any control, but only status and diagnostic boxes display it; Text returns the stored
// bytes, CR LF included.
void QtWindow::SetText(Control box, const std::string& text) {
    w_->texts[Index(box)] = text;
    QWidget* widget = w_->controls[Index(box)];
    if (IsStatusBox(box)) {
        static_cast<QLineEdit*>(widget)->setText(ToQt(text));
    } else if (IsDiagnosticBox(box)) {
        static_cast<QPlainTextEdit*>(widget)->setPlainText(ToPlainLines(text));
    }
}

std::string QtWindow::Text(Control box) const {
    return w_->texts[Index(box)];
}

void QtWindow::SetBackColor(Control lamp, std::uint32_t bgr) {
    w_->colors[Index(lamp)] = bgr;
    // The color is stored first, so BackColor reads it back even for controls that show no color.
    if (!IsLamp(lamp)) return;
    QWidget* widget = w_->controls[Index(lamp)];
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, FromBgr(bgr));
    widget->setPalette(palette);
}

std::uint32_t QtWindow::BackColor(Control lamp) const {
    return w_->colors[Index(lamp)];
}

void QtWindow::SetTimerEnabled(Timer timer, bool enabled) {
    QTimer* t = w_->timers[static_cast<int>(timer)];
    if (!enabled) {
        t->stop();
    } else if (!t->isActive()) {  // enabling a running timer does not restart its count
        t->start();
    }
}

bool QtWindow::TimerEnabled(Timer timer) const {
    return w_->timers[static_cast<int>(timer)]->isActive();
}

void QtWindow::Refresh() {
    // repaint draws at once, unlike update, which waits for the event loop.
    w_->form->repaint();
}

void QtWindow::DoEvents() {
    // Pending clicks, ticks and close requests reach DispatchUiEvent here, inside whatever handler
    // called this.
    QCoreApplication::processEvents();
}

void QtWindow::Show() {
    if (!w_->form->destroying) w_->form->show();
}

bool QtWindow::StartProgram(const std::string& file) {
    return StartProgramDetached(file);
}

void QtWindow::Destroy() {
    // destroying comes first so closeEvent accepts without dispatching; the timers stop so no tick
    // is dispatched during shutdown; exit(0) then ends the event loop.
    w_->form->destroying = true;
    for (QTimer* timer : w_->timers) timer->stop();
    w_->form->close();
    QCoreApplication::exit(0);
}

}  // namespace tolmar
