#pragma once

// The shared services that screens read: one bundle per app, held by the AppServicesScope around
// every window's content. Screens never reach the service container itself.

#include "core/platform/platform_services.h"

#include <QWidget>

#include <memory>

namespace quorl {

struct AppServices {
    // PNG copies to the pasteboard.
    ImageClipboard imageClipboard;
};

// Holds the bundle for the widgets inside it.
class AppServicesScope : public QWidget {
    Q_OBJECT

public:
    explicit AppServicesScope(std::shared_ptr<const AppServices> services, QWidget *parent = nullptr);

    const std::shared_ptr<const AppServices> &services() const { return _services; }

    // The bundle of the nearest scope around widget, or the default bundle outside every scope.
    static std::shared_ptr<const AppServices> read(const QWidget *widget);
    // The bundle used where no scope exists.
    static std::shared_ptr<const AppServices> defaults();

private:
    std::shared_ptr<const AppServices> _services;
};

}  // namespace quorl
