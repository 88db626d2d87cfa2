#include "core/platform/app_data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Sets or unsets an environment variable for one scope.
class Variable {
public:
    Variable(const char *name, const char *value) : _name(name)
    {
        if (const char *old = std::getenv(name))
            _old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Variable()
    {
        if (_old)
            ::setenv(_name, _old->c_str(), 1);
        else
            ::unsetenv(_name);
    }

private:
    const char *_name;
    std::optional<std::string> _old;
};

}  // namespace

TEST(AppDataFolder, FollowsTheDataHomeElseTheHomeFolder)
{
    {
        const Variable data("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(appDataFolder(), u"/data/home/quorl"_s);
    }
    const Variable home("HOME", "/home/ada");
    for (const char *data : {"relative/data", "", static_cast<const char *>(nullptr)}) {
        const Variable variable("XDG_DATA_HOME", data);
        EXPECT_EQ(appDataFolder(), u"/home/ada/.local/share/quorl"_s) << (data ? data : "unset");
    }
    const Variable noData("XDG_DATA_HOME", nullptr);
    const Variable noHome("HOME", nullptr);
    const Variable profile("USERPROFILE", "/profiles/ada");
    EXPECT_EQ(appDataFolder(), u"/profiles/ada/.local/share/quorl"_s);
}
