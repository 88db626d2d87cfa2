#pragma once

// Opening files, folders and web pages, and revealing them in the file manager. Each function checks
// its target first, then runs the desktop's opener (xdg-open) with a file:// URL (so a path is
// never read as an option); revealing asks the desktop's file-manager service to show the item and,
// where there is none, opens the folder that holds it.

#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace quorl {

// "file://" and the path's bytes, percent-encoded except for letters, digits, "-._~" and "/".
QString fileUrlOf(QStringView absolutePath);

// A file exists at path ("Working file is unavailable"); "Could not open the working file". An
// executable, a desktop entry or another launcher is not opened (that would run it): its folder is
// shown with the file selected, as revealWorkingPath does.
QCoro::Task<> openWorkingFile(QString path);
// A folder exists at path ("Folder is unavailable"); "Could not open the file manager".
QCoro::Task<> openFolder(QString path);
// A folder exists at path ("Repository folder is unavailable"); "Could not open the file manager".
QCoro::Task<> revealRepositoryFolder(QString path);
// Reveals the path or its nearest existing ancestor ("Folder is unavailable" when none exists);
// "Could not open the file manager".
QCoro::Task<> revealWorkingPath(QString path);
// Only https addresses with a host and without user information ("Only https pages open");
// "Could not open the browser".
QCoro::Task<> openWebPage(QUrl address);

}  // namespace quorl
