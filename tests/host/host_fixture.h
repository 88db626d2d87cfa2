#pragma once

// A host of its own per test: an embedding, defaults in a temporary folder, the window support,
// and the app's end of the channel.

#include "core/platform/desktop_embedding.h"
#include "core/platform/method_channel.h"
#include "core/platform/platform_services.h"
#include "host/host_defaults.h"
#include "host/window_support.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace quorl::test {

class HostFixture : public ::testing::Test {
protected:
    HostFixture()
        : defaults(std::make_unique<HostDefaults>(folder.file(QStringLiteral("host-defaults.json")))),
          support(std::make_unique<WindowSupport>(embedding, *defaults)),
          app(windowSupportChannelName, &embedding.appMessenger())
    {
    }

    // An app window with a layout, registered as a view; its view id.
    qint64 addWindow(std::unique_ptr<QWidget> &window, const QString &title = QStringLiteral("window"))
    {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(title);
        new QVBoxLayout(window.get());
        window->setGeometry(100, 100, 800, 600);
        const qint64 viewId = embedding.views().add(window.get());
        window->show();
        return viewId;
    }

    MethodResponse call(const QString &method, ChannelValue arguments = {})
    {
        return runTask(app.call(method, std::move(arguments)));
    }

    std::optional<ChannelValue> stored(const QString &key) const
    {
        return HostDefaults(defaults->file()).value(WindowSupport::geometryPrefix + key);
    }

    // Frames are stored once the window has stayed put for a moment.
    bool storedBecomes(const QString &key, const ChannelValue &expected) const
    {
        return waitUntil([&] { return stored(key) == expected; }, std::chrono::seconds(3));
    }

    // Lets every pending save run.
    static void settle() { QTest::qWait(350); }

    TempDir folder;
    DesktopEmbedding embedding;
    std::unique_ptr<HostDefaults> defaults;
    std::unique_ptr<WindowSupport> support;
    MethodChannel app;
};

inline ChannelValue viewArguments(qint64 viewId, ChannelValue::Map more = {})
{
    ChannelValue::Map map{{QStringLiteral("viewId"), ChannelValue(viewId)}};
    for (auto &member : more)
        map.push_back(std::move(member));
    return ChannelValue(std::move(map));
}

inline ChannelValue numbers(std::initializer_list<double> values)
{
    ChannelValue::List list;
    for (const double value : values)
        list.push_back(ChannelValue(value));
    return ChannelValue(std::move(list));
}

}  // namespace quorl::test
