#pragma once

// The state of the connect dialog, replaced on every change.

#include "core/ci/device_sign_in.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace quorl {

struct ConnectDialogData {
    std::optional<QString> error;
    // A sign-in or a verification is running.
    bool busy = false;
    bool openingBrowser = false;
    // A page the browser could not open, offered for copying.
    std::optional<QUrl> failedBrowserUri;
    // The code shown during browser sign-in.
    std::optional<DeviceCode> device;
    // GitLab browser sign-in asks for "api" instead of "read_api".
    bool reviewScope = false;
    bool tokenMode = false;
};

// The GitLab page that creates a personal access token for this app on host (an origin).
QUrl gitLabTokenCreationUri(const QString &host);
// GitLab's help page on personal access tokens.
QUrl gitLabTokenGuideUri();

}  // namespace quorl
