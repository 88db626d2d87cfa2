# Shared helpers for quorl's targets.

# Sources of a folder tree, picked up as files are added.
function(quorl_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

set(QUORL_PCH_HEADERS
  <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QList>
  <QtCore/QHash> <QtCore/QMap> <QtCore/QObject> <QtCore/QPointer> <QtCore/QTimer>
  <QtCore/QDir> <QtCore/QFileInfo> <QtCore/QRegularExpression>
  <QCoro/QCoroTask> <QCoro/QCoroTimer> <QCoro/QCoroSignal>
  <nlohmann/json.hpp>
  <chrono> <functional> <memory> <optional> <string> <utility> <vector> <variant>)
