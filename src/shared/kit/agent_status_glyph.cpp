/*
 * Draws the agent status symbols and drives the motion they share. paintAgentGlyph draws one
 * status on a 16 by 16 unit grid, with stroke outlines and cut-out discs kept in static tables;
 * these have no lock, so painting must stay on one thread. A glyph widget finds the nearest motion
 * scope above it, holds it while its status moves and repaints on its ticks, and the scope runs or
 * pauses the loop by its holder count. A status change under an active scope also runs a short
 * animation of the glyph's own, which fades the old symbol into the new. The summary widget sets
 * such glyphs beside their counts.
 */
#include "shared/kit/agent_status_glyph.h"

#include "shared/kit/custom_tooltip.h"
#include "shared/kit/svg_path.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace quorl {

namespace {

constexpr double glyphPi = std::numbers::pi;

// The clamp keeps the value within the 0 to 1 that setAlphaF accepts.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return color;
}

// Idle, ended and unknown share the outline colour, so their shapes alone tell them apart.
QColor glyphColor(AgentStatus status, const BuiltAppTheme &theme)
{
    const StatusColors colors = StatusColors::ofTheme(theme.theme);
    // There is no default case, which lets compilers warn when a new status is left out. The
    // return after the switch covers a value outside the enum.
    switch (status) {
    case AgentStatus::needsYou:
        return toQColor(colors.warning);
    case AgentStatus::failed:
        return toQColor(colors.error);
    case AgentStatus::ready:
        return toQColor(colors.success);
    case AgentStatus::working:
        return theme.color(SchemeRole::primary);
    case AgentStatus::running:
        return theme.color(SchemeRole::onSurfaceVariant);
    case AgentStatus::idle:
    case AgentStatus::ended:
    case AgentStatus::unknown:
        return theme.color(SchemeRole::outline);
    }
    return theme.color(SchemeRole::outline);
}

QPen glyphPen(const QColor &color, double width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// The outline of a stroke along line, with round caps and joins, made once per shape: filling it
// costs a fraction of stroking anew on every tick.
const QPainterPath &strokeOutline(const char *shape, double width, const std::function<QPainterPath()> &line)
{
    // Keyed by the address of shape, not its text, so pass a string literal: a reused buffer could
    // bring back another shape's outline. On a hit, width and line are ignored, so a name must
    // keep the same geometry wherever it is used. Use the returned reference before the next call,
    // as an insert may move the entries.
    static QHash<const char *, QPainterPath> outlines;
    auto found = outlines.constFind(shape);
    if (found == outlines.constEnd()) {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        found = outlines.insert(shape, stroker.createStroke(line()));
    }
    return *found;
}

QPainterPath circleLine(double radius)
{
    QPainterPath line;
    line.addEllipse(QPointF(8, 8), radius, radius);
    return line;
}

// An arc of the circle of radius r about (8, 8), angles clockwise from three o'clock.
QPainterPath arcLine(double radius, double start, double sweep)
{
    const QRectF square(8 - radius, 8 - radius, 2 * radius, 2 * radius);
    QPainterPath line;
    // Qt measures arc angles in degrees and counterclockwise, hence the minus signs. A start of
    // -π/2 becomes 90°, twelve o'clock, and a sweep of π/2 becomes -90°, clockwise to three
    // o'clock. Without arcMoveTo, arcTo would first draw a line from the path's origin to the arc.
    line.arcMoveTo(square, -start * 180 / glyphPi);
    line.arcTo(square, -start * 180 / glyphPi, -sweep * 180 / glyphPi);
    return line;
}

// The colour is not part of the cached outline, so one outline serves every theme and opacity.
// Radius and width are, so they must not vary under one shape name.
void ring(QPainter &p, const char *shape, const QColor &color, double radius, double width)
{
    p.fillPath(strokeOutline(shape, width, [radius] { return circleLine(radius); }), color);
}

// Leaves the painter without a pen and with color as its brush; code that strokes afterwards must
// set its own pen.
void dot(QPainter &p, const QColor &color, QPointF centre, double radius)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
}

