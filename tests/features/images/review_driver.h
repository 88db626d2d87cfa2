#pragma once

// Driving the comparison view through its widgets: the mode picker's list, the options popover's
// rows, the copy menu, and the host's side of the pasteboard.

#include "core/platform/method_channel.h"
#include "core/platform/platform_services.h"
#include "features/images/presentation/image_review.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/app_select.h"
#include "shared/platform/image_clipboard_host.h"

#include "support/run_task.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>

#include <algorithm>

namespace quorl::test {

// Brings widget's window to the front again and waits until the application is active: on the
// offscreen platform a closed popup leaves no window active, and the late deactivation would
// close the next popup or stop a blink.
inline bool frontmost(QWidget *widget)
{
    QWidget *window = widget->window();
    const auto front = [window] {
        if (QApplication::activeWindow() != window)
            window->activateWindow();
        return QApplication::activeWindow() == window && qGuiApp->applicationState() == Qt::ApplicationActive;
    };
    nothingMoreWithin(std::chrono::milliseconds(20));
    if (!waitUntil(front, std::chrono::seconds(2)))
        return false;
    // A deactivation still on its way would undo it.
    nothingMoreWithin(std::chrono::milliseconds(20));
    return waitUntil(front, std::chrono::seconds(2));
}

// Picks a mode in the view's mode picker, as a click on its row does.
inline bool pickMode(ImageReview &view, ReviewMode mode)
{
    auto *picker = view.findChild<AppSelectBase *>(QStringLiteral("image-mode-picker"));
    if (!picker || !picker->isVisible())
        return false;
    picker->openPopup();
    QWidget *popup = picker->popup();
    if (!popup)
        return false;
    const int row = int(std::find(std::begin(reviewModes), std::end(reviewModes), mode) - std::begin(reviewModes));
    QWidget *list = popup->findChild<QScrollArea *>()->widget();
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 4 + 32 * row + 16));
    if (picker->isPopupOpen())
        popup->close();
    // The toolbar follows at once, as after the next turn of the event loop.
    view.render();
    return frontmost(&view);
}

// The context menu that is open now, if any.
inline AppMenu *openContextMenu()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<AppMenu *>(widget); menu && menu->isVisible())
            return menu;
    return nullptr;
}

// Clicks the row of menu whose label is text; false when there is none.
inline bool clickMenuRow(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->property("appMenuLabel").toString() == text || action->text() == text) {
            QPointer<QWidget> parent = menu->parentWidget();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            if (parent)
                frontmost(parent);
            return true;
        }
    }
    return false;
}

// The host's answer to "copyImagePng", onto this process's clipboard, while it lives.
class ClipboardHost {
public:
    ClipboardHost()
    {
        _channel.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResponse> {
            if (call.method != u"copyImagePng")
                co_return MethodResponse::notImplemented();
            co_return answerCopyImagePng(call.arguments);
        });
    }
    ~ClipboardHost() { _channel.setMethodCallHandler({}); }

    // The PNG bytes the clipboard holds now.
    static QByteArray png()
    {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        return data ? data->data(QStringLiteral("image/png")) : QByteArray();
    }

private:
    MethodChannel _channel{windowSupportChannelName, &DesktopEmbedding::instance().hostMessenger()};
};

}  // namespace quorl::test
