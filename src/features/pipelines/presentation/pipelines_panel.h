#pragma once

// The Pipelines panel of a repository page: the connection set-up while no account is verified,
// else the connected header, the message line and the runs beside the selected run. It renders
// its PipelinesPanelBloc and hands every input to it; the bloc and its controller do the work.

#include "features/pipelines/bloc/pipelines_panel_bloc.h"
#include "shared/state/feature_view_state.h"

#include <QPointer>
#include <QStringList>

#include <array>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class QWidget;

namespace quorl {

class AppMenuButtonBase;
class AppSegmentedBase;
class CiRunDetails;
class CiRunsPane;
template<typename T>
class AppSegmented;
template<typename T>
class AppSelect;
class PanelDivider;
class ProgressEdge;
class WindowBloc;

class PipelinesPanel : public FeatureViewState<PipelinesPanelData> {
    Q_OBJECT

public:
    // hooks.connect and hooks.confirm default to the connect dialog and the confirmation over the panel.
    PipelinesPanel(WindowBloc &page, PipelinesPanelHooks hooks = {}, QWidget *parent = nullptr);
    ~PipelinesPanel() override;

    PipelinesPanelBloc &bloc() { return static_cast<PipelinesPanelBloc &>(feature()); }
    // The runs pane width in force for the panel's current width.
    static double runsWidth(double panelWidth, double saved);

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _buildSetup();
    void _buildHeader();
    void _buildRuns();
    void _renderSetup(const PipelinesPanelData &data, const QString &message);
    void _renderHeader(const PipelinesPanelData &data);
    void _renderRuns();
    QLineEdit *_field(CiField field) const { return _fields[static_cast<int>(field)]; }
    void _enter();
    void _applyInks();
    // Lays the filter controls out in lines that fit width.
    void _flowFilters(int width);

    QPointer<WindowBloc> _page;
    PipelinesPanelHooks _hooks;
    bool _started = false;

    std::array<QLineEdit *, ciFieldCount> _fields{};
    ProgressEdge *_edge = nullptr;
    QWidget *_headerLine = nullptr;
    QLabel *_setupGlyph = nullptr;
    QLabel *_setupNote = nullptr;
    QStackedWidget *_body = nullptr;
    // Set-up.
    QScrollArea *_setupScroll = nullptr;
    QWidget *_card = nullptr;
    QLabel *_setupTitle = nullptr;
    QLabel *_setupSubtitle = nullptr;
    AppSegmented<CiProvider> *_provider = nullptr;
    AppMenuButtonBase *_remotesButton = nullptr;
    QLabel *_hostLabel = nullptr;
    QLabel *_projectLabel = nullptr;
    QHBoxLayout *_formRow = nullptr;
    QVBoxLayout *_formColumn = nullptr;
    QWidget *_hostBox = nullptr;
    QWidget *_projectBox = nullptr;
    AppSelect<QString> *_connection = nullptr;
    QPushButton *_connect = nullptr;
    QWidget *_savedRow = nullptr;
    QPushButton *_verify = nullptr;
    QPushButton *_removeToken = nullptr;
    QLabel *_setupMessage = nullptr;
    // Connected.
    QWidget *_header = nullptr;
    QLabel *_providerName = nullptr;
    QLabel *_readOnly = nullptr;
    QToolButton *_filtersButton = nullptr;
    QToolButton *_liveButton = nullptr;
    QToolButton *_refreshButton = nullptr;
    QToolButton *_connectionsButton = nullptr;
    QLabel *_identity = nullptr;
    QWidget *_chips = nullptr;
    QStringList _chipsShown;
    QWidget *_filterRow = nullptr;
    std::array<QLabel *, ciFieldCount> _filterLabels{};
    AppSelect<QString> *_statusFilter = nullptr;
    QPushButton *_apply = nullptr;
    QLabel *_githubNote = nullptr;
    QVBoxLayout *_filterLines = nullptr;
    std::vector<QWidget *> _filterControls;
    std::vector<int> _filterBreaks;
    QScrollArea *_noticeScroll = nullptr;
    QLabel *_notice = nullptr;
    QWidget *_connected = nullptr;
    CiRunsPane *_runsPane = nullptr;
    PanelDivider *_divider = nullptr;
    CiRunDetails *_details = nullptr;
};

}  // namespace quorl