// A filled disc with strokes and dots cleared out of it, so that the background shows through.
// The layer does not move with the motion: one is kept per status, pixel size and colour.
void cutOutDisc(QPainter &painter, AgentStatus status, const QColor &color,
                const std::function<void(QPainter &)> &cut)
{
    const QTransform world = painter.worldTransform();
    // Device pixels per grid unit. The hypotenuse gives the horizontal scale even under rotation.
    // A 32 pixel box at ratio 2 gives 2 × 2 = 4, so a layer of 64 by 64; an 11 pixel box at ratio
    // 1 gives 0.69, raised to 1, so 16 by 16 drawn smaller.
    const double scale = std::max(1.0, std::hypot(world.m11(), world.m12())) * painter.device()->devicePixelRatioF();
    const int side = std::max(1, int(std::ceil(16 * scale)));
    static QHash<QString, QImage> layers;
    // cut is not part of the key, so what it draws must depend on the status alone.
    const QString key = QString::number(int(status)) + u':' + QString::number(side) + u':' +
                        QString::number(color.rgba(), 16);
    auto found = layers.constFind(key);
    if (found == layers.constEnd()) {
        QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels until it is filled.
        layer.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is copied into the table.
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(side / 16.0, side / 16.0);
            dot(p, color, {8, 8}, 6.4);
            // Clear mode erases whatever is drawn, regardless of its colour, so the black used by
            // the callers is just a stencil. It needs this separate layer: applied to the widget
            // directly, it would erase the background as well.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            cut(p);
        }
        // The size is part of the key and a fading glyph changes size, so entries can pile up.
        // Once past 256 the table is emptied as a whole, which bounds it at 257. This happens
        // before the insert, so found never points at a removed entry.
        if (layers.size() > 256)
            layers.clear();
        found = layers.insert(key, layer);
    }
    painter.drawImage(QRectF(0, 0, 16, 16), *found);
}

const QPainterPath &questionCurve()
{
    // The hook of the question mark only; the caller adds the dot below it.
    static const QPainterPath path = parseSvgPath(QStringLiteral("M6.1 6.3 A1.9 1.9 0 0 1 9.9 6.3 C9.9 7.6 8 7.7 8 9.1"));
    return path;
}

// A glyph with a label is one node named by it; one without is invisible to accessibility.
class AgentGlyphAccessible : public QAccessibleWidget {
public:
    explicit AgentGlyphAccessible(AgentStatusGlyph *glyph) : QAccessibleWidget(glyph, QAccessible::Graphic) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The label is set in the constructor and has no setter, so a glyph does not move in or
        // out of the tree by this test during its life.
        if (static_cast<AgentStatusGlyph *>(widget())->label().isEmpty())
            s.invisible = true;
        return s;
    }
};

QAccessibleInterface *agentGlyphAccessible(const QString &, QObject *object)
{
    if (auto *glyph = qobject_cast<AgentStatusGlyph *>(object))
        return new AgentGlyphAccessible(glyph);
    // Qt asks the factory about other objects too; null leaves them to the other factories.
    return nullptr;
}

}  // namespace

