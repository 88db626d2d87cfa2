/*
 * Lets a widget find the shared services by walking up its parents to the nearest
 * AppServicesScope, with one default bundle when there is none.
 */
#include "app/page/app_services.h"

#include <QVBoxLayout>

namespace quorl {

std::unique_ptr<ImageReviewPreferences> AppServices::makeImagePreferences() const
{
    if (imagePreferencesFactory)
        return imagePreferencesFactory();
    return std::make_unique<ImageReviewPreferences>();
}

AppServicesScope::AppServicesScope(std::shared_ptr<const AppServices> services, QWidget *parent)
    : QWidget(parent), _services(std::move(services))
{
    // No margins or spacing, so the scope adds no visible frame around its content.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

std::shared_ptr<const AppServices> AppServicesScope::read(const QWidget *widget)
{
    // Starts at the widget itself, so a scope finds its own bundle; a null widget gets the
    // defaults.
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        if (const auto *scope = qobject_cast<const AppServicesScope *>(at))
            return scope->services();
    }
    return defaults();
}

std::shared_ptr<const AppServices> AppServicesScope::defaults()
{
    static const auto bundle = std::make_shared<const AppServices>();
    return bundle;
}

}  // namespace quorl
