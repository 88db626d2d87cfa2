# Shared helpers for quorl's targets.

set(QUORL_PCH_HEADERS
  <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QList>
  <QtCore/QHash> <QtCore/QMap> <QtCore/QObject> <QtCore/QPointer> <QtCore/QTimer>
  <QtCore/QDir> <QtCore/QFileInfo> <QtCore/QRegularExpression>
  <QCoro/QCoroTask> <QCoro/QCoroTimer> <QCoro/QCoroSignal>
  <nlohmann/json.hpp>
  <chrono> <functional> <memory> <optional> <string> <utility> <vector> <variant>)