void paintAgentGlyph(QPainter &painter, const QRectF &box, AgentStatus status, const BuiltAppTheme &theme,
                     std::optional<double> t)
{
    const QColor color = glyphColor(status, theme);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // From here on coordinates are grid units centred on (8, 8): a 24 pixel box scales them by
    // 1.5. A box that is not square would stretch the symbol.
    painter.scale(box.width() / 16, box.height() / 16);
    // A still glyph is drawn as at the start of the loop, except that the pulse is left out
    // altogether.
    const double v = t.value_or(0);
    switch (status) {
    case AgentStatus::needsYou:
        // The halo goes under the disc. Over one loop its radius grows from 5.44 to 9.92 units
        // while its opacity falls from 0.5 to 0, so it starts hidden behind the rim at 6.4 and
        // ends beyond the 16 unit box.
        if (t)
            dot(painter, withAlpha(color, 0.5 * (1 - v)), {8, 8}, 6.4 * (0.85 + 0.7 * v));
        cutOutDisc(painter, status, color, [](QPainter &p) {
            p.setPen(glyphPen(Qt::black, 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawPath(questionCurve());
            dot(p, Qt::black, {8, 11.4}, 1.0);
        });
        break;
    case AgentStatus::failed:
        cutOutDisc(painter, status, color, [](QPainter &p) {
            p.setPen(glyphPen(Qt::black, 1.9));
            p.drawLine(QPointF(8, 4.7), QPointF(8, 8.6));
            dot(p, Qt::black, {8, 11.2}, 1.05);
        });
        break;
    case AgentStatus::ready:
        ring(painter, "ready-ring", color, 6, 1.7);
        painter.fillPath(strokeOutline("ready-tick", 1.8,
                                       [] {
                                           QPainterPath tick(QPointF(5.3, 8.3));
                                           tick.lineTo(7.1, 10.1);
                                           tick.lineTo(10.7, 6.2);
                                           return tick;
                                       }),
                         color);
        break;
    case AgentStatus::working: {
        ring(painter, "working-track", withAlpha(color, 0.22), 5.6, 2.0);
        // The quarter arc from twelve to three o'clock, turned by the motion.
        painter.translate(8, 8);
        // Turned about the centre of the grid. At v = 0.25 the arc runs from three to six o'clock.
        // The cached outline stays the same and the transform alone changes, until the restore at
        // the end undoes it.
        painter.rotate(360 * v);
        painter.translate(-8, -8);
        painter.fillPath(strokeOutline("working-arc", 2.0, [] { return arcLine(5.6, -glyphPi / 2, glyphPi / 2); }),
                         color);
        break;
    }
    case AgentStatus::running:
        ring(painter, "running-ring", color, 6, 1.5);
        dot(painter, color, {8, 8}, 2.6);
        break;
    case AgentStatus::idle:
        dot(painter, color, {8, 8}, 3.4);
        break;
    case AgentStatus::ended:
        ring(painter, "ended-ring", color, 3.2, 1.4);
        break;
    case AgentStatus::unknown:
        painter.fillPath(strokeOutline("unknown-dashes", 1.5,
                                       [] {
                                           QPainterPath dashes;
                                           // Eight dashes start 45° apart and span 22.5° each. At
                                           // radius 5.2 dash and gap are both about 2 units, and
                                           // the round caps take 1.5 of each gap, leaving about
                                           // half a unit open.
                                           for (int i = 0; i < 8; ++i)
                                               dashes.addPath(arcLine(5.2, i * glyphPi / 4, glyphPi / 8));
                                           return dashes;
                                       }),
                         color);
        break;
    }
    painter.restore();
}

// --- The shared motion ---

AgentMotionScope::AgentMotionScope(QWidget *area) : QObject(area)
{
    // The scope is a direct child of area, which is how maybeOf finds it.
    setObjectName(QStringLiteral("agent-motion"));
    _controller.setStartValue(0.0);
    _controller.setEndValue(1.0);
    _controller.setDuration(periodMs);
    // Loops until paused. Linear easing keeps the spin even, and 0 and 1 are the same angle, so
    // the wrap is not visible.
    _controller.setLoopCount(-1);
    _controller.setEasingCurve(QEasingCurve::Linear);
}

AgentMotionScope::~AgentMotionScope()
{
    *_alive = false;
    _controller.stop();
}

AgentMotionScope *AgentMotionScope::maybeOf(const QWidget *widget)
{
    // Starts at the widget itself and climbs. The first scope met decides: if it is disabled the
    // answer is null, even when an enabled one sits higher up.
    for (; widget; widget = widget->parentWidget())
        if (auto *scope = widget->findChild<AgentMotionScope *>(QString(), Qt::FindDirectChildrenOnly))
            return scope->_disabled ? nullptr : scope;
    return nullptr;
}

std::function<void()> AgentMotionScope::acquire()
{
    ++_holders;
    _schedule();
    // The returned action may outlive the scope, so it checks this pointer before touching the
    // count.
    QPointer<AgentMotionScope> self = this;
    // Shared, because copies of a std::function would otherwise each carry a flag and lower the
    // count more than once.
    auto released = std::make_shared<bool>(false);
    return [self, released] {
        if (*released)
            return;
        *released = true;
        if (!self)
            return;
        --self->_holders;
        self->_schedule();
    };
}

void AgentMotionScope::setAnimationsDisabled(bool disabled)
{
    if (disabled == _disabled)
        return;
    _disabled = disabled;
    // The flag must be set first, since glyphs answer this signal by calling maybeOf, which reads
    // it. Their releases and acquisitions fold into the same pending update as the call below.
    emit publishedChanged();
    _schedule();
}

void AgentMotionScope::_schedule()
{
    if (_scheduled)
        return;
    // The scope is the timer's context object, so the callback is dropped if the scope is
    // destroyed before it fires.
    _scheduled = true;
    // Once after the current work, however many glyphs acquire or release meanwhile.
    QTimer::singleShot(0, this, [this] {
        _scheduled = false;
        // Decided from the state when the timer fires, not when it was requested. A release
        // followed at once by an acquire therefore leaves the loop running without a jump.
        const bool run = _holders >= 1 && !_disabled;
        if (run && !isTicking()) {
            // Resuming carries on from the value where the loop was paused.
            if (_controller.state() == QAbstractAnimation::Paused)
                _controller.resume();
            else
                _controller.start();
        } else if (!run && isTicking()) {
            _controller.pause();  // the value stays where it stopped
        }
    });
}

// --- The glyph ---

AgentStatusGlyph::AgentStatusGlyph(AgentStatus status, double size, const QString &label, QWidget *parent)
    : QWidget(parent), _status(status), _size(size), _label(label)
{
    // The static initializer installs the factory once per process, with the first glyph made.
    static const bool installed = [] {
        QAccessible::installFactory(agentGlyphAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("agent-status-glyph"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    // Without a label the mouse passes through to the widget beneath; with one the glyph must
    // receive hover for its tooltip.
    setAttribute(Qt::WA_TransparentForMouseEvents, label.isEmpty());
    _switch.setStartValue(0.0);
    _switch.setEndValue(1.0);
    _switch.setDuration(switchMs);
    _switch.setEasingCurve(QEasingCurve::Linear);
    connect(&_switch, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The old status is dropped when the fade has run to its end.
    connect(&_switch, &QVariantAnimation::finished, this, [this] {
        _outgoing.reset();
        update();
    });
    if (!label.isEmpty()) {
        setAccessibleName(label);
        new CustomTooltip(this, label, true);
    }
    // Catches the parent passed to the constructor; later changes arrive through event().
    _lookUpMotion();
}

AgentStatusGlyph::~AgentStatusGlyph()
{
    // Without this the scope would go on counting a glyph that no longer exists.
    if (_release)
        _release();
}

QSize AgentStatusGlyph::sizeHint() const
{
    // The halo reaches 9.92 units from the centre, nearly 2 beyond the box, so 2/16 of the size is
    // added on each side. For size 11 the margin is 1.375 rounded up to 2, and the side is 11 + 4
    // = 15.
    const int margin = int(std::ceil(_size * 2 / 16));
    const int side = int(std::ceil(_size)) + 2 * margin;
    return {side, side};
}

QRectF AgentStatusGlyph::glyphRect() const
{
    // Centres the box in the widget: size 11 in a side of 15 starts at (2, 2).
    return {(width() - _size) / 2, (height() - _size) / 2, _size, _size};
}

void AgentStatusGlyph::setStatus(AgentStatus status)
{
    if (status == _status)
        return;
    const AgentStatus old = _status;
    _status = status;
    // Cross-fade and scale, only under a scope that allows motion.
    if (AgentMotionScope::maybeOf(this)) {
        // A change in mid-fade starts over from the status that was fading in; the one before it
        // is dropped. stop() ahead of the end emits no finished signal, so the value just stored
        // survives the restart.
        _outgoing = old;
        _switch.stop();
        _switch.start();
    } else {
        // With nothing outgoing, paintEvent draws the new status at once.
        _outgoing.reset();
    }
    _sync();
    update();
}

bool AgentStatusGlyph::event(QEvent *event)
{
    // Reparenting an ancestor sends the glyph no ParentChange, so the look-up is repeated at
    // Polish, before the first showing, when the widget tree is usually complete.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish)
        _lookUpMotion();
    return QWidget::event(event);
}

void AgentStatusGlyph::_lookUpMotion()
{
    // The nearest scope, published or not: its switch on or off calls for a new look-up.
    AgentMotionScope *nearest = nullptr;
    // Unlike maybeOf this also finds a disabled scope, which must be listened to so that the glyph
    // notices when motion comes back.
    for (const QWidget *w = this; w && !nearest; w = w->parentWidget())
        nearest = w->findChild<AgentMotionScope *>(QString(), Qt::FindDirectChildrenOnly);
    disconnect(_motionChanged);
    if (nearest)
        _motionChanged = connect(nearest, &AgentMotionScope::publishedChanged, this, [this] { _lookUpMotion(); });
    AgentMotionScope *motion = AgentMotionScope::maybeOf(this);
    if (motion != _motion) {
        // The old scope is released before _motion changes; _sync below then acquires the new one
        // if the status still calls for motion.
        if (_release) {
            _release();
            _release = nullptr;
        }
        disconnect(_ticks);
        _motion = motion;
    }
    _sync();
}

void AgentStatusGlyph::_sync()
{
    // _release doubles as the sign that a scope is held: it is set together with the _ticks
    // connection and cleared together with it. Calling this repeatedly therefore does not raise
    // the holder count twice.
    const bool wants = (_status == AgentStatus::needsYou || _status == AgentStatus::working) && _motion;
    if (wants && !_release) {
        _release = _motion->acquire();
        _ticks = connect(&_motion->animation(), &QVariantAnimation::valueChanged, this, [this] { update(); });
    } else if (!wants && _release) {
        _release();
        _release = nullptr;
        disconnect(_ticks);
    }
    update();
}

void AgentStatusGlyph::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shared value is passed on just while the glyph holds the scope; otherwise it is drawn
    // still.
    const std::optional<double> t = _release && _motion ? std::optional<double>(_motion->value()) : std::nullopt;
    const QRectF box = glyphRect();
    if (!_outgoing || !isSwitching()) {
        paintAgentGlyph(painter, box, _status, *theme, t);
        return;
    }
    const double progress = _switch.currentValue().toDouble();
    // Shrinks the box about its centre, down to 0.6 of its size at amount 0. At progress 0.25 the
    // old symbol has scale 0.9 and opacity 0.75, the new one scale 0.7 and opacity 0.25.
    auto scaled = [&](double amount) {
        const double scale = 0.6 + 0.4 * amount;
        const QSizeF size = box.size() * scale;
        return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
    };
    painter.setOpacity(1 - progress);
    // The old symbol is drawn still, so a pulse or spin does not go on while it fades out.
    paintAgentGlyph(painter, scaled(1 - progress), *_outgoing, *theme, std::nullopt);
    painter.setOpacity(progress);
    paintAgentGlyph(painter, scaled(progress), _status, *theme, t);
}

// --- The summary ---

namespace {

struct SummaryPair {
    AgentStatusGroup group;
    AgentStatus status;
};

// Both describe and the constructor walk this table, so the text and the visible glyphs keep the
// same order.
constexpr SummaryPair summaryPairs[] = {
    {AgentStatusGroup::needsYou, AgentStatus::needsYou},
    {AgentStatusGroup::errors, AgentStatus::failed},
    {AgentStatusGroup::working, AgentStatus::working},
    {AgentStatusGroup::ready, AgentStatus::ready},
};

}  // namespace

QString AgentStatusSummary::describe(const AgentStatusCounts &counts)
{
    QStringList pieces;
    for (const SummaryPair &pair : summaryPairs)
        if (counts[pair.group] >= 1)
            pieces << QString::number(counts[pair.group]) + u' ' + labelOf(pair.group).toLower();
    return pieces.join(QStringLiteral(", "));
}

AgentStatusSummary::AgentStatusSummary(AgentStatusCounts counts, double size, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-status-summary"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const AppThemeRef theme = appThemeOf(parent);
    // True until a pair is added: it keeps the 6 pixel gap between pairs from appearing before the
    // first one, and after the loop it tells that there was nothing to show.
    bool first = true;
    for (const SummaryPair &pair : summaryPairs) {
        if (counts[pair.group] < 1)
            continue;
        if (!first)
            row->addSpacing(6);
        first = false;
        // The empty label keeps the glyph out of accessibility and lets the mouse through; the
        // accessible name set on the summary speaks for all the pairs.
        row->addWidget(new AgentStatusGlyph(pair.status, size, {}, this), 0, Qt::AlignVCenter);
        row->addSpacing(3);
        auto *number = new QLabel(QString::number(counts[pair.group]), this);
        number->setFont(appTextFont(size));
        setTextInk(number, theme->color(SchemeRole::onSurfaceVariant));
        row->addWidget(number, 0, Qt::AlignVCenter);
    }
    // With no count of at least 1 the widget collapses to nothing instead of leaving an empty
    // area.
    if (first)
        setFixedSize(0, 0);
    setAccessibleName(describe(counts));
}

}  // namespace quorl
