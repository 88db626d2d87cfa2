#pragma once

// The shared services that screens read: one bundle per app, held by the AppServicesScope around
// every window's content. Screens never reach the service container itself.

#include "core/images/review_preferences.h"
#include "core/platform/platform_services.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace quorl {

class AgentStatusIndex;
class ImageService;
class SavedPullService;
class WorktreeHealthIndex;

struct AppServices {
    // PNG copies to the pasteboard.
    ImageClipboard imageClipboard;
    // The app's one image service; none outside the app, where a caller makes a plain one.
    ImageService *imageService = nullptr;
    // A new holder of the comparison views' choices on every call; none: plain holders, near
    // divider off and never stored.
    std::function<std::unique_ptr<ImageReviewPreferences>()> imagePreferencesFactory;
    // Save-and-pull and the review of its journal; none outside the app, where pulls with local
    // changes cannot be saved.
    SavedPullService *savedPull = nullptr;
    // The app's one worktree health index; none outside the app.
    WorktreeHealthIndex *worktreeHealth = nullptr;
    // Which agents work in which folder; none while no agents are followed.
    AgentStatusIndex *agentStatusIndex = nullptr;

    std::unique_ptr<ImageReviewPreferences> makeImagePreferences() const;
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
