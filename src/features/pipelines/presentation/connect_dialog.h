#pragma once

// _ConnectDialog: connects a repository's Git remote to a GitHub or GitLab account, by a browser
// sign-in (OAuth device flow) or a pasted personal access token. The token is verified for exactly
// this remote, stored in the token vault and the account profile saved; the dialog then completes
// with that profile. Cancelled, it completes with none.

#include "core/ci/device_sign_in.h"
#include "core/platform/async.h"
#include "features/pipelines/bloc/ci_connection.h"
#include "features/pipelines/bloc/connect_dialog_data.h"
#include "shared/kit/busy_dialog.h"

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace quorl {

class AppSwitch;
class AppSegmentedBase;
class ProgressEdge;
class SettingsRow;
class GitWorkspace;

struct ConnectDialogInputs {
    CiConnectionInputs connection;
    BrowserOpener openBrowser;
    // How the sign-in reaches the provider; none: the defaults.
    OAuthFlowHooks flowHooks;
};

// The connection inputs that a workspace gives: its credentials, new ids and account saving.
CiConnectionInputs workspaceConnectionInputs(GitWorkspace &workspace, QString workspaceId, CiRemote remote,
                                             std::optional<AccountProfile> chosen, CiReaderFactory readerFactory);

// Opens pages in the desktop's browser.
BrowserOpener desktopBrowserOpener();

class ConnectDialog : public BusyDialog {
    Q_OBJECT

public:
    explicit ConnectDialog(ConnectDialogInputs inputs, QWidget *parent = nullptr);
    ~ConnectDialog() override;

    // The saved profile, or none when the dialog closed without one.
    Future<std::optional<AccountProfile>> result() const { return _result.future(); }
    const ConnectDialogData &data() const { return _data; }

    // A dismissal completes the result with none.
    void done(int code) override;

protected:
    // Dismissing is ignored while busy; a token that connected still closes it.
    bool refusesClose() const override { return _data.busy; }
    bool refusesDone(int code) const override { return _data.busy && code != QDialog::Accepted; }
    void keyPressEvent(QKeyEvent *event) override;

private:
    static QCoro::Task<> _connectWithToken(QPointer<ConnectDialog> self);
    static QCoro::Task<> _signIn(QPointer<ConnectDialog> self);
    static QCoro::Task<> _openPage(QPointer<ConnectDialog> self, QUrl page, std::optional<QString> signInHost);
    void _setData(ConnectDialogData data);
    void _render();
    void _copy(const QString &text, bool link);
    void _finish(std::optional<AccountProfile> profile);
    void _release();

    ConnectDialogInputs _inputs;
    ConnectDialogData _data;
    std::unique_ptr<OAuthDeviceFlow> _flow;
    Completer<std::optional<AccountProfile>> _result;

    ProgressEdge *_edge = nullptr;
    AppSegmentedBase *_mode = nullptr;
    QStackedWidget *_bodies = nullptr;
    QLineEdit *_applicationId = nullptr;
    SettingsRow *_scopeRow = nullptr;
    AppSwitch *_scopeSwitch = nullptr;
    QWidget *_deviceBox = nullptr;
    QLabel *_userCode = nullptr;
    QList<QPushButton *> _tokenPageButtons;
    QLineEdit *_token = nullptr;
    QLabel *_error = nullptr;
    QWidget *_linkBox = nullptr;
    QLabel *_link = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_primary = nullptr;
    QList<QLabel *> _captions;
    // Which parts were shown at the last render.
    int _shape = -1;
};

}  // namespace quorl
