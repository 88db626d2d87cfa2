#pragma once

// The state holder of a repository page over its RepositoryPageData. Each setter publishes a new
// record only when the value really changes; the collapsed folders always publish, and a history
// list publishes unless it is the very list held already (an equal copy publishes).

#include "core/state/feature_bloc.h"
#include "features/repository/data/repository_page_data.h"

namespace quorl {

class RepositoryPageBloc : public FeatureBloc<RepositoryPageData> {
public:
    explicit RepositoryPageBloc(QObject *parent = nullptr)
        : FeatureBloc<RepositoryPageData>(RepositoryPageData{}, QWEventConcurrency::sequential, parent)
    {
    }

    const RepositoryPageData &page() const { return *data(); }

    void setMessage(const std::optional<QString> &message);
    void setWorking(bool working);
    void setJumpOpen(bool open);
    void setHistoryChanges(const QList<GitChange> &changes);
    void setCollapsedFileFolders(const QSet<QString> &folders);
    void setHistoryLoading(bool loading);
    void setLastRepositorySection(WorkbenchSection section);
    void setLastAgentsSection(WorkbenchSection section);

private:
    void _publish(const RepositoryPageData::Changes &changes) { update(page().copyWith(changes)); }
};

}  // namespace quorl
