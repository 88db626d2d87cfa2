#pragma once

// A shown top-level window with an app theme, the parent of the controls a test makes.

#include "shared/theme/app_theme_builder.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace quorl::test {

class ThemedWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(brightness(), AppThemeContrast::standard));
        window.resize(800, 600);
        window.show();
    }

    virtual Brightness brightness() const { return Brightness::light; }

    QWidget window;
};

}  // namespace quorl::test
